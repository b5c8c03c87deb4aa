/*
 * Opens a module and fills one function slot per entry point by looking up its name. A name not
 * found leaves its slot unset and joins a list, so a single pass finds everything lacking. The
 * constructor then describes this in error_ and keeps the module open.
 */
#include "tools/simhost/plugin.hpp"

namespace simhost {

namespace {

template <class Fn>
void resolve(platform::library_handle library, Fn& slot, std::string_view name,
             std::vector<std::string>& missing) {
    // The copy adds the terminator that a string_view does not promise.
    void* address = platform::find_symbol(library, std::string(name).c_str());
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
    library_ = platform::open_library(path, error_);
    if (library_ == nullptr) return;
    std::size_t i = 0;
    // Each call takes the next name, so the calls below must keep the table's order; the cast
    // would hide a mismatch.
    auto next = [&](auto& slot) { resolve(library_, slot, entry_point_names[i++], missing_); };
    next(api_.Load);
    next(api_.Dispose);
    next(api_.GetPluginVersion);
    next(api_.SetVehicleSpec);
    next(api_.Initialize);
    next(api_.Elapse);
    next(api_.SetPower);
    next(api_.SetBrake);
    next(api_.SetReverser);
    next(api_.KeyDown);
    next(api_.KeyUp);
    next(api_.HornBlow);
    next(api_.DoorOpen);
    next(api_.DoorClose);
    next(api_.SetSignal);
    next(api_.SetBeaconData);
    if (!missing_.empty()) {
        error_ = path + " lacks the export" + (missing_.size() > 1 ? "s" : "") + ":";
        for (const std::string& name : missing_)
            error_ += " " + name;
    }
}

plugin::~plugin() {
    if (library_ != nullptr) platform::close_library(library_);
}

void* plugin::symbol(const char* name) const {
    return library_ == nullptr ? nullptr : platform::find_symbol(library_, name);
}

} // namespace simhost
