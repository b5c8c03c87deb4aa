// How long the calls of each entry point took, as the child counts them for the parent: a count
// in buckets of the logarithm of the nanoseconds, eight to each power of two (each bucket within
// 12.5% of its values), and the longest call exactly.
#pragma once

#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simhost::channel {

struct call_times {
    static constexpr std::size_t buckets = std::size_t{64} * 8;
    static constexpr std::size_t entries = 16;
    uint32_t count[entries][buckets];
    int64_t longest[entries];

    void add(std::size_t entry, int64_t ns) noexcept {
        if (entry >= entries) return;
        const std::size_t b = bucket_of(ns);
        if (count[entry][b] != UINT32_MAX) ++count[entry][b];
        if (ns > longest[entry]) longest[entry] = ns;
    }

    static std::size_t bucket_of(int64_t ns) noexcept {
        if (ns < 8) return ns < 0 ? 0 : static_cast<std::size_t>(ns);
        const auto value = static_cast<uint64_t>(ns);
        const auto power = static_cast<std::size_t>(std::bit_width(value) - 1);
        return power * 8 + static_cast<std::size_t>((value >> (power - 3)) & 7);
    }

    // The least value a bucket holds (buckets 8 to 23 hold none: 8 to 15 go to 24 to 31).
    static int64_t low_of(std::size_t bucket) noexcept {
        if (bucket < 8) return static_cast<int64_t>(bucket);
        if (bucket < 24) return 8;
        const std::size_t power = bucket / 8;
        return static_cast<int64_t>((uint64_t{8} + bucket % 8) << (power - 3));
    }
};

// The time of a call a driver sees as a stutter.
inline constexpr int64_t stutter_ns = 10000000;

// The figures of the calls of one entry point: the median, the 99th percentile, the worst, and
// how many took longer than a stutter.
struct time_figures {
    uint64_t calls = 0;
    int64_t median = 0;
    int64_t p99 = 0;
    int64_t worst = 0;
    uint64_t stutters = 0;

    // "median 0.1 us, p99 0.3 us, worst 38.6 us"
    std::string text() const {
        return "median " + in_time(median) + ", p99 " + in_time(p99) + ", worst " + in_time(worst);
    }
};

// The 0-based place of the p-th percentile among n sorted values, by nearest rank.
inline uint64_t percentile_index(uint64_t n, uint64_t p) {
    const uint64_t rank = (p * n + 99) / 100;
    return rank > 0 ? rank - 1 : 0;
}

// Exactly, from every call's time.
inline time_figures figures_of(std::vector<int64_t> times) {
    time_figures f;
    if (times.empty()) return f;
    std::sort(times.begin(), times.end());
    f.calls = times.size();
    f.median = times[percentile_index(f.calls, 50)];
    f.p99 = times[percentile_index(f.calls, 99)];
    f.worst = times.back();
    f.stutters = static_cast<uint64_t>(times.end() -
                                       std::upper_bound(times.begin(), times.end(), stutter_ns));
    return f;
}

// From the buckets: each figure the middle of its bucket, the worst exact.
inline time_figures figures_of(const call_times& t, std::size_t entry) {
    time_figures f;
    if (entry >= call_times::entries) return f;
    const uint32_t* count = t.count[entry];
    for (std::size_t b = 0; b < call_times::buckets; ++b)
        f.calls += count[b];
    if (f.calls == 0) return f;
    const auto middle = [](std::size_t b) {
        if (b < 8) return static_cast<int64_t>(b);
        const int64_t low = call_times::low_of(b);
        const int64_t high = b + 1 < call_times::buckets ? call_times::low_of(b + 1) : low;
        return low + (high - low) / 2;
    };
    const uint64_t at_median = percentile_index(f.calls, 50);
    const uint64_t at_p99 = percentile_index(f.calls, 99);
    uint64_t seen = 0;
    for (std::size_t b = 0; b < call_times::buckets; ++b) {
        if (count[b] == 0) continue;
        if (seen <= at_median && at_median < seen + count[b]) f.median = middle(b);
        if (seen <= at_p99 && at_p99 < seen + count[b]) f.p99 = middle(b);
        if (call_times::low_of(b) > stutter_ns) f.stutters += count[b];
        seen += count[b];
    }
    f.worst = t.longest[entry];
    f.median = std::min(f.median, f.worst);
    f.p99 = std::min(f.p99, f.worst);
    return f;
}

// The figures of every entry point, in the interface's order.
using entry_times = std::array<time_figures, call_times::entries>;

inline entry_times figures_of(const call_times& t) {
    entry_times out{};
    for (std::size_t e = 0; e < entry_count; ++e)
        out[e] = figures_of(t, e);
    return out;
}

// A table of each entry point called, its calls and their median, p99 and worst times; empty
// when nothing was called.
inline std::string times_table(const entry_times& times) {
    std::string out;
    char line[160];
    for (std::size_t e = 0; e < entry_count; ++e) {
        const time_figures& f = times[e];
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
