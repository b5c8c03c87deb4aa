// The module's own speed, for fuzz_benchmark: the mix of calls fuzz makes (the same entry points,
// the same weights of small values, powers of two, extremes, the spec's boundaries, values seen
// lately and the dictionary's, the same frames), drawn as cheaply as they can be: one wyrand
// word a draw, each pick by a multiply, no checks, no records. What fuzz spends over this loop is
// its own cost.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/entry.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lean {

// Draws an endless sequence of calls that depends only on the seed, the three lists and the
// handles passed back. The caller alternates next, which picks an entry point and its arguments,
// with returned, which feeds the handles of a frame into the recently seen values. Later draws
// also lean on the last spec sent and the last frame's vehicle state. The lists are held by
// reference and must outlive the object.
class calls {
public:
    calls(uint64_t seed, const std::vector<int32_t>* compared, const std::vector<int32_t>* others,
          const std::vector<float>* reals)
        : state_(seed), compared_(*compared), others_(*others), reals_(*reals) {}

    simhost::call next() {
        using simhost::entry;
        // The four indices past the last entry all become frames, so Elapse has five shares of the
        // draw where another entry has one.
        const uint32_t index = pick(simhost::entry_count + 4);
        if (index >= simhost::entry_count) return frame();
        const auto e = static_cast<entry>(index);
        switch (e) {
        case entry::SetVehicleSpec:
            // The five draws still see the previous spec, as the assignment comes after them, and
            // the braces fix their order from left to right.
            spec_ = {notch(), notch(), notch(), notch(), notch()};
            return simhost::call::with(e, spec_);
        case entry::SetBeaconData: {
            const BeaconData b{integer(), integer(), real(), integer()};
            saw(b.type);
            saw(b.optional);
            return simhost::call::with(e, b);
        }
        case entry::SetPower:
        case entry::SetBrake:
        case entry::SetReverser: {
            const int32_t n = notch();
            saw(n);
            return simhost::call::with(e, n);
        }
        case entry::Initialize:
        case entry::KeyDown:
        case entry::KeyUp:
        case entry::HornBlow:
        case entry::SetSignal: {
            const int32_t n = integer();
            saw(n);
            return simhost::call::with(e, n);
        }
        case entry::Dispose:
            // Only one drawn Dispose in eight is sent; GetPluginVersion takes the place of the
            // others.
            return simhost::call::of(pick(8) == 0 ? e : entry::GetPluginVersion);
        case entry::Elapse:
            return frame();
        default:
            return simhost::call::of(e);
        }
    }

    void returned(const simhost::call& c, const Handles& h) {
        if (c.what != simhost::entry::Elapse) return;
        saw(h.brake);
        saw(h.power);
        saw(h.reverser);
        saw(h.const_speed);
    }

private:
    // One wyrand step: the state moves on by a constant, and the two halves of a 128-bit product
    // are folded together by xor.
    uint64_t word() {
        state_ += 0xa0761d6478bd642full;
        __extension__ using wide = unsigned __int128;
        const wide m = static_cast<wide>(state_) * (state_ ^ 0xe7037ed1a0b428dbull);
        return static_cast<uint64_t>(m >> 64) ^ static_cast<uint64_t>(m);
    }
    // Scales the low 32 bits of a word to 0..n-1 without a division: for n = 8, 0xE0000000 gives
    // 7. An n of 0 gives 0, which is no valid index into an empty list, so callers check for that
    // first.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(((word() & 0xFFFFFFFFu) * n) >> 32); }
    // Keeps the low 32 bits, so 2^31 becomes the smallest int32_t.
    static int32_t wrapped(int64_t v) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }
    // A ring of the last 16 values; the mask keeps the index in range even after the counter
    // wraps. Places not yet written read as 0.
    void saw(int32_t v) { recent_[recent_at_++ & 15u] = v; }

    int32_t integer() {
        const uint32_t slot = pick(32);
        if (slot < 10) return static_cast<int32_t>(pick(256));
        if (slot == 10) return -1 - static_cast<int32_t>(pick(16));
        if (slot < 14) {
            // Computed in 64 bits because a shift of 31 plus 1 does not fit in 32. A shift of 4
            // gives 15, 16 or 17, or their negatives.
            const int64_t near = (int64_t{1} << pick(32)) + pick(3) - 1;
            return wrapped(pick(2) == 0 ? near : -near);
        }
        if (slot == 14) return extremes_[pick(7)];
        if (slot < 18) return recent_[pick(16)];
        if (slot < 20) return boundary();
        // Slots 20 to 23 are always a random word. Slots 24 to 31 go to the dictionary, or, when
        // both lists are empty, half to random words and half to small values.
        const bool words = !compared_.empty() || !others_.empty();
        if (slot >= 24 && words) return dictionary();
        if (slot >= 28) return static_cast<int32_t>(pick(256));
        return static_cast<int32_t>(static_cast<uint32_t>(word()));
    }
    int32_t notch() { return pick(4) == 0 ? boundary() : integer(); }
    int32_t boundary() {
        const std::array<int32_t, 6> b = {spec_.brake_notches, spec_.power_notches, spec_.ats_notch,
                                          spec_.b67_notch,     spec_.cars,          0};
        // With 8 brake notches this gives 7, 8 or 9. The spec can itself hold extremes, so the sum
        // is widened and then wrapped.
        return wrapped(int64_t{b[pick(6)]} + pick(3) - 1);
    }
    int32_t dictionary() {
        // Needs at least one list with entries, which integer checks. When both have some, three
        // draws in four come from the compared values.
        const bool first = !compared_.empty() && (others_.empty() || pick(4) != 0);
        const std::vector<int32_t>& from = first ? compared_ : others_;
        const int32_t v = from[pick(static_cast<uint32_t>(from.size()))];
        const uint32_t k = pick(8);
        return k == 0 ? wrapped(int64_t{v} - 1) : k == 1 ? wrapped(int64_t{v} + 1) : v;
    }
    // The 24 bits kept fit a float exactly, so the result is at least 0 and below 1.
    float unit() { return static_cast<float>(word() >> 40) * 0x1p-24f; }
    float real() {
        const uint32_t slot = pick(16);
        if (slot < 2) return static_cast<float>(pick(256)) + (pick(2) == 0 ? 0.0f : 0.5f);
        if (slot == 2) return real_extremes_[pick(8)];
        if (slot == 3) {
            // The exponent runs from -20 to 59, so magnitudes spread evenly over scales rather
            // than over values.
            const float m = std::ldexp(1.0f + unit(), static_cast<int>(pick(80)) - 20);
            return pick(2) == 0 ? m : -m;
        }
        if (slot < 6 && !reals_.empty()) {
            const float v = reals_[pick(static_cast<uint32_t>(reals_.size()))];
            const uint32_t k = pick(4);
            constexpr float inf = std::numeric_limits<float>::infinity();
            // Half the draws move to the neighbouring float above or below, landing just to either
            // side of a constant.
            return k == 0 ? std::nextafter(v, inf) : k == 1 ? std::nextafter(v, -inf) : v;
        }
        if (slot == 6 && !compared_.empty())
            return static_cast<float>(compared_[pick(static_cast<uint32_t>(compared_.size()))]);
        // Slots 4 to 6 also end up here when the list they draw from is empty.
        if (slot < 9) return static_cast<float>(integer());
        return unit() * 600.0f - 300.0f;
    }
    simhost::call frame() {
        // Starts from the last frame's state, so a reading that isn't redrawn below keeps its
        // value.
        VehicleState s = state_of_train_;
        if (pick(16) == 0) {
            // A stray time leaves clock_ alone: after 1000 and one stray frame, an ordinary step
            // of 20 gives 1020.
            s.time = integer();
        } else {
            // One step in eight is anything from 0 to 1000, so time can also stand still; the sum
            // wraps at the top of the range.
            clock_ =
                wrapped(int64_t{clock_} + (pick(8) == 0 ? static_cast<int32_t>(pick(1001)) : 20));
            s.time = clock_;
        }
        s.speed = real();
        for (float* r : {&s.bc_pressure, &s.mr_pressure, &s.er_pressure, &s.bp_pressure,
                         &s.sap_pressure, &s.current}) {
            if (pick(4) == 0) *r = real();
        }
        if (pick(2) == 0) s.location = static_cast<double>(real());
        state_of_train_ = s;
        simhost::call c = simhost::call::with(simhost::entry::Elapse, s);
        // One frame in 64 asks for a null panel array, a null sound array or both.
        if (pick(64) == 0) {
            constexpr std::array<uint8_t, 3> nulls = {
                simhost::call::null_panel, simhost::call::null_sound,
                simhost::call::null_panel | simhost::call::null_sound};
            c.flags = nulls[pick(3)];
        }
        return c;
    }

    static constexpr std::array<int32_t, 7> extremes_ = {
        std::numeric_limits<int32_t>::min(),     std::numeric_limits<int32_t>::min() + 1, -1, 0, 1,
        std::numeric_limits<int32_t>::max() - 1, std::numeric_limits<int32_t>::max()};
    static constexpr std::array<float, 8> real_extremes_ = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(),      std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::min(),       -0.0f};

    uint64_t state_;
    const std::vector<int32_t>& compared_;
    const std::vector<int32_t>& others_;
    const std::vector<float>& reals_;
    // Gives boundary a spec to work around before the first SetVehicleSpec is drawn.
    VehicleSpec spec_ = simhost::ordinary_spec;
    std::array<int32_t, 16> recent_{};
    uint32_t recent_at_ = 0;
    int32_t clock_ = 0;
    VehicleState state_of_train_{};
};

} // namespace lean
