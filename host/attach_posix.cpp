// The module's attach notification on platforms with dladdr: the loader runs the constructor once
// when the module is mapped.
#include "host/module_directory.hpp"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void on_attach() noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&on_attach), &info) == 0 || info.dli_fname == nullptr)
        return;
    // dladdr reports the path as the module was opened, possibly relative: make it absolute.
    char absolute[PATH_MAX];
    if (realpath(info.dli_fname, absolute) == nullptr) return;
    ats::module_directory = ats::directory_of_module_path(absolute);
}

} // namespace
