#include "tools/simhost/os/library.hpp"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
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

bool loads_pe_modules() noexcept {
    return false;
}

library_handle open_library(const std::string& path, std::string& error) {
    // A bare name would be searched for on the library path; a plug-in is always a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
    const char* reason = dlerror();
    const std::string said = reason != nullptr ? reason : "the loader gave no reason";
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

namespace {

// A module's finalizers, as the loader runs them when it unloads a module or the process ends:
// its .fini_array from the last entry to the first, then its DT_FINI. Those of a C++ module call
// __cxa_finalize with its own handle, which runs its static destructors.
void run_finalizers(const link_map& map) {
    using finalizer = void (*)();
    uintptr_t array = 0;
    std::size_t array_bytes = 0;
    uintptr_t fini = 0;
    for (const ElfW(Dyn)* d = map.l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_FINI_ARRAY) array = d->d_un.d_ptr;
        if (d->d_tag == DT_FINI_ARRAYSZ) array_bytes = d->d_un.d_val;
        if (d->d_tag == DT_FINI) fini = d->d_un.d_ptr;
    }
    // NOLINTBEGIN(performance-no-int-to-ptr): the dynamic section gives addresses as integers
    if (array != 0) {
        const auto* entries = reinterpret_cast<const finalizer*>(map.l_addr + array);
        for (std::size_t i = array_bytes / sizeof(finalizer); i-- > 0;) {
            const auto entry = reinterpret_cast<uintptr_t>(entries[i]);
            if (entry != 0 && entry != UINTPTR_MAX) entries[i]();
        }
    }
    if (fini != 0) reinterpret_cast<finalizer>(map.l_addr + fini)();
    // NOLINTEND(performance-no-int-to-ptr)
}

} // namespace

void close_library(library_handle library) {
    link_map* map = nullptr;
    std::string name;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        name = map->l_name;
    dlclose(library);
    if (name.empty()) return;
    // The loader keeps a module it has marked as not to be unloaded (g++ marks so a C++ module
    // with unique symbols), whose finalizers would then run only at the end of the process:
    // they run now, as they would when a host's process ends.
    void* kept = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (kept == nullptr) return;
    if (dlinfo(kept, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) run_finalizers(*map);
    dlclose(kept);
}

bool library_found(const std::string&, const std::string&) {
    return true;
}

} // namespace simhost::os
