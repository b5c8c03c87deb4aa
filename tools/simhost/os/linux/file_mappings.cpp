/*
 * Walks the file mappings of a process through its maps file, and finds the path of one of them.
 * Both jobs first ask the kernel with an ioctl, one mapping at a time, and turn to parsing the
 * text when the kernel does not know the request. Either way a mapping without an inode is not
 * passed on. The one descriptor, opened by the constructor, serves all calls, so the text reader
 * goes back to its start first.
 */
#include "tools/simhost/os/linux/file_mappings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace simhost::os {

namespace {

// The kernel's query of one mapping of a maps file (its interface, which a system's headers may
// be older than).
struct mapping_query {
    uint64_t size;
    uint64_t query_flags;
    uint64_t query_addr;
    uint64_t vma_start;
    uint64_t vma_end;
    uint64_t vma_flags;
    uint64_t vma_page_size;
    uint64_t vma_offset;
    uint64_t inode;
    uint32_t dev_major;
    uint32_t dev_minor;
    uint32_t vma_name_size;
    uint32_t build_id_size;
    uint64_t vma_name_addr;
    uint64_t build_id_addr;
};
// Nine 64-bit fields, four of 32 bits and two more of 64 make 72 + 16 + 16 = 104 bytes. The size
// is part of the request number below, so padding or a changed field would make it another
// request.
static_assert(sizeof(mapping_query) == 104);
constexpr unsigned long query_mapping = _IOWR('f', 17, mapping_query);
constexpr uint64_t covering_or_next = 0x10;
constexpr uint64_t file_backed = 0x20;

// A kernel without the query says so at once, for any file.
bool unknown_request(int error) {
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

} // namespace

file_mappings::file_mappings(const char* maps_path) noexcept
    : fd_(open(maps_path, O_RDONLY | O_CLOEXEC)) {}

file_mappings::~file_mappings() {
    if (fd_ >= 0) close(fd_);
}

bool file_mappings::each_of(void (*take)(const file_mapping&, void*), void* context) noexcept {
    if (fd_ < 0) return false;
    uint64_t from = 0;
    for (;;) {
        mapping_query q{};
        q.size = sizeof q;
        q.query_flags = covering_or_next | file_backed;
        // Each query starts where the last mapping ended: after one at 0x1000-0x3000 the next asks
        // from 0x3000, so none is given twice.
        q.query_addr = from;
        if (ioctl(fd_, query_mapping, &q) != 0) {
            if (errno == ENOENT) return true; // none past `from`
            // Only the first query may fall back to the text. Later on, `take` has already been
            // given mappings, and the text would give them again.
            if (from == 0 && unknown_request(errno)) {
                return each_as_text(take, context, 0, nullptr, 0);
            }
            return false;
        }
        if (q.inode != 0) {
            take({static_cast<uintptr_t>(q.vma_start), static_cast<uintptr_t>(q.vma_end),
                  makedev(q.dev_major, q.dev_minor), q.inode},
                 context);
        }
        from = q.vma_end;
    }
}

void file_mappings::path_at(uintptr_t low, char* path, std::size_t size) noexcept {
    if (size == 0) return;
    path[0] = '\0';
    if (fd_ < 0) return;
    mapping_query q{};
    q.size = sizeof q;
    // No flags here: just a mapping that covers `low` will do, not the next one after it.
    q.query_addr = low;
    q.vma_name_addr = reinterpret_cast<uint64_t>(path);
    q.vma_name_size = static_cast<uint32_t>(size);
    if (ioctl(fd_, query_mapping, &q) == 0) {
        // The kernel sets the size to 0 for a mapping without a name.
        if (q.vma_name_size == 0) path[0] = '\0';
        return;
    }
    if (unknown_request(errno)) each_as_text(nullptr, nullptr, low, path, size);
}

// The text of the maps file, a line a mapping: each file's given to `take`, or the path of the
// one at `path_of` copied out.
bool file_mappings::each_as_text(void (*take)(const file_mapping&, void*), void* context,
                                 uintptr_t path_of, char* path, std::size_t size) noexcept {
    if (lseek(fd_, 0, SEEK_SET) != 0) return false;
    char buffer[16384];
    std::size_t held = 0;
    bool whole = true;
    for (;;) {
        // One byte is kept free for the terminator that strchr() and sscanf() need.
        const ssize_t got = read(fd_, buffer + held, sizeof buffer - 1 - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) whole = false;
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        buffer[held] = '\0';
        char* line = buffer;
        while (char* end = std::strchr(line, '\n')) {
            *end = '\0';
            unsigned long low = 0;
            unsigned long high = 0;
            unsigned major = 0;
            unsigned minor = 0;
            unsigned long long inode = 0;
            int path_at = 0;
            // The starred fields and %n do not count, so five means that all the numbers were
            // read. The blank before %n skips the padding, which leaves `path_at` at the first
            // character of the path.
            if (std::sscanf(line, "%lx-%lx %*4s %*x %x:%x %llu %n", &low, &high, &major, &minor,
                            &inode, &path_at) >= 5 &&
                inode != 0) {
                if (take != nullptr) take({low, high, makedev(major, minor), inode}, context);
                if (path != nullptr && low == path_of) {
                    std::snprintf(path, size, "%s", line + path_at);
                    return true;
                }
            }
            line = end + 1;
        }
        // The unfinished last line moves to the front, and the next read adds its rest. A full
        // buffer would leave no room, and a read of 0 bytes would pass for the end of the file.
        held = static_cast<std::size_t>(buffer + held - line);
        std::memmove(buffer, line, held);
        // A line longer than the buffer: dropped.
        if (held == sizeof buffer - 1) held = 0;
    }
    return whole;
}

} // namespace simhost::os
