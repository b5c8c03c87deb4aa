// Loading a module of this platform and finding its exports. Strings are UTF-8.
#pragma once

#include <string>

namespace simhost::os {

// What is at a module's path: nothing, a folder, or something else (a file, a device).
enum class path_kind { missing, folder, other };
path_kind kind_of(const std::string& path);

// A path as this system's calls take it. Under Wine, a Unix path ("/home/me/x.dll") becomes the
// DOS path Wine maps it to ("Z:\home\me\x.dll"); everywhere else it is left as it is.
std::string native_path(const std::string& path);

// Whether the modules this system loads are PE files (Windows) rather than ELF files.
bool loads_pe_modules() noexcept;

// A loaded module; null when loading failed.
using library_handle = void*;

// Loads the module at `path`. On failure returns null and describes the reason, one a user can
// act on, in `error`.
library_handle open_library(const std::string& path, std::string& error);

// The address of an export by its plain name, or null.
void* find_symbol(library_handle library, const char* name);

// Unloads the module as the end of the process would: its finalizers (its static destructors)
// run, also when the loader keeps the module loaded.
void close_library(library_handle library);

// Whether a library the module at `module_path` needs, by the name it imports it by, can be
// found where the system would look for it (Windows: beside the module, then the search path);
// true where the system's own reason names a missing library.
bool library_found(const std::string& name, const std::string& module_path);

} // namespace simhost::os
