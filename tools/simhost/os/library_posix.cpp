/*
 * Loads modules with dlopen and looks up their exports with dlsym. When a load fails, open_library
 * reads the file's first bytes to choose the message.
 */
#include "tools/simhost/os/library.hpp"

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simhost::os {

path_kind kind_of(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path_kind::missing;
    return S_ISDIR(info.st_mode) ? path_kind::folder : path_kind::other;
}

std::string native_path(const std::string& path) {
    return path;
}

library_handle open_library(const std::string& path, std::string& error) {
    // A bare name would be searched for on the library path; a plug-in is always a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves functions here, so an undefined one fails the load and not a later call;
    // RTLD_LOCAL keeps the module's symbols from modules loaded later.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
    const char* reason = dlerror();
    const std::string said = reason != nullptr ? reason : "the loader gave no reason";
    // When the file cannot be opened, `got` is -1 and the "not a module" message carries the
    // loader's reason. The ELF magic is two literals because the E would otherwise be read as part
    // of the hex escape.
    char magic[4] = {};
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? read(fd, magic, sizeof magic) : -1;
    if (fd >= 0) close(fd);
    if (got >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
        error = "cannot load " + path + ": a Windows module; use the Windows simhost (simhost.exe)";
    } else if (got < 4 || std::memcmp(magic,
                                      "\x7f"
                                      "ELF",
                                      4) != 0) {
        error = "cannot load " + path + ": not a module (not a shared library: " + said + ")";
    } else {
        error = "cannot load " + path + ": " + said;
    }
    return nullptr;
}

void* find_symbol(library_handle library, const char* name) {
    return dlsym(library, name);
}

void close_library(library_handle library) {
    dlclose(library);
}

bool library_found(const std::string&, const std::string&) {
    // The loader's own reason already names a missing library.
    return true;
}

} // namespace simhost::os
