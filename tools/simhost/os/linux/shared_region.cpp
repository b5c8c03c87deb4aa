/*
 * Backs the channel to the child with an unnamed file in memory, mapped shared so that writes
 * reach whoever maps the same descriptor. A step that fails sets `error` and returns the region
 * before any member is set, so its destructor has nothing to undo.
 */
#include "tools/simhost/os/shared_region.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace simhost::os {

shared_region::~shared_region() {
    if (data_ != nullptr) munmap(data_, size_);
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

shared_region shared_region::create(std::size_t size, std::string& error) {
    shared_region region;
    const int fd = memfd_create("simhost-channel", MFD_CLOEXEC);
    if (fd < 0) {
        error = "cannot make the channel to the child: " + system_error(errno);
        return region;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        error = "cannot make the channel to the child, a file in memory of " + with_commas(size) +
                " bytes: " + system_error(code);
        struct rlimit limit {};
        // ftruncate gives EFBIG for a size above RLIMIT_FSIZE, so the limit is named only then.
        if (code == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
            limit.rlim_cur != RLIM_INFINITY) {
            error += " (the file-size limit, ulimit -f, is " +
                     with_commas(static_cast<uint64_t>(limit.rlim_cur)) + " bytes)";
        }
        close(fd);
        return region;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        error = "cannot map the channel to the child (" + with_commas(size) +
                " bytes): " + system_error(errno);
        close(fd);
        return region;
    }
    region.data_ = data;
    region.size_ = size;
    // Above 10, the descriptor is clear of 0 to 5, which the reaper's setup overwrites with dup2.
    region.handle_ = moved_up(fd);
    return region;
}

} // namespace simhost::os
