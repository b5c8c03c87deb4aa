#include "tools/simhost/os/file_stream.hpp"

#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/linux/descriptors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace simhost::os {

namespace {

// The file a path names once its symbolic links are followed, for an output to be put beside
// it: the path itself when nothing is there yet (or a link names nothing).
std::string followed(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string resolved = real;
    std::free(real); // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    return resolved;
}

// A new file beside `target`, named after it: ".report.xml.1f2e3d4c.part".
int open_beside(const std::string& target, mode_t mode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = name_beside(target, "/");
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
}

} // namespace

file_stream file_stream::create(const std::string& path, std::string& error) {
    file_stream f;
    const std::string target = followed(path);
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        error = "is a directory, not a file";
        return f;
    }
    // A device or a FIFO is no file to replace: /dev/null, /dev/stdout, a pipe to a reader.
    if (exists && !S_ISREG(info.st_mode)) {
        f.handle_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
        // A file replaced keeps its permissions; a new one has those umask leaves of 0644.
        const mode_t mode = exists ? info.st_mode & 07777 : 0644;
        f.handle_ = open_beside(target, mode, f.temporary_);
        if (f.handle_ >= 0) note_unfinished_output(f.temporary_);
        if (f.handle_ >= 0 && exists) fchmod(static_cast<int>(f.handle_), mode);
        f.target_ = target;
    }
    if (f.handle_ < 0) {
        f.handle_ = -1;
        f.temporary_.clear();
        error = system_error(errno);
    }
    return f;
}

file_stream file_stream::to_read(const std::string& path, std::string& error) {
    file_stream f;
    if (path == "-") {
        f.handle_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (f.handle_ < 0) {
            f.handle_ = -1;
            error = system_error(errno);
        }
        return f;
    }
    // The reasons read_file gives: a FIFO, a directory, a device, a loop of links.
    if (!is_regular_file(path, error)) return f;
    // Not blocked in open() by a FIFO put there since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = fd < 0 ? system_error(errno) : "is not a regular file";
        if (fd >= 0) ::close(fd);
        return f;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f.handle_ = fd;
    return f;
}

file_stream file_stream::scratch(std::string& error) {
    const std::string folder = temporary_directory();
    std::string pattern = folder + "/simhost-spool-XXXXXX";
    file_stream f;
    f.handle_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (f.handle_ < 0) {
        f.handle_ = -1;
        error = "the temporary folder " + folder + ": " + system_error(errno);
        return f;
    }
    // Nameless from now on: nothing is left behind, whatever becomes of simhost.
    unlink(pattern.c_str());
    return f;
}

bool file_stream::write(std::string_view data, std::string& error) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put =
            ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = system_error(errno);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool file_stream::rewind(std::string& error) {
    if (lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0) return true;
    error = system_error(errno);
    return false;
}

bool file_stream::seek(uint64_t offset, std::string& error) {
    if (lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) ==
        static_cast<off_t>(offset)) {
        return true;
    }
    error = system_error(errno);
    return false;
}

std::size_t file_stream::read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, size);
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

std::size_t file_stream::read_at(uint64_t offset, char* into, std::size_t size) {
    for (;;) {
        const ssize_t got =
            pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

bool file_stream::commit(std::string& error) {
    if (temporary_.empty()) return close(error);
    const std::string temporary = std::exchange(temporary_, std::string());
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    bool whole = fd < 0 || ::close(fd) == 0;
    if (!whole) error = system_error(errno);
    if (whole && rename(temporary.c_str(), target_.c_str()) != 0) {
        error = "cannot put it in place: " + system_error(errno);
        whole = false;
    }
    if (!whole) unlink(temporary.c_str());
    forget_unfinished_output(temporary);
    return whole;
}

bool file_stream::close(std::string& error) {
    bool closed = true;
    if (handle_ != -1) {
        const int fd = static_cast<int>(std::exchange(handle_, -1));
        closed = ::close(fd) == 0;
        if (!closed) error = system_error(errno);
    }
    // Not committed: thrown away, and the old file stays.
    if (!temporary_.empty()) {
        const std::string temporary = std::exchange(temporary_, std::string());
        unlink(temporary.c_str());
        forget_unfinished_output(temporary);
    }
    return closed;
}

} // namespace simhost::os
