// What a shared region does alike on every platform: moved. Made and given back by each platform
// (linux/shared_region.cpp, windows/shared_region.cpp).
#include "tools/simhost/os/shared_region.hpp"

#include <utility>

namespace simhost::os {

shared_region::shared_region(shared_region&& other) noexcept
    : data_(other.data_), size_(other.size_), handle_(other.handle_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.handle_ = -1;
}

shared_region& shared_region::operator=(shared_region&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(handle_, other.handle_);
    return *this;
}

} // namespace simhost::os
