/*
 * Streams over a Win32 handle that is kept as an integer, with -1 once it has been closed. A
 * stream from create writes to a new file beside its target; commit closes that file and moves it
 * over the target, while close without commit deletes it. Devices, inputs and scratch files have
 * no such temporary name, and for them commit is the same as close.
 */
#include "tools/simhost/os/file_stream.hpp"

#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace simhost::os {

namespace {

HANDLE handle_of(intptr_t h) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the stream keeps its HANDLE as an integer
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

namespace {

// A new file beside `target`, named after it: ".report.xml.1f2e3d4c.part".
HANDLE open_beside(const std::string& target, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = name_beside(target, "/\\");
        // CREATE_NEW fails on a name already in use, so another's file is never opened or emptied.
        // Only that failure is worth a new name; any other returns at once, and so does the 101st
        // try.
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
            return h;
    }
}

} // namespace

file_stream file_stream::create(const std::string& path, std::string& error) {
    file_stream f;
    // A directory is refused here because the move in commit would fail only after all the data
    // had been written. The value for a missing path has every bit set, the directory bit among
    // them, so it has to be ruled out first.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "is a directory, not a file";
        return f;
    }
    // A device is no file to replace: NUL, CON.
    const bool device = path == "NUL" || path == "CON" || path.starts_with("\\\\.\\");
    HANDLE h = device ? CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                      : open_beside(path, f.temporary_);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        // The name may belong to a file this stream did not make: left in place, it would have
        // close delete that file.
        f.temporary_.clear();
        return f;
    }
    f.target_ = path;
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

file_stream file_stream::to_read(const std::string& path, std::string& error) {
    file_stream f;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (path == "-") {
        // The stream gets a handle of its own, so closing it leaves the process's standard input
        // open. Both handles still share one read position.
        const HANDLE process = GetCurrentProcess();
        if (DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &h, 0, FALSE,
                            DUPLICATE_SAME_ACCESS) == FALSE) {
            error = last_error_text();
            return f;
        }
        f.handle_ = reinterpret_cast<intptr_t>(h);
        return f;
    }
    // The reasons read_file gives: a directory, a device, a pipe.
    if (!is_regular_file(path, error)) return f;
    h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return f;
    }
    // The path may have come to name something else since the check above, so the opened handle is
    // asked as well.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error = "is not a regular file";
        CloseHandle(h);
        return f;
    }
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

file_stream file_stream::scratch(std::string& error) {
    file_stream f;
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    // GetTempFileNameW, given 0, picks an unused name and creates an empty file there to hold it.
    // That is why the open below must accept an existing file, and why a failed open has to delete
    // it.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"shs", 0, name) == 0) {
        error = "the temporary folder " + narrow(folder) + ": " + last_error_text();
        return f;
    }
    // Deleted when its handle closes, also when simhost ends without closing it.
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        DeleteFileW(name);
        return f;
    }
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

bool file_stream::write(std::string_view data, std::string& error) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A DWORD cannot hold every size_t, so each call takes at most 1 GiB: 2.5 GiB needs three
        // writes.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD put = 0;
        if (WriteFile(handle_of(handle_), data.data() + done, piece, &put, nullptr) == FALSE ||
            put == 0) {
            error = last_error_text();
            return false;
        }
        done += put;
    }
    return true;
}

bool file_stream::rewind(std::string& error) {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(handle_of(handle_), start, nullptr, FILE_BEGIN) != FALSE) return true;
    error = last_error_text();
    return false;
}

bool file_stream::seek(uint64_t offset, std::string& error) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(handle_of(handle_), at, nullptr, FILE_BEGIN) != FALSE) return true;
    error = last_error_text();
    return false;
}

// Gives 0 both at the end of the file and on a failed read, and at most 1 GiB a call, so a caller
// that wants more has to ask again.
std::size_t file_stream::read(char* into, std::size_t size) {
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(handle_of(handle_), into, piece, &got, nullptr) == FALSE) return 0;
    return got;
}

std::size_t file_stream::read_at(uint64_t offset, char* into, std::size_t size) {
    OVERLAPPED at{};
    // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. The
    // handle is a synchronous one, so the read still moves the file position, and a plain read or
    // write afterwards goes on from the end of these bytes.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(handle_of(handle_), into, piece, &got, &at) == FALSE) return 0;
    return got;
}

bool file_stream::commit(std::string& error) {
    if (temporary_.empty()) return close(error);
    // The name is taken out of the stream first, so a later close finds nothing to delete, whether
    // or not the move succeeds.
    const std::string temporary = std::exchange(temporary_, std::string());
    // The file was opened without sharing, so it must be closed before it can be moved. A failed
    // close counts as a failed write: the target is then left alone.
    bool whole = handle_ == -1 || CloseHandle(handle_of(std::exchange(handle_, -1))) != FALSE;
    if (!whole) error = last_error_text();
    if (whole && MoveFileExW(wide(temporary).c_str(), wide(target_).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
        error = "cannot put it in place: " + last_error_text();
        whole = false;
    }
    if (!whole) DeleteFileW(wide(temporary).c_str());
    return whole;
}

bool file_stream::close(std::string& error) {
    bool closed = true;
    if (handle_ != -1) {
        // Handle and name are both cleared as they are used, so a second close does nothing and
        // returns true. The handle goes first, since the unshared file cannot be deleted while it
        // is open.
        closed = CloseHandle(handle_of(std::exchange(handle_, -1))) != FALSE;
        if (!closed) error = last_error_text();
    }
    // Not committed: thrown away, and the old file stays.
    if (!temporary_.empty()) DeleteFileW(wide(std::exchange(temporary_, std::string())).c_str());
    return closed;
}

} // namespace simhost::os
