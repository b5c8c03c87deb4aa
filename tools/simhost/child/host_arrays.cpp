#include "tools/simhost/child/host_arrays.hpp"

#include "tools/simhost/channel/channel.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace simhost {

host_arrays::host_arrays(int32_t panel_size, int32_t sound_size)
    : panel_size_(panel_size), sound_size_(sound_size) {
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
    open_ = true;
    panel_ =
        os::allocate_guarded(static_cast<std::size_t>(panel_size_), watch_value, at_start, error_);
    if (panel_.elements == nullptr) return false;
    sound_ =
        os::allocate_guarded(static_cast<std::size_t>(sound_size_), watch_value, at_start, error_);
    if (sound_.elements == nullptr) return false;
    untouched_.assign(std::max(panel_.slack_count, sound_.slack_count), watch_value);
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

std::string host_arrays::breach() const {
    if (!open_) return {};
    for (const auto& [memory, name] : {std::pair{&panel_, "panel"}, std::pair{&sound_, "sound"}}) {
        // After every call: one comparison with the untouched cells, and a search only on a find.
        if (std::memcmp(memory->slack, untouched_.data(), memory->slack_count * sizeof(int32_t)) ==
            0) {
            continue;
        }
        const int32_t size = memory == &panel_ ? panel_size_ : sound_size_;
        // The nearest to the array first: below it the last cell, above it the first.
        for (std::size_t k = 0; k < memory->slack_count; ++k) {
            const std::size_t i = at_start_ ? k : memory->slack_count - 1 - k;
            if (memory->slack[i] == watch_value) continue;
            const auto index =
                at_start_ ? int64_t{size} + static_cast<int64_t>(i)
                          : static_cast<int64_t>(i) - static_cast<int64_t>(memory->slack_count);
            return std::string(name) + "[" + std::to_string(index) + "]";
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
        const auto offset = static_cast<int64_t>(address) - static_cast<int64_t>(start);
        array = static_cast<int32_t>(id);
        // Floor division: an address just below the array is element -1.
        index = offset >= 0 ? offset / 4 : -((-offset + 3) / 4);
        return true;
    }
    return false;
}

} // namespace simhost
