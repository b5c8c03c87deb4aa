/*
 * Loads and unloads Windows modules by UTF-8 path, finds their exports and classifies paths. A
 * failed load becomes a message a user can act on: open_library has machine_of read the file's
 * header, to tell a module built for another machine from a file that is no module. library_found
 * asks whether a DLL can be found beside a module or by the system's search, without starting it.
 * native_path matters only under Wine and hands paths back unchanged elsewhere.
 */
#include "tools/simhost/os/library.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

namespace simhost::os {

namespace {

// PE file.
unsigned machine_of(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    unsigned char header[4096] = {};
    DWORD got = 0;
    ReadFile(file, header, sizeof header, &got, nullptr);
    CloseHandle(file);
    if (got < 64 || header[0] != 'M' || header[1] != 'Z') return 0;
    // The four bytes at 60 hold the PE header's offset, low byte first; the machine number follows
    // that header's four-byte signature. With an offset of 128, bytes 132 and 133 holding 64 and
    // 86 in hex give 0x8664.
    const unsigned at = static_cast<unsigned>(header[60]) | static_cast<unsigned>(header[61]) << 8 |
                        static_cast<unsigned>(header[62]) << 16 |
                        static_cast<unsigned>(header[63]) << 24;
    // got is at least 64 here, so got - 6 cannot wrap, and at + 5 stays within the bytes read. A
    // header that lies beyond the first 4096 bytes gives 0, as a file that is not PE does.
    if (at > got - 6 || header[at] != 'P' || header[at + 1] != 'E') return 0;
    return static_cast<unsigned>(header[at + 4]) | static_cast<unsigned>(header[at + 5]) << 8;
}

} // namespace

path_kind kind_of(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return path_kind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? path_kind::folder : path_kind::other;
}

// Only a path with a single leading slash is converted: "/home/a" is, while "//server/share" and
// "C:/a" come back as they are. Any failure also gives the path back.
std::string native_path(const std::string& path) {
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return path;
    // Wine's own export, absent from Windows: only Wine maps Unix paths.
    using to_dos = wchar_t*(__cdecl*)(const char*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto convert = kernel != nullptr ? reinterpret_cast<to_dos>(reinterpret_cast<void*>(
                                                 GetProcAddress(kernel, "wine_get_dos_file_name")))
                                           : nullptr;
    if (convert == nullptr) return path;
    wchar_t* dos = convert(path.c_str());
    if (dos == nullptr) return path;
    std::string out = narrow(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

bool loads_pe_modules() noexcept {
    return true;
}

library_handle open_library(const std::string& path, std::string& error) {
    // The module's own folder is searched for the DLLs it needs.
    HMODULE library = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library != nullptr) return reinterpret_cast<library_handle>(library);
    // Saved before machine_of runs, since its file calls can replace the thread's last error.
    const DWORD code = GetLastError();
    const unsigned own = sizeof(void*) == 8 ? 0x8664 : 0x14C;
    const unsigned machine = code == ERROR_BAD_EXE_FORMAT ? machine_of(path) : 0;
    if (machine != 0 && machine != own) {
        error = "cannot load " + path +
                (machine == 0x14C ? ": a 32-bit module; use the 32-bit simhost"
                 : machine == 0x8664
                     ? ": a 64-bit module; use the 64-bit simhost"
                     : ": a module for another machine (" + std::to_string(machine) + ")");
    } else if (code == ERROR_BAD_EXE_FORMAT) {
        error = "cannot load " + path + ": not a Windows module (error 193)";
    } else if (code == ERROR_MOD_NOT_FOUND) {
        error =
            "cannot load " + path + ": the module, or a DLL it needs, cannot be found (error 126)";
    } else {
        error = "cannot load " + path + ": " + system_message(code) + " (error " +
                std::to_string(code) + ")";
    }
    return nullptr;
}

void* find_symbol(library_handle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(library_handle library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

bool library_found(const std::string& name, const std::string& module_path) {
    // The system's own API sets are not files a search finds.
    if (name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0) return true;
    const std::size_t slash = module_path.find_last_of("/\\");
    // The cut keeps the separator: "C:\sim\mod.dll" and "x.dll" give "C:\sim\x.dll". Without a
    // folder in module_path both candidates are the bare name.
    const std::string beside =
        slash == std::string::npos ? name : module_path.substr(0, slash + 1) + name;
    for (const std::string& candidate : {beside, name}) {
        // Mapped as data, the DLL does not run its entry point and its own imports are not loaded,
        // so this shows that the file is found, not that it would start.
        HMODULE found = LoadLibraryExW(wide(candidate).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (found != nullptr) {
            FreeLibrary(found);
            return true;
        }
    }
    return false;
}

} // namespace simhost::os
