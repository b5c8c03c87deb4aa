#include "tools/simhost/module/plugin.hpp"

#include "tools/simhost/module/load_hints.hpp"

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

namespace {

// The system's reason a module did not load, or what its file says instead when that says more.
std::string load_failure(const std::string& path, const std::string& reason) {
    module_file file;
    std::string unreadable;
    if (!read_module_file(path, file, unreadable)) return reason;
    std::vector<std::string> missing;
    for (const std::string& library : file.needs) {
        if (!os::library_found(library, path)) missing.push_back(library);
    }
    const std::string hint = load_failure_hint(path, reason, &file, own_module_kind(), missing);
    return hint.empty() ? reason : hint;
}

} // namespace

plugin::plugin(const std::string& path) {
    library_ = os::open_library(path, error_);
    if (library_ == nullptr) {
        error_ = load_failure(path, error_);
        return;
    }
#define SIMHOST_RESOLVE(result, name, parameters) resolve(library_, api_.name, #name, missing_);
    ATS_ENTRY_POINTS(SIMHOST_RESOLVE)
#undef SIMHOST_RESOLVE
    if (!missing_.empty()) {
        error_ = path + " lacks the export" + (missing_.size() > 1 ? "s" : "") + ":";
        for (const std::string& name : missing_)
            error_ += " " + name;
        module_file file;
        std::string unreadable;
        if (read_module_file(path, file, unreadable)) {
            if (const std::string hint = missing_exports_hint(missing_, file.exports);
                !hint.empty()) {
                error_ += "; " + hint;
            }
        }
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
