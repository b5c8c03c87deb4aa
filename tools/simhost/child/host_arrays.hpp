// The host's panel and sound arrays, as a supervised child gives them to a module.
#pragma once

#include "tools/simhost/os/memory.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// The host's panel and sound arrays, each in memory of its own between regions that trap on
// access, against the upper one or the lower one; the cells the array leaves over on its pages
// are watched after every call. Between frames the arrays can be locked, so that any access
// through a pointer kept from Elapse traps.
class host_arrays {
public:
    host_arrays(int32_t panel_size, int32_t sound_size);
    ~host_arrays();
    host_arrays(const host_arrays&) = delete;
    host_arrays& operator=(const host_arrays&) = delete;

    bool ready() const noexcept { return panel_.elements != nullptr && sound_.elements != nullptr; }
    const std::string& error() const noexcept { return error_; }

    int32_t* panel() const noexcept { return panel_.elements; }
    int32_t* sound() const noexcept { return sound_.elements; }
    int32_t panel_size() const noexcept { return panel_size_; }
    int32_t sound_size() const noexcept { return sound_size_; }

    // Makes both arrays anew against the lower guard (`at_start`) or the upper one, their
    // elements 0. False, with error(), when they could not be made.
    bool place(bool at_start);
    bool at_start() const noexcept { return at_start_; }

    // Opens the arrays to the module, or locks them so that any access traps; a change only when
    // it is one (two system calls).
    void open(bool open);
    bool is_open() const noexcept { return open_; }

    // The first watched cell outside the arrays that was written ("panel[-3]"), or empty. Only
    // while the arrays are open.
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
    bool at_start_ = false;
    bool open_ = true;
    std::string error_;
};

} // namespace simhost
