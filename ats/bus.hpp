// A bus: a small table from names to signed 32-bit cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ats {

class bus {
public:
    bus() = default;
    virtual ~bus() = default;

    // Registers the name with value 0 and returns true; a name already registered keeps its value
    // and the result is false.
    bool add(std::string_view name) { return entries_.try_emplace(std::string(name), 0).second; }

    // The registered entry's cell, or the spare cell shared by every unregistered name. Never
    // registers anything. Registered cells never move (map nodes are stable), so a caller may keep
    // the reference for as long as the bus lives.
    int32_t& value(std::string_view name) noexcept {
        const auto found = entries_.find(name);
        return found == entries_.end() ? spare_ : found->second;
    }

    std::size_t size() const noexcept { return entries_.size(); }

private:
    // std::string orders its bytes as unsigned char, a prefix before any longer name.
    std::map<std::string, int32_t, std::less<>> entries_;
    int32_t spare_ = 0;
};

} // namespace ats
