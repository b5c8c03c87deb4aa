// The recorder's files: where its own module is, the recording of a session, the log beside it,
// and the local clock that names them. Paths are UTF-8. The recorder runs in a host's process:
// on Windows these take the kernel's functions alone, so that the host's process loads nothing
// more for them (the rest of this layer's file functions need the shell's library).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace simhost::os {

// The path of the module this code is linked into; empty when the system cannot say.
std::string own_module_path();

// Reads the settings file; false, with the system's reason, when it cannot.
bool read_whole_file(const std::string& path, std::string& text, std::string& error);

// Makes a folder and those above it; true when it is there afterwards.
bool make_folders(const std::string& path, std::string& error);

// A file a recording goes into, written through a window of it mapped into memory: what is put
// in the window is the file's, also when the process ends without another instruction of the
// recorder (killed, or exiting in a way that runs nothing). The file grows by blank lines (spaces
// and a line break) before its window reaches them, so that it reads as whole lines throughout.
class recording_file {
public:
    enum class made { made, exists, failed };

    // The blank lines the file grows by are this long, their line break included.
    static constexpr std::size_t blank_line = 64;

    recording_file() = default;
    recording_file(const recording_file&) = delete;
    recording_file& operator=(const recording_file&) = delete;
    ~recording_file() { close(UINT64_MAX); }

    // Makes the file, never over one that exists, empty; `error` says why it could not.
    made create(const std::string& path, std::string& error);

    // What an offset of a window must be a multiple of.
    static std::size_t granularity() noexcept;

    // The file from `offset` (a multiple of granularity()) for `size` bytes, mapped in place of
    // the window before, the file first grown to reach it; null when the system refuses (the
    // disk is full), and the window before is kept.
    char* map(uint64_t offset, std::size_t size) noexcept;

    // The window undone, the file cut to `size` bytes and closed; a file not open is left alone.
    void close(uint64_t size) noexcept;
    // The window undone and the file closed as it is: in a forked child, whose file this is not.
    void abandon() noexcept { close(UINT64_MAX); }
    bool is_open() const noexcept { return handle_ != closed; }

private:
    bool grow(uint64_t size) noexcept;
    void unmap() noexcept;

    char* view_ = nullptr;
    std::size_t view_size_ = 0;
    uint64_t file_size_ = 0;
#if defined(_WIN32)
    static constexpr void* closed = nullptr;
    void* handle_ = closed;  // a HANDLE
    void* mapping_ = closed; // the file mapping object of the view
#else
    static constexpr int closed = -1;
    int handle_ = closed; // a file descriptor
#endif
};

// The text a recording's file grows by: blank lines of recording_file::blank_line bytes.
template <std::size_t Size> struct blank_lines {
    static_assert(Size % recording_file::blank_line == 0);
    std::array<char, Size> text{};
    constexpr blank_lines() noexcept {
        for (std::size_t i = 0; i < Size; ++i)
            text[i] = i % recording_file::blank_line == recording_file::blank_line - 1 ? '\n' : ' ';
    }
};

// Adds a line to the log at `path`, made when missing. Failures are silent: there is nowhere
// else to say them.
void append_to_log(const std::string& path, std::string_view line) noexcept;

// A moment of the local clock.
struct local_moment {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

local_moment local_now() noexcept;

} // namespace simhost::os
