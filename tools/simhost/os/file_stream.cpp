// What a file stream does alike on every platform: moved, and closed at its end. The rest is each
// platform's own (linux/file_stream.cpp, windows/file_stream.cpp).
#include "tools/simhost/os/file_stream.hpp"

#include <utility>

namespace simhost::os {

file_stream::file_stream(file_stream&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)) {
    other.temporary_.clear();
}

file_stream& file_stream::operator=(file_stream&& other) noexcept {
    if (this != &other) {
        std::string ignored;
        close(ignored);
        handle_ = std::exchange(other.handle_, -1);
        temporary_ = std::exchange(other.temporary_, std::string());
        target_ = std::move(other.target_);
    }
    return *this;
}

file_stream::~file_stream() {
    std::string ignored;
    close(ignored);
}

} // namespace simhost::os
