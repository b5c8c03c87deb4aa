#include "tools/simhost/os/library.hpp"

#include <dlfcn.h>

namespace simhost::os {

library_handle open_library(const std::string& path, std::string& error) {
    // A bare name would be searched for on the library path; a plug-in is always a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
    }
    return library;
}

void* find_symbol(library_handle library, const char* name) {
    return dlsym(library, name);
}

void close_library(library_handle library) {
    dlclose(library);
}

bool library_found(const std::string&, const std::string&) {
    return true;
}

const char* module_file_name() {
    return "regen_cutout.so";
}

} // namespace simhost::os
