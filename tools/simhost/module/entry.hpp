// The sixteen entry points as simhost names and holds them. The names, their order and their types
// all come from the interface header's one table of them.
#pragma once

#include "interface/host_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

} // namespace simhost
