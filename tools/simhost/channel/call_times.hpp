// How long the calls of each entry point took, as the child counts them for the parent: a count
// in buckets of the logarithm of the nanoseconds, eight to each power of two (each bucket within
// 12.5% of its values), and the longest call exactly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace simhost::channel {

struct call_times {
    static constexpr std::size_t buckets = 64 * 8;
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

    // The least value a bucket holds.
    static int64_t low_of(std::size_t bucket) noexcept {
        if (bucket < 8) return static_cast<int64_t>(bucket);
        const std::size_t power = bucket / 8;
        return static_cast<int64_t>((uint64_t{8} + bucket % 8) << (power - 3));
    }
};

} // namespace simhost::channel
