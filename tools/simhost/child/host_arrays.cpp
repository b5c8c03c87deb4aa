#include "tools/simhost/child/host_arrays.hpp"

#include "tools/simhost/channel/channel.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace simhost {

host_arrays::host_arrays(int32_t panel_size, int32_t sound_size)
    : panel_size_(panel_size), sound_size_(sound_size) {
    panel_ = os::allocate_guarded(static_cast<std::size_t>(panel_size), watch_value, error_);
    if (panel_.elements == nullptr) return;
    sound_ = os::allocate_guarded(static_cast<std::size_t>(sound_size), watch_value, error_);
    untouched_.assign(std::max(panel_.slack_count, sound_.slack_count), watch_value);
}

namespace {

// Whether the last `cells` cells of the slack hold the watch value: one comparison with cells
// that do, and a search only on a find.
bool untouched(const os::guarded_memory& memory, std::size_t cells,
               const std::vector<int32_t>& watched) noexcept {
    cells = std::min(cells, memory.slack_count);
    if (cells == 0) return true;
    const int32_t* from = memory.slack + (memory.slack_count - cells);
    return std::memcmp(from, watched.data(), cells * sizeof(int32_t)) == 0;
}

std::string written_below(const os::guarded_memory& memory, const char* name) {
    for (std::size_t i = memory.slack_count; i-- > 0;) {
        if (memory.slack[i] != host_arrays::watch_value) {
            const auto index = static_cast<int64_t>(i) - static_cast<int64_t>(memory.slack_count);
            return std::string(name) + "[" + std::to_string(index) + "]";
        }
    }
    return {};
}

} // namespace

bool host_arrays::intact() const noexcept {
    return untouched(panel_, panel_.slack_count, untouched_) &&
           untouched(sound_, sound_.slack_count, untouched_);
}

namespace {

// The last near_cells cells of a slack that has that many: a fixed run of words the compiler
// unrolls, cheap enough for after every call.
bool near_untouched(const os::guarded_memory& memory) noexcept {
    constexpr uint64_t watched = uint64_t{static_cast<uint32_t>(host_arrays::watch_value)} << 32 |
                                 static_cast<uint32_t>(host_arrays::watch_value);
    uint64_t words[host_arrays::near_cells / 2];
    std::memcpy(words, memory.slack + (memory.slack_count - host_arrays::near_cells), sizeof words);
    uint64_t differs = 0;
    for (const uint64_t w : words)
        differs |= w ^ watched;
    return differs == 0;
}

} // namespace

bool host_arrays::intact_near() const noexcept {
    if (panel_.slack_count < near_cells || sound_.slack_count < near_cells) {
        return untouched(panel_, near_cells, untouched_) &&
               untouched(sound_, near_cells, untouched_);
    }
    return near_untouched(panel_) && near_untouched(sound_);
}

std::string host_arrays::breach() const {
    std::string found = written_below(panel_, "panel");
    if (found.empty()) found = written_below(sound_, "sound");
    return found;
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
