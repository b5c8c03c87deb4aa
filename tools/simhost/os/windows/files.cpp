/*
 * Path, folder and whole-file functions over the wide-character Win32 calls, with names converted
 * by wide and narrow on the way in and out. is_regular_file and read_file both open through
 * open_regular, so they refuse the same paths for the same reasons. Failure shows as false or an
 * empty result, in many cases with the reason in `error`. The folder and program searches find
 * nothing on this system.
 */
#include "tools/simhost/os/files.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>

namespace simhost::os {

std::string executable_path() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that did not fit comes back with the full buffer size as its length; it is dropped
    // rather than returned cut short.
    path.resize(length < path.size() ? length : 0);
    return narrow(path);
}

std::string executable_directory() {
    const std::string path = executable_path();
    // Keeps the last separator, so a file name can be appended directly: "C:\tools\x.exe" gives
    // "C:\tools\". With no separator, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string resolved_path(const std::string& path) {
    return path;
}

std::vector<std::string> list_folders(const std::string& directory) {
    // Only the sanitizers' runtimes are looked for in folders, on Linux.
    (void)directory;
    return {};
}

std::string find_program(const std::string& name) {
    // Tools run the child on Linux only: none is looked for here.
    (void)name;
    return {};
}

namespace {

// Opens a file to read, refusing what is not a regular file; INVALID_HANDLE_VALUE with `error`.
HANDLE open_regular(const std::string& path, DWORD access, std::string& error,
                    bool* missing = nullptr) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory would not open at all, and the caller would
    // get a plain access error instead of being told that it is a directory.
    HANDLE file = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Written only when the open fails; otherwise the caller's value stands.
        if (missing != nullptr)
            *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = last_error_text();
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        error = "is not a regular file";
    } else if (GetFileInformationByHandle(file, &info) != FALSE &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "is a directory, not a file";
    }
    // `error` also carries the verdict, so it must come in empty: old text in it would have a good
    // file refused.
    if (error.empty()) return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

} // namespace

bool is_regular_file(const std::string& path, std::string& error, bool* missing) {
    // Access 0 asks for attributes only, so the check needs no right to read the contents.
    HANDLE file = open_regular(path, 0, error, missing);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool read_file(const std::string& path, std::string& content, std::string& error) {
    const bool standard_input = path == "-";
    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (!standard_input) {
        file = open_regular(path, GENERIC_READ, error);
        if (file == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER size{};
        // Refuses a file known to be too large before reading any of it. The check in the loop
        // covers standard input and a file that grows meanwhile.
        if (GetFileSizeEx(file, &size) != FALSE &&
            static_cast<uint64_t>(size.QuadPart) > largest_input) {
            error = "is larger than " + std::to_string(largest_input >> 20) + " MB";
        }
    }
    content.clear();
    char buffer[65536];
    while (error.empty()) {
        DWORD got = 0;
        if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == FALSE) {
            // A broken pipe is how piped input ends once its writer has closed, so it is no error.
            if (GetLastError() != ERROR_BROKEN_PIPE) error = last_error_text();
            break;
        }
        if (got == 0) break;
        content.append(buffer, got);
        if (content.size() > largest_input) {
            error = "more than " + std::to_string(largest_input >> 20) + " MB to read";
        }
    }
    if (!standard_input) CloseHandle(file);
    return error.empty();
}

unsigned usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != FALSE) {
        // Each step clears the lowest set bit, so the count is the number of cores in the mask:
        // 1011, 1010, 1000, 0 makes three.
        for (; process != 0; process &= process - 1)
            ++count;
    }
    return count > 0 ? count : 1u;
}

std::string file_identity(const std::string& path) {
    if (path == "-" || path == "NUL" || path == "CON" || path.starts_with("\\\\.\\")) return {};
    const std::wstring given = wide(path);
    // The first call returns the length with its terminator, the second without: for "C:\Ab" 6,
    // then 5. A second result of 6 or more means the path did not fit. The file itself need not
    // exist.
    const DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(given.c_str(), length, full.data(), nullptr) >= length) {
        return "path " + path;
    }
    full.resize(length - 1);
    // Names differ in case only on Windows's own terms; the C runtime's is near enough, and keeps
    // this folder (which the recorder links) off user32.
    for (wchar_t& c : full)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return "path " + narrow(full);
}

std::string temporary_directory() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    std::string folder = narrow(base);
    // A root such as "C:\" keeps its separator, because "C:" alone means the current folder on
    // that drive.
    if (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

std::string make_temporary_directory(const std::string& prefix, std::string& error) {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = narrow(base);
        name.append(prefix).append(std::to_string(GetCurrentProcessId()));
        // The tick count may stand still between tries, so the attempt number is added to give a
        // new name each time.
        name.append("-").append(std::to_string(GetTickCount64() + attempt));
        if (CreateDirectoryW(wide(name).c_str(), nullptr) != FALSE) return name;
        // Only a name already taken is worth another try. CreateDirectoryW never accepts an
        // existing folder, so the one returned was made by this call.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = temporary_directory() + ": " + last_error_text();
    return {};
}

bool make_directories(const std::string& path, std::string& error) {
    // Makes each leading part in turn, parents first: "C:\a\b" skips "C:", then makes "C:\a" and
    // "C:\a\b". Starting at 1 passes over a leading separator.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        if (part.size() == 2 && part[1] == ':') continue;
        if (CreateDirectoryW(wide(part).c_str(), nullptr) == FALSE &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            error = last_error_text();
            return false;
        }
    }
    // A plain file of that name also reports ERROR_ALREADY_EXISTS above, so what stands at the end
    // of the path is checked.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "not a directory";
        return false;
    }
    return true;
}

bool list_files(const std::string& directory, std::vector<std::string>& names, std::string& error) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wide(directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return false;
    }
    names.clear();
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.push_back(narrow(found.cFileName));
        }
    } while (FindNextFileW(search, &found) != FALSE);
    FindClose(search);
    // The order in which Windows lists files depends on the file system; sorting makes the result
    // the same everywhere.
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace simhost::os
