/*
 * Does the recorder's file work and clock reading through POSIX calls. A recording_file owns one
 * descriptor: create closes any earlier one before opening, and close resets it so that a second
 * close does nothing. The log holds none and opens its file for each line.
 */
#include "tools/simhost/recorder/files.hpp"

#include "tools/simhost/os/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace simhost {

std::string own_module_path() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_module_path), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // dladdr gives the path the module was opened by, which may be relative.
    char absolute[PATH_MAX];
    if (realpath(info.dli_fname, absolute) == nullptr) return info.dli_fname;
    return absolute;
}

bool read_whole_file(const std::string& path, std::string& text, std::string& error) {
    return os::read_file(path, text, error);
}

bool make_folders(const std::string& path, std::string& error) {
    return os::make_directories(path, error);
}

recording_file::made recording_file::create(const std::string& path, std::string& error) {
    close();
    // O_EXCL joins the check and the creation, so of two processes only one makes the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return made::exists;
        error = std::strerror(errno);
        return made::failed;
    }
    handle_ = fd;
    return made::made;
}

bool recording_file::write(const char* data, std::size_t size) noexcept {
    // A write may take only part: if 60 of 100 bytes go, the next pass sends the last 40.
    while (size > 0) {
        const ssize_t n = ::write(handle_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void recording_file::close() noexcept {
    if (handle_ == closed) return;
    ::close(handle_);
    handle_ = closed;
}

void append_to_log(const std::string& path, std::string_view line) noexcept {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write, so that two processes' lines do not interleave.
    std::string text;
    // Appending may allocate and throw, which must not escape a noexcept function or leak the
    // descriptor.
    try {
        text.append(line).push_back('\n');
    } catch (...) {
        ::close(fd);
        return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

local_moment local_now() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm counts years from 1900 and months from 0, so 124 and 0 give 2024 and 1.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

} // namespace simhost
