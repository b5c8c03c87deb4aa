#include "tools/simhost/checks/random_calls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace simhost {

namespace {

// Sums and differences of int32 values as the hardware makes them: wrapping, never undefined.
int32_t wrapped(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

constexpr std::array<int32_t, 7> integer_extremes = {
    std::numeric_limits<int32_t>::min(),     std::numeric_limits<int32_t>::min() + 1, -1, 0, 1,
    std::numeric_limits<int32_t>::max() - 1, std::numeric_limits<int32_t>::max()};

constexpr std::array<float, 8> real_extremes = {
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),      std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min(),       -0.0f};

} // namespace

// The weights, in 32nds: every small value 10, small negatives 1, powers of two 3, extremes 1,
// values seen lately 3, the spec's boundaries 2, any int32 4, the dictionary 8 (without one, any
// int32 and the small values share its part).
int32_t value_source::integer() {
    const std::size_t slot = pick(32);
    if (slot < 10) return static_cast<int32_t>(pick(256));
    if (slot == 10) return -1 - static_cast<int32_t>(pick(16));
    if (slot < 14) {
        const int64_t power = int64_t{1} << pick(32);
        const int64_t near = power + static_cast<int64_t>(pick(3)) - 1;
        return wrapped(pick(2) == 0 ? near : -near);
    }
    if (slot == 14) return integer_extremes[pick(integer_extremes.size())];
    if (slot < 18) return recent_[pick(recent_.size())];
    if (slot < 20) return spec_boundary();
    const bool words = words_ != nullptr && !(words_->compared.empty() && words_->others.empty());
    if (slot >= 24 && words) return from_dictionary();
    if (slot >= 28) return static_cast<int32_t>(pick(256));
    return static_cast<int32_t>(rng_.half());
}

int32_t value_source::notch() {
    return pick(4) == 0 ? spec_boundary() : integer();
}

int32_t value_source::spec_boundary() {
    const std::array<int32_t, 6> boundaries = {
        spec_.brake_notches, spec_.power_notches, spec_.ats_notch, spec_.b67_notch, spec_.cars, 0};
    return wrapped(int64_t{boundaries[pick(boundaries.size())]} + static_cast<int64_t>(pick(3)) -
                   1);
}

int32_t value_source::from_dictionary() {
    const bool compared = !words_->compared.empty() && (words_->others.empty() || pick(4) != 0);
    const std::vector<int32_t>& from = compared ? words_->compared : words_->others;
    const int32_t value = from[pick(from.size())];
    switch (pick(8)) {
    case 0:
        return wrapped(int64_t{value} - 1);
    case 1:
        return wrapped(int64_t{value} + 1);
    default:
        return value;
    }
}

// In 16ths: anything from -300 to 300 7, small whole values 2, extremes 1, any magnitude 1, the
// dictionary's reals 2 and its integers 1 (without a dictionary, the first takes their part),
// an integer as drawn above 2.
float value_source::real() {
    const std::size_t slot = pick(16);
    const bool reals = words_ != nullptr && !words_->reals.empty();
    const bool integers = words_ != nullptr && !words_->compared.empty();
    if (slot < 2) return static_cast<float>(pick(256)) + (pick(2) == 0 ? 0.0f : 0.5f);
    if (slot == 2) return real_extremes[pick(real_extremes.size())];
    if (slot == 3) {
        const float magnitude = std::ldexp(1.0f + unit(), static_cast<int>(pick(80)) - 20);
        return pick(2) == 0 ? magnitude : -magnitude;
    }
    if (slot < 6 && reals) {
        const float value = words_->reals[pick(words_->reals.size())];
        switch (pick(4)) {
        case 0:
            return std::nextafter(value, std::numeric_limits<float>::infinity());
        case 1:
            return std::nextafter(value, -std::numeric_limits<float>::infinity());
        default:
            return value;
        }
    }
    if (slot == 6 && integers) {
        return static_cast<float>(words_->compared[pick(words_->compared.size())]);
    }
    if (slot < 9) return static_cast<float>(integer());
    return unit() * 600.0f - 300.0f;
}

call random_sequence::frame() {
    VehicleState s = state_;
    if (v_.pick(16) == 0) {
        s.time = v_.integer();
    } else {
        const int32_t step = v_.pick(8) == 0 ? static_cast<int32_t>(v_.pick(1001)) : 20;
        clock_ = wrapped(int64_t{clock_} + step);
        s.time = clock_;
    }
    s.speed = v_.real();
    // Each reading now and then, the others as the last frame reported them.
    float* readings[] = {&s.bc_pressure, &s.mr_pressure,  &s.er_pressure,
                         &s.bp_pressure, &s.sap_pressure, &s.current};
    for (float* reading : readings) {
        if (v_.pick(4) == 0) *reading = v_.real();
    }
    if (v_.pick(2) == 0) s.location = static_cast<double>(v_.real());
    state_ = s;
    call c = call::with(entry::Elapse, s);
    if (null_arrays_ && v_.pick(null_arrays_one_in) == 0) {
        constexpr std::array<uint8_t, 3> nulls = {call::null_panel, call::null_sound,
                                                  call::null_panel | call::null_sound};
        c.flags = nulls[v_.pick(nulls.size())];
    }
    return c;
}

call random_sequence::next() {
    const std::size_t index = v_.pick(entry_count + 4);
    if (index >= entry_count) return frame();
    const auto e = static_cast<entry>(index);
    switch (e) {
    case entry::SetVehicleSpec: {
        const VehicleSpec spec{v_.notch(), v_.notch(), v_.notch(), v_.notch(), v_.notch()};
        v_.told(spec);
        return call::with(e, spec);
    }
    case entry::SetBeaconData: {
        const BeaconData beacon{v_.integer(), v_.integer(), v_.real(), v_.integer()};
        v_.saw(beacon.type);
        v_.saw(beacon.optional);
        return call::with(e, beacon);
    }
    case entry::SetPower:
    case entry::SetBrake:
    case entry::SetReverser: {
        const int32_t n = v_.notch();
        v_.saw(n);
        return call::with(e, n);
    }
    case entry::Initialize:
    case entry::KeyDown:
    case entry::KeyUp:
    case entry::HornBlow:
    case entry::SetSignal: {
        const int32_t n = v_.integer();
        v_.saw(n);
        return call::with(e, n);
    }
    case entry::Dispose:
        // Often enough to matter, not so often that nothing lives long.
        return v_.pick(8) == 0 ? call::of(e) : call::of(entry::GetPluginVersion);
    case entry::Elapse:
        return frame();
    case entry::Load:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        break;
    }
    return call::of(e);
}

void random_sequence::returned(const call& c, const Handles& h) {
    if (c.what != entry::Elapse) return;
    v_.saw(h.brake);
    v_.saw(h.power);
    v_.saw(h.reverser);
    v_.saw(h.const_speed);
}

void random_sequence::continue_after(std::span<const call> made) {
    for (const call& c : made) {
        if (c.what == entry::SetVehicleSpec) v_.told(c.get<VehicleSpec>());
        if (c.what == entry::Elapse) {
            state_ = c.get<VehicleState>();
            clock_ = state_.time;
        }
    }
}

void make_random_calls(session& s, uint64_t calls) {
    random_sequence sequence(s.job().seed);
    // A frame in 16 without the panel, one in 16 without the sound array (both in one of 32), as a
    // host may give none: drawn apart from the sequence, which fuzz draws too.
    std::minstd_rand absent(static_cast<uint32_t>(s.job().seed ^ (s.job().seed >> 32)) | 1u);
    s.expect_calls(calls);
    s.prefault_trace(calls + 1);
    Handles out{};
    for (uint64_t i = 0; i < calls; ++i) {
        call c = sequence.next();
        if (c.what == entry::Elapse) {
            constexpr uint8_t none[4] = {call::null_panel, call::null_sound,
                                         call::null_panel | call::null_sound, 0};
            c.flags |= none[std::min<uint32_t>(absent() % 32, 3)];
        }
        s.perform(c, &out);
        sequence.returned(c, out);
    }
    s.Dispose();
}

} // namespace simhost
