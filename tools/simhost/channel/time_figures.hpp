// The figures of how long the calls of each entry point took: the median, the 99th percentile,
// the worst and how many were stutters, exactly from every call's time, or from the child's bins.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simhost::channel {

// The time of a call a driver sees as a stutter.
inline constexpr int64_t stutter_ns = 10000000;

struct time_figures {
    uint64_t calls = 0;
    int64_t median = 0;
    int64_t p99 = 0;
    int64_t worst = 0;
    uint64_t stutters = 0; // calls longer than a stutter

    // "median 0.1 us, p99 0.3 us, worst 38.6 us"
    std::string text() const {
        return "median " + in_time(median) + ", p99 " + in_time(p99) + ", worst " + in_time(worst);
    }
};

// The 0-based place of the share `parts` / `whole` among n sorted values, by nearest rank: the
// p-th percentile is (p, 100), the 99.9th (999, 1000).
inline uint64_t rank_index(uint64_t n, uint64_t parts, uint64_t whole) {
    const uint64_t rank = (parts * n + whole - 1) / whole;
    return rank > 0 ? rank - 1 : 0;
}
inline uint64_t percentile_index(uint64_t n, uint64_t p) {
    return rank_index(n, p, 100);
}

// The bin of `count` (time_bins counts, in the order of their times) that holds the value at the
// 0-based place `index`; time_bins when the counts hold fewer values.
template <class Count> std::size_t bin_holding(const Count* count, uint64_t index) {
    uint64_t seen = 0;
    for (std::size_t b = 0; b < time_bins; ++b) {
        seen += count[b];
        if (index < seen) return b;
    }
    return time_bins;
}

// Exactly, from every call's time.
inline time_figures figures_of(std::vector<int64_t> times) {
    time_figures f;
    if (times.empty()) return f;
    std::sort(times.begin(), times.end());
    f.calls = times.size();
    f.median = times[static_cast<std::size_t>(percentile_index(f.calls, 50))];
    f.p99 = times[static_cast<std::size_t>(percentile_index(f.calls, 99))];
    f.worst = times.back();
    f.stutters = static_cast<uint64_t>(times.end() -
                                       std::upper_bound(times.begin(), times.end(), stutter_ns));
    return f;
}

// From the bins: each figure the middle of its bin (within a tenth of the time), the worst exact,
// the stutters those of the bins wholly above a stutter. A figure whose rank is the last call's
// is the worst itself: of one call, every figure is that call's time.
inline time_figures figures_of(const call_times& t, std::size_t entry) {
    time_figures f;
    if (entry >= entry_count) return f;
    const uint32_t* count = t.count[entry];
    for (std::size_t b = 0; b < time_bins; ++b)
        f.calls += count[b];
    if (f.calls == 0) return f;
    f.worst = t.longest[entry];
    const auto at = [&](uint64_t index) {
        if (index + 1 >= f.calls) return f.worst;
        const std::size_t b = bin_holding(count, index);
        const auto middle = static_cast<int64_t>((time_bin_floor(b) + time_bin_floor(b + 1)) / 2.0);
        return std::min(middle, f.worst);
    };
    f.median = at(percentile_index(f.calls, 50));
    f.p99 = at(percentile_index(f.calls, 99));
    for (std::size_t b = 0; b < time_bins; ++b) {
        if (time_bin_floor(b) > static_cast<double>(stutter_ns)) f.stutters += count[b];
    }
    return f;
}

// A table of each entry point called, its calls and their median, p99 and worst times; empty
// when nothing was called.
inline std::string times_table(const call_times& times) {
    std::string out;
    char line[160];
    for (std::size_t e = 0; e < entry_count; ++e) {
        const time_figures f = figures_of(times, e);
        if (f.calls == 0) continue;
        if (out.empty()) {
            std::snprintf(line, sizeof line, "%-18s %12s %10s %10s %10s\n", "time per call",
                          "calls", "median", "p99", "worst");
            out += line;
        }
        std::snprintf(line, sizeof line, "  %-16s %12s %10s %10s %10s\n",
                      std::string(name_of(static_cast<entry>(e))).c_str(),
                      with_commas(f.calls).c_str(), in_time(f.median).c_str(),
                      in_time(f.p99).c_str(), in_time(f.worst).c_str());
        out += line;
    }
    return out;
}

} // namespace simhost::channel
