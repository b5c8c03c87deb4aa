/*
 * Places two int32_t arrays against memory that traps and tells afterwards whether a module
 * stepped outside them. While the pages are open, a stray write shows as a changed watch value in
 * the leftover cells, which intact() and breach() search; while they are locked, only traced
 * accesses count. For a trace, trace(true) locks the pages, and between watch(true) and
 * watch(false) each access reported to note() is turned into an element by name(). An outside
 * access noted there is kept, so intact() stays false from then on.
 */
#include "tools/simhost/child/host_arrays.hpp"

#include "tools/simhost/os/access_trace.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace simhost {

host_arrays::host_arrays(int32_t panel_size, int32_t sound_size)
    : panel_size_(panel_size), sound_size_(sound_size) {
    // A constructor has no result to return, so a failure here shows through ready() and error().
    place(false);
}

host_arrays::~host_arrays() {
    os::release_guarded(panel_);
    os::release_guarded(sound_);
}

bool host_arrays::place(bool at_start) {
    os::release_guarded(panel_);
    os::release_guarded(sound_);
    at_start_ = at_start;
    // The new pages count as open; otherwise the next open(false) could be skipped as no change.
    open_ = true;
    // These point into the memory just released. Cleared first, they cannot be read by
    // intact_near() if an allocation below fails.
    near_[0] = near_[1] = nullptr;
    panel_ =
        os::allocate_guarded(static_cast<std::size_t>(panel_size_), watch_value, at_start, error_);
    if (panel_.elements == nullptr) return false;
    sound_ =
        os::allocate_guarded(static_cast<std::size_t>(sound_size_), watch_value, at_start, error_);
    if (sound_.elements == nullptr) return false;
    // Both pointers are set or neither, because intact_near() tests only near_[0]. With 768 spare
    // cells below an array, its run starts at slack + 752 and ends at element -1.
    if (panel_.slack_count >= near_cells && sound_.slack_count >= near_cells) {
        // Above the array its first cells; below it its last.
        const auto nearest = [&](const os::guarded_memory& m) -> const int32_t* {
            return at_start ? m.slack : m.slack + (m.slack_count - near_cells);
        };
        near_[0] = nearest(panel_);
        near_[1] = nearest(sound_);
    }
    return true;
}

void host_arrays::open(bool open) {
    if (open == open_ || !ready()) return;
    for (const os::guarded_memory* memory : {&panel_, &sound_}) {
        if (memory->pages_size == 0) continue;
        if (open) {
            os::open_pages(memory->pages, memory->pages_size);
        } else {
            os::close_pages(memory->pages, memory->pages_size);
        }
    }
    open_ = open;
}

namespace {

host_arrays* traced_arrays = nullptr;

} // namespace

bool host_arrays::trace(bool on) {
    if (!on) {
        tracing_ = false;
        traced_arrays = nullptr;
        return true;
    }
    // Locked before any call is watched, since an access to an open page would not trap and would
    // go unseen.
    open(false);
    tracing_ = true;
    // note() receives an address and no object, so it finds the arrays through this pointer: one
    // object traces at a time.
    traced_arrays = this;
    return true;
}

void host_arrays::watch(bool on) {
    if (!on) {
        os::stop_access_trace();
        return;
    }
    const os::traced_range ranges[] = {{panel_.pages, panel_.pages_size},
                                       {sound_.pages, sound_.pages_size}};
    // A trace that cannot start ends tracing, which callers see through tracing().
    if (!os::start_access_trace(ranges, note)) tracing_ = false;
}

void host_arrays::note(uintptr_t address, bool write) {
    host_arrays& a = *traced_arrays;
    int32_t array = 0;
    int64_t index = 0;
    if (!a.name(address, array, index)) return;
    const int32_t size =
        array == static_cast<int32_t>(channel::array_id::panel) ? a.panel_size_ : a.sound_size_;
    // Only the first outside access is kept. For a panel of 256, elements -1 and 256 are both
    // outside; either still widens the range of use below.
    if ((index < 0 || index >= size) && a.outside_array_ == 0) {
        a.outside_array_ = array;
        a.outside_index_ = index;
        a.outside_wrote_ = write;
    }
    use& u =
        a.used_[array == static_cast<int32_t>(channel::array_id::panel) ? 0 : 1][write ? 1 : 0];
    u.lowest = std::min(u.lowest, index);
    u.highest = std::max(u.highest, index);
}

const host_arrays::use& host_arrays::used(channel::array_id array, bool wrote) const noexcept {
    return used_[array == channel::array_id::panel ? 0 : 1][wrote ? 1 : 0];
}

namespace {

// Whether the `cells` cells of the slack nearest the array hold the watch value (the last below
// it, the first above it): a search only on a find.
bool untouched(const os::guarded_memory& memory, bool above, std::size_t cells) noexcept {
    // Clamped, so an array with fewer spare cells than asked for has just those searched.
    cells = std::min(cells, memory.slack_count);
    const int32_t* from = above ? memory.slack : memory.slack + (memory.slack_count - cells);
    return cell_runs::all_hold(from, cells, static_cast<uint32_t>(host_arrays::watch_value));
}

} // namespace

bool host_arrays::intact() const noexcept {
    if (outside_array_ != 0) return false;
    // The spare cells share the locked pages, so searching them now would itself trap.
    if (!open_) return true;
    return untouched(panel_, at_start_, panel_.slack_count) &&
           untouched(sound_, at_start_, sound_.slack_count);
}

// The slower look for intact_near() when either array has fewer than near_cells spare cells.
bool host_arrays::few_near_untouched() const noexcept {
    return untouched(panel_, at_start_, near_cells) && untouched(sound_, at_start_, near_cells);
}

std::string host_arrays::breach() const {
    if (outside_array_ != 0) {
        return std::string(outside_wrote_ ? "wrote " : "read ") +
               (outside_array_ == static_cast<int32_t>(channel::array_id::panel) ? "panel["
                                                                                 : "sound[") +
               std::to_string(outside_index_) + "]";
    }
    if (!open_) return {};
    for (const auto& [memory, name] : {std::pair{&panel_, "panel"}, std::pair{&sound_, "sound"}}) {
        if (untouched(*memory, at_start_, memory->slack_count)) continue;
        const int32_t size = memory == &panel_ ? panel_size_ : sound_size_;
        // The nearest to the array first: below it the last cell, above it the first.
        for (std::size_t k = 0; k < memory->slack_count; ++k) {
            // Walks away from the array, so the cell named is the nearest one changed. With 768
            // spare cells below, k = 0 gives i = 767 and index -1; above a panel of 256 it gives i
            // = 0 and index 256.
            const std::size_t i = at_start_ ? k : memory->slack_count - 1 - k;
            if (memory->slack[i] == watch_value) continue;
            const auto index =
                at_start_ ? int64_t{size} + static_cast<int64_t>(i)
                          : static_cast<int64_t>(i) - static_cast<int64_t>(memory->slack_count);
            return "wrote " + std::string(name) + "[" + std::to_string(index) + "]";
        }
    }
    return {};
}

bool host_arrays::name(uintptr_t address, int32_t& array, int64_t& index) const noexcept {
    for (const auto& [memory, id] : {std::pair{&panel_, channel::array_id::panel},
                                     std::pair{&sound_, channel::array_id::sound}}) {
        const auto low = reinterpret_cast<uintptr_t>(memory->low);
        const auto high = reinterpret_cast<uintptr_t>(memory->high);
        if (address < low || address >= high) continue;
        const auto start = reinterpret_cast<uintptr_t>(memory->elements);
        // Signed, as the address may lie below the array. Offsets -1 and -4 both give element -1,
        // and -5 gives -2, where plain division would turn -1 into element 0.
        const auto offset = static_cast<int64_t>(address) - static_cast<int64_t>(start);
        array = static_cast<int32_t>(id);
        // Floor division: an address just below the array is element -1.
        index = offset >= 0 ? offset / 4 : -((-offset + 3) / 4);
        return true;
    }
    return false;
}

} // namespace simhost
