// File descriptors and errno, as the POSIX sources of this folder handle them.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace simhost::os {

inline std::string system_error(int code) {
    return std::strerror(code);
}

// A copy above 10 in place of `fd`, closed on exec, so that placing one at 3 in a child never
// meets itself.
inline int moved_up(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

inline void close_quietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace simhost::os
