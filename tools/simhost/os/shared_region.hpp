// Memory shared between simhost and a child it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost::os {

class shared_region {
public:
    shared_region() = default;
    shared_region(shared_region&& other) noexcept;
    shared_region& operator=(shared_region&& other) noexcept;
    shared_region(const shared_region&) = delete;
    shared_region& operator=(const shared_region&) = delete;
    ~shared_region();

    // The parent's side: a new zero-filled region.
    static shared_region create(std::size_t size, std::string& error);

    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    intptr_t native_handle() const noexcept { return handle_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    intptr_t handle_ = -1; // a file descriptor or a HANDLE
};

} // namespace simhost::os
