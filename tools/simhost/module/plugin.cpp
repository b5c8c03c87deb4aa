#include "tools/simhost/module/plugin.hpp"

#include "tools/simhost/module/load_hints.hpp"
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

// The system's reason a module did not load, or what its file (at `file`, the system's form of
// `path`) says instead when that says more.
std::string load_failure(const std::string& path, const std::string& file,
                         const std::string& reason) {
    module_file read;
    std::string unreadable;
    if (!read_module_file(file, read, unreadable)) return reason;
    std::vector<std::string> missing;
    for (const std::string& library : read.needs) {
        if (!os::library_found(library, file)) missing.push_back(library);
    }
    const std::string hint = load_failure_hint(path, reason, &read, own_module_kind(), missing);
    return hint.empty() ? reason : hint;
}

// What the module exports in place of the names it lacks, after the list of them.
std::string exports_instead(const std::string& file, const std::vector<std::string>& missing) {
    module_file read;
    std::string unreadable;
    if (!read_module_file(file, read, unreadable)) return {};
    const std::string hint = missing_exports_hint(missing, read.exports);
    return hint.empty() ? std::string() : "; " + hint;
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
        error_ = load_failure(path, file, error_);
        return;
    }
#define SIMHOST_RESOLVE(result, name, parameters) resolve(library_, api_.name, #name, missing_);
    ATS_ENTRY_POINTS(SIMHOST_RESOLVE)
#undef SIMHOST_RESOLVE
    if (!missing_.empty()) {
        error_ = path + " lacks the export" + (missing_.size() > 1 ? "s" : "") + ":";
        for (const std::string& name : missing_)
            error_ += " " + name;
        error_ += exports_instead(file, missing_);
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
