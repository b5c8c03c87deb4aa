/*
 * Keeps one POSIX descriptor per stream, with -1 for none. A stream comes from one of the three
 * static openers, is read, written or positioned through that descriptor, and gives it up in
 * close(), which the destructor and move assignment also go through. Reads and writes that a
 * signal interrupts are made again.
 */
#include "tools/simhost/os/file_stream.hpp"

#include "tools/simhost/os/descriptors_posix.hpp"
#include "tools/simhost/os/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace simhost::os {

// The source is left at -1, so that one stream alone closes the descriptor.
file_stream::file_stream(file_stream&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

file_stream& file_stream::operator=(file_stream&& other) noexcept {
    // Without this test, assigning a stream to itself would close its file.
    if (this != &other) {
        std::string ignored;
        close(ignored);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

file_stream::~file_stream() {
    std::string ignored;
    close(ignored);
}

file_stream file_stream::create(const std::string& path, std::string& error) {
    file_stream f;
    f.handle_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.handle_ < 0) {
        f.handle_ = -1;
        error = system_error(errno);
    }
    return f;
}

file_stream file_stream::to_read(const std::string& path, std::string& error) {
    file_stream f;
    if (path == "-") {
        // A duplicate, so that closing the stream leaves standard input itself open.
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
    // Checked again on the open descriptor, since the path may by now name something else than it
    // did for is_regular_file.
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
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/simhost-spool-XXXXXX";
    file_stream f;
    // mkostemp writes the chosen name over the X's in `pattern`, and unlink needs that name below.
    f.handle_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (f.handle_ < 0) {
        f.handle_ = -1;
        error = system_error(errno);
        return f;
    }
    // Nameless from now on: nothing is left behind, whatever becomes of simhost.
    unlink(pattern.c_str());
    return f;
}

bool file_stream::write(std::string_view data, std::string& error) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data: when 4 of 10 bytes are taken, the next round
        // sends the 6 from offset 4.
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

// May give fewer bytes than asked for, so a short read is not yet the end.
std::size_t file_stream::read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, size);
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

std::size_t file_stream::read_at(uint64_t offset, char* into, std::size_t size) {
    for (;;) {
        // pread leaves the stream's position alone, which threads sharing the descriptor depend
        // on.
        const ssize_t got =
            pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

bool file_stream::close(std::string& error) {
    if (handle_ == -1) return true;
    // Cleared before the close, so that a failed close is not tried again on a number the system
    // may have given to another file.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::close(fd) == 0) return true;
    error = system_error(errno);
    return false;
}

} // namespace simhost::os
