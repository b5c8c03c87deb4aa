/*
 * File access for making a recording inside a host's process. recording_file::create opens a new
 * file, map grows it with blank text and gives a writable view of one stretch, and close cuts off
 * the filler that was not used. One view is held at a time, and file_size_ counts the filler
 * written so far, not the text recorded. The free functions find this module's path, read files,
 * make folders and append log lines.
 */
#include "tools/simhost/os/recorder_files.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <vector>

namespace simhost::os {

// The address of this very function identifies the module the code was linked into, which may be a
// DLL and not the host's executable. The reference count is left alone, so there is nothing to
// free.
std::string own_module_path() {
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&own_module_path), &self) == 0) {
        return {};
    }
    // A path may be longer than MAX_PATH; a full buffer means it was cut.
    std::vector<wchar_t> path(MAX_PATH);
    // The buffer doubles from 260 characters: 260, 520, 1040 and so on. A length equal to the
    // buffer's size means the path was cut, so only a shorter one is accepted.
    while (path.size() <= 32768) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return os::narrow(std::wstring(path.data(), length));
        path.resize(path.size() * 2);
    }
    return {};
}

// simhost's own file functions would bring the shell's library into the host's process with
// them: these take the kernel's alone.
bool read_whole_file(const std::string& path, std::string& text, std::string& error) {
    HANDLE file =
        CreateFileW(os::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = os::system_message(GetLastError());
        return false;
    }
    text.clear();
    char chunk[4096];
    DWORD got = 0;
    bool ok = true;
    // A successful read of no bytes is the end of the file. After a failed read, text keeps the
    // chunks that came before it.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0)
        text.append(chunk, got);
    // Fetched before CloseHandle, which could replace the last error.
    if (!ok) error = os::system_message(GetLastError());
    CloseHandle(file);
    return ok;
}

bool make_folders(const std::string& path, std::string& error) {
    const std::wstring wide = os::wide(path);
    // Each prefix that ends at a separator is made in turn, parents first: for "C:\a\b" these are
    // "C:\a" and "C:\a\b".
    for (std::size_t at = 1; at <= wide.size(); ++at) {
        if (at != wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
        // "C:" and the leading separators of a share are no folders to make.
        if (at == 2 && wide[1] == L':') continue;
        // An existing parent may refuse the call with access denied, so that is let pass here; the
        // attribute check after the loop decides whether the folder is there.
        if (CreateDirectoryW(wide.substr(0, at).c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_ACCESS_DENIED) {
            error = os::system_message(GetLastError());
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "not a folder";
        return false;
    }
    return true;
}

recording_file::made recording_file::create(const std::string& path, std::string& error) {
    // A recording still open is closed with length 0, which empties it. To keep one, call close
    // with its real length before calling create again.
    close(0);
    // Others may read the recording while it is made.
    HANDLE file = CreateFileW(os::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return made::exists;
        error = os::system_message(code);
        return made::failed;
    }
    handle_ = file;
    file_size_ = 0;
    return made::made;
}

std::size_t recording_file::granularity() noexcept {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwAllocationGranularity > 0 ? info.dwAllocationGranularity : 65536;
}

// Written rather than set by SetEndOfFile, whose bytes are zeros, which are no text.
bool recording_file::grow(uint64_t size) noexcept {
    static const blank_lines<4096> blanks;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(file_size_);
    // Writing starts at file_size_, which advances only after a full block, so a block cut short
    // by an error is written over on the next call. Whole blocks may carry the file past size.
    if (file_size_ < size && SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) == 0) return false;
    while (file_size_ < size) {
        DWORD written = 0;
        if (WriteFile(handle_, blanks.text.data(), static_cast<DWORD>(blanks.text.size()), &written,
                      nullptr) == 0 ||
            written != blanks.text.size()) {
            return false;
        }
        file_size_ += blanks.text.size();
    }
    return true;
}

// Offset must be a multiple of granularity(), as MapViewOfFile demands. The file is grown first
// because a mapping made with size 0 covers just what the file holds at that moment.
char* recording_file::map(uint64_t offset, std::size_t size) noexcept {
    if (handle_ == closed || !grow(offset + size)) return nullptr;
    // A mapping of the file as it is now; a view of it stays the file's after TerminateProcess.
    HANDLE mapping = CreateFileMappingW(handle_, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset & 0xFFFFFFFFu), size);
    if (view == nullptr) {
        CloseHandle(mapping);
        return nullptr;
    }
    // The old view goes only once the new one exists, so after a failure the earlier pointer still
    // works.
    unmap();
    view_ = static_cast<char*>(view);
    view_size_ = size;
    mapping_ = mapping;
    return view_;
}

void recording_file::unmap() noexcept {
    if (view_ == nullptr) return;
    UnmapViewOfFile(view_);
    CloseHandle(mapping_);
    view_ = nullptr;
    view_size_ = 0;
    mapping_ = closed;
}

void recording_file::close(uint64_t size) noexcept {
    if (handle_ == closed) return;
    // Windows refuses to shorten a file while a view of it is mapped, so the view goes first.
    unmap();
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (size < file_size_ && SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != 0)
        SetEndOfFile(handle_);
    CloseHandle(handle_);
    handle_ = closed;
}

// Logging is best effort: a file that cannot be opened or a failed allocation is dropped silently.
// The line and its ending go out in one write at the file's end, since the handle has append
// access alone.
void append_to_log(const std::string& path, std::string_view line) noexcept {
    try {
        HANDLE file = CreateFileW(os::wide(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        const std::string text = std::string(line) + "\r\n";
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    } catch (...) {}
}

local_moment local_now() noexcept {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

} // namespace simhost::os
