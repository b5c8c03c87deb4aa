// The host's panel and sound arrays, as a supervised child gives them to a module.
#pragma once

#include "tools/simhost/os/memory.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// The host's panel and sound arrays, each in memory of its own between regions that trap on
// access; the cells before each array on its first page are watched.
class host_arrays {
public:
    host_arrays(int32_t panel_size, int32_t sound_size);
    host_arrays(const host_arrays&) = delete;
    host_arrays& operator=(const host_arrays&) = delete;

    bool ready() const noexcept { return panel_.elements != nullptr && sound_.elements != nullptr; }
    const std::string& error() const noexcept { return error_; }

    int32_t* panel() const noexcept { return panel_.elements; }
    int32_t* sound() const noexcept { return sound_.elements; }
    int32_t panel_size() const noexcept { return panel_size_; }
    int32_t sound_size() const noexcept { return sound_size_; }

    // Whether every watched cell is as it was; or only the `near_cells` cells just below each
    // array, a look cheap enough for after every call.
    bool intact() const noexcept;
    bool intact_near() const noexcept;
    static constexpr std::size_t near_cells = 16;

    // The watched cell outside the arrays nearest to one that was written ("panel[-3]"), or
    // empty.
    std::string breach() const;

    // The array and element an address stands for, when it lies in the memory of either.
    bool name(uintptr_t address, int32_t& array, int64_t& index) const noexcept;

    static constexpr int32_t watch_value = 0x5AA5F00D;

private:
    os::guarded_memory panel_;
    os::guarded_memory sound_;
    std::vector<int32_t> untouched_; // watch_value, as many as the longer run of watched cells
    int32_t panel_size_;
    int32_t sound_size_;
    std::string error_;
};

} // namespace simhost
