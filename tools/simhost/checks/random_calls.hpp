// The seeded random sequence of calls the random check, the deterministic check, diff and fuzz
// make: every entry point, with legal and extreme arguments.
#pragma once

#include "tools/simhost/child/session.hpp"
#include "tools/simhost/module/call.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>

namespace simhost {

// Legal and extreme values, mixed: the host may send any int32.
class value_source {
public:
    explicit value_source(uint64_t seed) : rng_(seed) {}

    int32_t integer() {
        static constexpr std::array<int32_t, 10> extremes = {
            std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::min() + 1,
            -1,
            0,
            1,
            4,
            36,
            99,
            std::numeric_limits<int32_t>::max() - 1,
            std::numeric_limits<int32_t>::max()};
        switch (pick(4)) {
        case 0:
            return extremes[pick(extremes.size())];
        case 1:
            return static_cast<int32_t>(static_cast<uint32_t>(rng_()));
        default:
            return static_cast<int32_t>(pick(12)) - 2;
        }
    }

    float real() {
        static constexpr std::array<float, 7> extremes = {std::numeric_limits<float>::quiet_NaN(),
                                                          std::numeric_limits<float>::infinity(),
                                                          -std::numeric_limits<float>::infinity(),
                                                          std::numeric_limits<float>::max(),
                                                          -std::numeric_limits<float>::max(),
                                                          std::numeric_limits<float>::denorm_min(),
                                                          -0.0f};
        if (pick(8) == 0) return extremes[pick(extremes.size())];
        return std::uniform_real_distribution<float>(-200.0f, 200.0f)(rng_);
    }

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937_64 rng_;
};

// One random call: every entry point, with any arguments; frames are the common case. `clock`
// is the time of the last ordinary frame.
call random_call(value_source& v, int32_t& clock);

// The seeded random sequence of this many calls, then Dispose.
void make_random_calls(session& s, uint64_t calls);

} // namespace simhost
