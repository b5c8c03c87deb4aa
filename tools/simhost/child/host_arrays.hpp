// The host's panel and sound arrays, as a supervised child gives them to a module.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/child/cell_runs.hpp"
#include "tools/simhost/os/memory.hpp"

#include <cstdint>
#include <string>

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

    // Traces every access Elapse makes to the arrays, one by one (they stay locked, and each
    // access traps and is let through), for the elements the module uses. False, and no trace,
    // where the platform cannot.
    bool trace(bool on);
    bool tracing() const noexcept { return tracing_; }
    // Around one call of Elapse while tracing.
    void watch(bool on);

    // The lowest and highest element of an array the traced calls read, or wrote; lowest >
    // highest when none.
    struct use {
        int64_t lowest = INT64_MAX;
        int64_t highest = INT64_MIN;
    };
    const use& used(channel::array_id array, bool wrote) const noexcept;

    // Whether every watched cell is as it was; or only the `near_cells` cells nearest each array,
    // a look cheap enough for after every call. Locked arrays cannot have been written; a traced
    // access outside an array is a breach too.
    bool intact() const noexcept;
    bool intact_near() const noexcept {
        if (outside_array_ != 0) return false;
        if (!open_) return true;
        if (near_[0] == nullptr) return few_near_untouched();
        // Both looked at, without a branch between them.
        return (near_differences(near_[0]) | near_differences(near_[1])) == 0;
    }
    static constexpr std::size_t near_cells = 16;

    // What was done outside the arrays, nearest to them: "wrote panel[-3]" (a watched cell
    // written), or, while tracing, "read panel[300]" (any access); empty when nothing. Only while
    // the arrays are open, but for a traced access.
    std::string breach() const;

    // The array and element an address stands for, when it lies in the memory of either.
    bool name(uintptr_t address, int32_t& array, int64_t& index) const noexcept;

    static constexpr int32_t watch_value = 0x5AA5F00D;

private:
    // How the near_cells cells from `from` differ from the watch value (0 when they hold it): one
    // run, inline, cheap enough for after every call.
    static uint64_t near_differences(const int32_t* from) noexcept {
        static_assert(near_cells == cell_runs::run);
        return cell_runs::differences(from, static_cast<uint32_t>(watch_value));
    }
    bool few_near_untouched() const noexcept;

    os::guarded_memory panel_;
    os::guarded_memory sound_;
    // The first of the near_cells cells nearest each array, the panel's then the sound's; null
    // while an array has fewer watched cells than that, or none is placed.
    const int32_t* near_[2] = {nullptr, nullptr};
    int32_t panel_size_;
    int32_t sound_size_;
    bool at_start_ = false;
    bool open_ = true;
    bool tracing_ = false;
    use used_[2][2] = {}; // [panel, sound][read, wrote]
    // The first traced access outside the arrays: its array (0 none), element, and whether it
    // wrote. Plain fields: they are written in a signal handler.
    int32_t outside_array_ = 0;
    int64_t outside_index_ = 0;
    bool outside_wrote_ = false;
    static void note(uintptr_t address, bool write);
    std::string error_;
};

} // namespace simhost
