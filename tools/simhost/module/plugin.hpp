// A loaded plug-in module with its sixteen entry points resolved by name.
#pragma once

#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/os/library.hpp"

#include <string>
#include <vector>

namespace simhost {

class plugin {
public:
    // Loads the module and resolves every entry point. Check loaded() and error() afterwards;
    // missing() lists the names the module lacks.
    explicit plugin(const std::string& path);
    ~plugin();
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    bool loaded() const noexcept { return library_ != nullptr && missing_.empty(); }
    const std::string& error() const noexcept { return error_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }

    // The entry points; valid only when loaded().
    const entry_points& api() const noexcept { return api_; }

    // The loaded module, for the platform's functions; valid only when loaded().
    os::library_handle handle() const noexcept { return library_; }

    // Any other export, for test builds of a module.
    void* symbol(const char* name) const;

    // Unloads the module now; api() is invalid afterwards.
    void unload() noexcept;

private:
    os::library_handle library_ = nullptr;
    entry_points api_;
    std::vector<std::string> missing_;
    std::string error_;
};

} // namespace simhost
