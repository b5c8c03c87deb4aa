// Runs of 16 int32 cells looked at whole: four 16-byte lanes folded together without a branch,
// which the compiler makes into a few vector instructions (a dozen for the run), where a loop over
// the cells, or a call of memcmp, costs more than the look itself. Runs are folded together too,
// their differences or'd, and a branch taken only on the whole. Each function takes pointers, so
// that no vector crosses a call (how one is passed differs between targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace simhost::cell_runs {

inline constexpr std::size_t run = 16; // cells

// The bits in which the `run` cells from `from` differ from `value`, folded: 0 when all hold it.
inline uint64_t differences(const int32_t* from, uint32_t value) noexcept {
    using lanes = uint32_t __attribute__((vector_size(16)));
    lanes w[4];
    std::memcpy(w, from, sizeof w);
    const lanes differs = (w[0] ^ value) | (w[1] ^ value) | (w[2] ^ value) | (w[3] ^ value);
    uint64_t folded[2];
    std::memcpy(folded, &differs, sizeof folded);
    return folded[0] | folded[1];
}

// The bits in which the `run` cells from `a` and from `b` differ, folded: 0 when alike.
inline uint64_t differences(const int32_t* a, const int32_t* b) noexcept {
    using lanes = uint32_t __attribute__((vector_size(16)));
    lanes x[4];
    lanes y[4];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    const lanes differs = (x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]);
    uint64_t folded[2];
    std::memcpy(folded, &differs, sizeof folded);
    return folded[0] | folded[1];
}

// Whether the `count` cells from `from` all hold `value`: four runs at a time, then runs, then
// cells.
inline bool all_hold(const int32_t* from, std::size_t count, uint32_t value) noexcept {
    std::size_t i = 0;
    for (; i + 4 * run <= count; i += 4 * run) {
        const uint64_t differ = differences(from + i, value) | differences(from + i + run, value) |
                                differences(from + i + 2 * run, value) |
                                differences(from + i + 3 * run, value);
        if (differ != 0) return false;
    }
    for (; i + run <= count; i += run) {
        if (differences(from + i, value) != 0) return false;
    }
    for (; i < count; ++i) {
        if (static_cast<uint32_t>(from[i]) != value) return false;
    }
    return true;
}

// Each of the `count` cells of `now` that differs from the same cell of `was`, in order: the
// cell's index given to `changed`, and `was` made to hold it. Runs alike are passed over four at
// a time, then one at a time; a run that differs is gone through cell by cell.
template <typename Changed>
void each_changed(int32_t* was, const int32_t* now, std::size_t count, Changed changed) {
    std::size_t i = 0;
    while (i < count) {
        if (count - i >= 4 * run &&
            (differences(was + i, now + i) | differences(was + i + run, now + i + run) |
             differences(was + i + 2 * run, now + i + 2 * run) |
             differences(was + i + 3 * run, now + i + 3 * run)) == 0) {
            i += 4 * run;
            continue;
        }
        if (count - i >= run && differences(was + i, now + i) == 0) {
            i += run;
            continue;
        }
        const std::size_t end = count - i < run ? count : i + run;
        for (; i < end; ++i) {
            if (was[i] == now[i]) continue;
            was[i] = now[i];
            changed(i);
        }
    }
}

} // namespace simhost::cell_runs
