// Runs of cells looked at whole: every cell of every length is seen, at the edges of the runs as
// much as inside them, and cells past the count never are.
#include "tools/simhost/child/cell_runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace cell_runs = simhost::cell_runs;

// Lengths about each size the looks take a stretch at: none, a run, four runs, and beyond.
constexpr std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 63, 64, 65, 79, 80, 129, 256, 300};
constexpr uint32_t watched = 0x5AA5F00D;

TEST(CellRuns, AllHoldIsFalseForAnyOneCellThatDiffersAndBlindPastTheCount) {
    for (const std::size_t count : lengths) {
        std::vector<int32_t> cells(count + 1, static_cast<int32_t>(watched));
        cells[count] = 0; // past the count: never looked at
        EXPECT_TRUE(cell_runs::all_hold(cells.data(), count, watched)) << count;
        for (std::size_t at = 0; at < count; ++at) {
            cells[at] ^= 1 << (at % 32);
            EXPECT_FALSE(cell_runs::all_hold(cells.data(), count, watched)) << count << " " << at;
            cells[at] = static_cast<int32_t>(watched);
        }
    }
}

// The cells `now` holds changed, given one by one; and the cells `was` then holds.
std::vector<std::size_t> changes_of(std::vector<int32_t>& was, const std::vector<int32_t>& now,
                                    std::size_t count) {
    std::vector<std::size_t> given;
    cell_runs::each_changed(was.data(), now.data(), count,
                            [&](std::size_t at) { given.push_back(at); });
    return given;
}

TEST(CellRuns, EachChangedGivesEveryChangedCellInOrderAndTakesItsValue) {
    for (const std::size_t count : lengths) {
        // Each cell changed alone, amid runs alike; then changes at both ends of each run and a
        // few inside, in every run.
        std::vector<std::vector<std::size_t>> patterns;
        for (std::size_t at = 0; at < count; ++at)
            patterns.push_back({at});
        patterns.emplace_back();
        for (std::size_t at = 0; at < count; ++at) {
            if (at % 16 == 0 || at % 16 == 15 || at % 23 == 7 || at + 1 == count)
                patterns.back().push_back(at);
        }
        for (const std::vector<std::size_t>& changed : patterns) {
            std::vector<int32_t> was(count + 1, 5);
            std::vector<int32_t> now(count + 1, 5);
            now[count] = 9; // past the count
            for (const std::size_t at : changed)
                now[at] = static_cast<int32_t>(at) - 1000;
            EXPECT_EQ(changes_of(was, now, count), changed) << count;
            EXPECT_TRUE(std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(count),
                                   was.begin()))
                << count;
            EXPECT_EQ(was[count], 5) << count;
            EXPECT_TRUE(changes_of(was, now, count).empty()) << count;
        }
    }
}

} // namespace
