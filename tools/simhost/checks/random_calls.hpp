// The seeded random sequence of calls the random check, the deterministic check, diff and fuzz
// make: every entry point, with arguments over their whole range and weight where bugs live.
#pragma once

#include "tools/simhost/child/session.hpp"
#include "tools/simhost/module/call.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace simhost {

// Values to draw from besides the generator's own: the constants of a module (what its branches
// compare with) and a user's.
struct dictionary {
    std::vector<int32_t> compared; // drawn most often
    std::vector<int32_t> others;   // its read-only words, the user's values
    std::vector<float> reals;
    bool empty() const noexcept { return compared.empty() && others.empty() && reals.empty(); }
};

// The generator of the draws: xoshiro256**, its state from the seed by splitmix64. Small and fast
// (a draw costs a few instructions, where a Mersenne twister costs as much as a call into a
// module), and the same sequence of a seed on every platform. Each 64-bit word gives two 32-bit
// draws.
class draws {
public:
    explicit draws(uint64_t seed) noexcept {
        for (uint64_t& word : s_) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    uint64_t word() noexcept {
        const uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    uint32_t half() noexcept {
        if (spare_ != 0) {
            spare_ = 0;
            return static_cast<uint32_t>(held_ >> 32);
        }
        held_ = word();
        spare_ = 1;
        return static_cast<uint32_t>(held_);
    }
    // Uniform in [0, n): by a multiply, where a division would cost more than the rest of a draw.
    uint64_t below(uint64_t n) noexcept {
        if (n <= 0xFFFFFFFFu) return (uint64_t{half()} * n) >> 32;
        return word() % n;
    }

private:
    static uint64_t rotl(uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }
    uint64_t s_[4] = {};
    uint64_t held_ = 0;
    uint32_t spare_ = 0;
};

// Any int32 and any real may come from the host. The generator covers the whole range, with
// weight on every small value (0 to 255: key codes, beacon types, aspects, notches), the
// boundaries of the spec it last sent (each count and designated notch, and one either side),
// powers of two and one either side, the 32-bit extremes, values the module returned and values
// drawn lately, and the dictionary's values (and one either side).
class value_source {
public:
    explicit value_source(uint64_t seed, const dictionary* words = nullptr)
        : rng_(seed), words_(words) {}

    int32_t integer();
    // A handle position or a spec's count: more often at the spec's boundaries.
    int32_t notch();
    float real();

    // A value the module returned, or one the host sent that later calls may send again.
    void saw(int32_t value) noexcept { recent_[recent_at_++ % recent_.size()] = value; }
    // The spec the host last sent.
    void told(const VehicleSpec& spec) noexcept { spec_ = spec; }

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_.below(n)); }

private:
    int32_t spec_boundary();
    int32_t from_dictionary();
    float unit() { return static_cast<float>(rng_.half() >> 8) * 0x1p-24f; } // [0, 1)

    draws rng_;
    const dictionary* words_;
    VehicleSpec spec_ = ordinary_spec;
    std::array<int32_t, 16> recent_{};
    std::size_t recent_at_ = 0;
};

// The sequence: each call drawn from the values above; frames are the common case, each moving
// the clock on by 20 ms (now and then by another step, or to any time), with any speed,
// location and readings.
class random_sequence {
public:
    explicit random_sequence(uint64_t seed, const dictionary* words = nullptr) : v_(seed, words) {}

    call next();
    // What a call returned (Elapse's handles, the version): values later calls may send.
    void returned(const call& c, const Handles& h);
    // Goes on after calls made already: their last spec and the time of their last frame.
    void continue_after(std::span<const call> made);

    value_source& values() noexcept { return v_; }

    // Frames now and then without a panel, without a sound array or without both, as a host may
    // give them (fuzz's sequence; the checks have checks of their own for it).
    void give_null_arrays() noexcept { null_arrays_ = true; }
    static constexpr std::size_t null_arrays_one_in = 64; // frames

private:
    call frame();

    value_source v_;
    bool null_arrays_ = false;
    int32_t clock_ = 0; // the time of the last ordinary frame
    VehicleState state_{};
};

// The seeded random sequence of this many calls, then Dispose.
void make_random_calls(session& s, uint64_t calls);

} // namespace simhost
