#include "tools/simhost/os/recorder_files.hpp"

#include "tools/simhost/os/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace simhost::os {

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
    close(0);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return made::exists;
        error = std::strerror(errno);
        return made::failed;
    }
    handle_ = fd;
    file_size_ = 0;
    return made::made;
}

std::size_t recording_file::granularity() noexcept {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// Written rather than made by ftruncate: a file grown that way holds zero bytes, which are no
// text, and no disk blocks, so that a full disk would fault the writes to its window.
bool recording_file::grow(uint64_t size) noexcept {
    static const blank_lines<4096> blanks;
    while (file_size_ < size) {
        const ssize_t n = ::pwrite(handle_, blanks.text.data(), blanks.text.size(),
                                   static_cast<off_t>(file_size_));
        if (n < 0 && errno == EINTR) continue;
        // A short write leaves part of a blank line: it is written again, whole, next time.
        if (n != static_cast<ssize_t>(blanks.text.size())) return false;
        file_size_ += blanks.text.size();
    }
    return true;
}

char* recording_file::map(uint64_t offset, std::size_t size) noexcept {
    if (handle_ == closed || !grow(offset + size)) return nullptr;
    // Its pages made present at once, rather than a fault at the first store into each.
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, handle_,
                        static_cast<off_t>(offset));
    if (view == MAP_FAILED) return nullptr;
    unmap();
    view_ = static_cast<char*>(view);
    view_size_ = size;
    return view_;
}

void recording_file::unmap() noexcept {
    if (view_ == nullptr) return;
    ::munmap(view_, view_size_);
    view_ = nullptr;
    view_size_ = 0;
}

void recording_file::close(uint64_t size) noexcept {
    if (handle_ == closed) return;
    unmap();
    if (size < file_size_) {
        while (::ftruncate(handle_, static_cast<off_t>(size)) != 0 && errno == EINTR) {}
    }
    ::close(handle_);
    handle_ = closed;
}

void append_to_log(const std::string& path, std::string_view line) noexcept {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write, so that two processes' lines do not interleave.
    std::string text;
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
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

} // namespace simhost::os
