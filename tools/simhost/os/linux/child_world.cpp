#include "tools/simhost/os/child_world.hpp"
#include "tools/simhost/os/linux/file_mappings.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIMHOST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIMHOST_ADDRESS_SANITIZER 1
#endif

namespace simhost::os {

namespace {

// Reads a small file whole with system calls alone, as a signal handler may; empty on failure.
std::size_t read_small(const char* path, char* buffer, std::size_t size) noexcept {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = read(fd, buffer + got, size - 1 - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    buffer[got] = '\0';
    return got;
}

// The bytes the process maps now.
uint64_t mapped_bytes() noexcept {
    char text[128];
    if (read_small("/proc/self/statm", text, sizeof text) == 0) return 0;
    uint64_t pages = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
        pages = pages * 10 + static_cast<uint64_t>(*p - '0');
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void close_inherited(const std::vector<intptr_t>& keep) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    // Past the limit, a descriptor is not the process's own: a tool's the child runs under.
    rlimit open_files{};
    const long most =
        getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY
            ? static_cast<long>(open_files.rlim_cur)
            : LONG_MAX;
    std::vector<int> inherited;
    while (const dirent* item = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == dirfd(fds) ||
            fd >= most) {
            continue;
        }
        if (std::find(keep.begin(), keep.end(), fd) == keep.end())
            inherited.push_back(static_cast<int>(fd));
    }
    closedir(fds);
    for (const int fd : inherited)
        close(fd);
}

} // namespace

child_world child_world::enter(const std::vector<intptr_t>& keep, uint64_t memory_limit) {
    child_world world;
    close_inherited(keep);
    // Soft and hard: a module cannot raise it again without privileges.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Not dumpable: no core file even where cores go to a program, whatever the limit says, and
    // no other process of the user opens this one's memory or descriptors.
    prctl(PR_SET_DUMPABLE, 0);
    world.mapped_.reserve(4096);
    file_mappings("/proc/self/maps").each([&](const file_mapping& m) {
        if (world.mapped_.size() < world.mapped_.capacity())
            world.mapped_.emplace_back(m.device, m.inode);
    });
#if !defined(SIMHOST_ADDRESS_SANITIZER)
    if (memory_limit > 0) {
        const uint64_t own = mapped_bytes();
        const rlimit limit{static_cast<rlim_t>(own + memory_limit),
                           static_cast<rlim_t>(own + memory_limit)};
        if (own > 0 && setrlimit(RLIMIT_AS, &limit) == 0) {
            world.memory_limit_ = memory_limit;
        } else if (const uint64_t most = address_space_limit(); own > 0 && most > own) {
            // A limit of the user's below simhost's: what it leaves is the module's limit.
            const rlimit all{static_cast<rlim_t>(most), static_cast<rlim_t>(most)};
            if (setrlimit(RLIMIT_AS, &all) == 0) world.memory_limit_ = most - own;
        }
    }
#else
    (void)memory_limit;
#endif
    return world;
}

void child_world::leave_module_behind() {
    // Every signal, those the C library keeps for itself too: the process has one thread left.
    uint64_t all[2] = {~uint64_t{0}, ~uint64_t{0}};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, all, nullptr, sizeof(uint64_t));
    // Again until none is left: the list changes as it is read.
    for (int round = 0; round < 8; ++round) {
        bool unmapped = false;
        file_mappings("/proc/self/maps").each([&](const file_mapping& m) {
            const bool ours = std::find(mapped_.begin(), mapped_.end(),
                                        std::pair{m.device, m.inode}) != mapped_.end();
            if (ours) return;
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the kernel's list's
            munmap(reinterpret_cast<void*>(m.low), m.high - m.low);
            unmapped = true;
        });
        if (!unmapped) break;
    }
    prctl(PR_SET_DUMPABLE, 1);
}

uint64_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

uint64_t address_space_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return 0;
    return limit.rlim_max;
}

bool memory_nearly_exhausted() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const uint64_t used = mapped_bytes();
    const uint64_t cap = limit.rlim_cur;
    const uint64_t margin = std::max<uint64_t>(cap / 16, uint64_t{16} << 20);
    return used + margin >= cap;
}

} // namespace simhost::os
