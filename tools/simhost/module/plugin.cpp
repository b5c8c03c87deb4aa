#include "tools/simhost/module/plugin.hpp"

#include "tools/simhost/os/library.hpp"

namespace simhost {

namespace {

template <class Fn>
void resolve(os::library_handle library, Fn& slot, const char* name,
             std::vector<std::string>& missing) {
    void* address = os::find_symbol(library, name);
    if (address == nullptr) {
        missing.emplace_back(name);
        return;
    }
    // Converting an object pointer to a function pointer is how both dlsym and GetProcAddress
    // hand out functions.
    slot = reinterpret_cast<Fn>(address);
}

} // namespace

plugin::plugin(const std::string& path) {
    // Messages name the module as the user gave it; the system is given its own form of it.
    const std::string file = os::native_path(path);
    // What a user mistypes reads as such, not as the loader's words for it.
    switch (os::kind_of(file)) {
    case os::path_kind::missing:
        error_ = "cannot load " + path + ": there is no such file";
        return;
    case os::path_kind::folder:
        error_ = "cannot load " + path + ": a folder, not a module";
        return;
    case os::path_kind::other:
        break;
    }
    library_ = os::open_library(file, error_);
    if (library_ == nullptr) {
        if (const std::size_t at = error_.find(file); file != path && at != std::string::npos)
            error_.replace(at, file.size(), path);
        return;
    }
#define SIMHOST_RESOLVE(result, name, parameters) resolve(library_, api_.name, #name, missing_);
    ATS_ENTRY_POINTS(SIMHOST_RESOLVE)
#undef SIMHOST_RESOLVE
    if (!missing_.empty()) {
        error_ = path + " lacks the export" + (missing_.size() > 1 ? "s" : "") + ":";
        for (const std::string& name : missing_)
            error_ += " " + name;
    }
}

plugin::~plugin() {
    unload();
}

void plugin::unload() noexcept {
    if (library_ != nullptr) os::close_library(library_);
    library_ = nullptr;
    api_ = {};
}

void* plugin::symbol(const char* name) const {
    return library_ == nullptr ? nullptr : os::find_symbol(library_, name);
}

} // namespace simhost
