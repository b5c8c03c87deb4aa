// A loaded plug-in module with its sixteen entry points resolved by name. The entry points, their
// names and their types all come from the interface header's one table of them.
#pragma once

#include "host/host_records.hpp"
#include "tools/simhost/platform.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// The sixteen entry points, in the interface table's order.
enum class entry : uint8_t {
#define SIMHOST_ENTRY_ENUM(result, name, parameters) name,
    ATS_ENTRY_POINTS(SIMHOST_ENTRY_ENUM)
#undef SIMHOST_ENTRY_ENUM
};

inline constexpr std::array<std::string_view, 16> entry_names = {
#define SIMHOST_ENTRY_NAME(result, name, parameters) #name,
    ATS_ENTRY_POINTS(SIMHOST_ENTRY_NAME)
#undef SIMHOST_ENTRY_NAME
};
inline constexpr std::size_t entry_count = entry_names.size();

// An entry point's name. A number from a child's records may be anything a module wrote there.
constexpr std::string_view name_of(entry e) noexcept {
    const auto index = static_cast<std::size_t>(e);
    return index < entry_count ? entry_names[index] : std::string_view("an unknown entry point");
}

// The module's functions. The slots leave out `noexcept` on purpose: a broken module may throw,
// and simhost has to be able to catch what escapes instead of being terminated by it.
struct entry_points {
// A parameter list cannot be put in parentheses of its own.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define SIMHOST_ENTRY_SLOT(result, name, parameters) result(ATS_CALL* name) parameters = nullptr;
    ATS_ENTRY_POINTS(SIMHOST_ENTRY_SLOT)
#undef SIMHOST_ENTRY_SLOT
};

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

    // Any other export, for test builds of a module.
    void* symbol(const char* name) const;

    // Unloads the module now; api() is invalid afterwards.
    void unload() noexcept;

private:
    platform::library_handle library_ = nullptr;
    entry_points api_;
    std::vector<std::string> missing_;
    std::string error_;
};

} // namespace simhost
