// The checks, as a supervised child runs them: one table of rows, each a function of one
// signature that drives the module through the session and returns its verdict.
#include "tools/simhost/check.hpp"

#include "tools/simhost/message.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <random>

namespace simhost {

namespace {

verdict check_exports(session&) {
    // Reaching this line means the child loaded the module and resolved every name itself.
    return verdict::pass();
}

verdict check_version(session& s) {
    const int32_t version = s.GetPluginVersion();
    if (version == ATS_INTERFACE_VERSION) return verdict::pass();
    return verdict::fail("GetPluginVersion returned " + hex32(static_cast<uint32_t>(version)) +
                         ", expected " + hex32(ATS_INTERFACE_VERSION));
}

template <entry first> verdict check_first_call(session& s) {
    s.perform(ordinary_call(first));
    s.frame();
    s.Dispose();
    return verdict::pass();
}

verdict check_dispose_twice(session& s) {
    s.Load();
    s.frame();
    s.Dispose();
    s.Dispose();
    s.frame();
    s.Dispose();
    s.Dispose();
    return verdict::pass();
}

verdict check_dispose_between(session& s) {
    for (std::size_t a = 0; a < entry_count; ++a) {
        for (std::size_t b = 0; b < entry_count; ++b) {
            s.perform(ordinary_call(static_cast<entry>(a)));
            s.Dispose();
            s.perform(ordinary_call(static_cast<entry>(b)));
            s.frame();
        }
    }
    s.Dispose();
    return verdict::pass();
}

verdict check_load_dispose_cycles(session& s) {
    for (int i = 0; i < 2000; ++i) {
        s.Load();
        s.SetVehicleSpec(ordinary_spec);
        s.Initialize(i & 1);
        s.KeyDown(4);
        s.frame(static_cast<float>(i));
        s.KeyUp(4);
        s.frame();
        s.Dispose();
    }
    return verdict::pass();
}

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

// One random call: every entry point, with any arguments; frames are the common case.
call random_call(value_source& v, int32_t& clock) {
    const std::size_t index = v.pick(entry_count + 4);
    if (index >= entry_count) {
        VehicleState state{};
        state.location = static_cast<double>(v.real());
        state.speed = v.real();
        state.time = v.pick(16) == 0 ? v.integer() : clock += 20;
        state.bc_pressure = v.real();
        return call::with(entry::Elapse, state);
    }
    const auto e = static_cast<entry>(index);
    switch (e) {
    case entry::SetVehicleSpec:
        return call::with(
            e, VehicleSpec{v.integer(), v.integer(), v.integer(), v.integer(), v.integer()});
    case entry::SetBeaconData:
        return call::with(e, BeaconData{v.integer(), v.integer(), v.real(), v.integer()});
    case entry::Initialize:
    case entry::SetPower:
    case entry::SetBrake:
    case entry::SetReverser:
    case entry::KeyDown:
    case entry::KeyUp:
    case entry::HornBlow:
    case entry::SetSignal:
        return call::with(e, v.integer());
    case entry::Dispose:
        // Often enough to matter, not so often that nothing lives long.
        return v.pick(8) == 0 ? call::of(e) : call::of(entry::GetPluginVersion);
    case entry::Elapse:
    case entry::Load:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        break;
    }
    return ordinary_call(e);
}

verdict check_random(session& s) {
    value_source v(s.job().seed);
    int32_t clock = 0;
    for (uint64_t i = 0; i < s.job().random_calls; ++i)
        s.perform(random_call(v, clock));
    s.Dispose();
    return verdict::pass(counted(s.job().random_calls, "call") + ", seed " +
                         std::to_string(s.job().seed));
}

verdict check_panel_bounds(session& s) {
    s.Load();
    s.SetVehicleSpec(ordinary_spec);
    s.SetReverser(1);
    s.SetBrake(8);
    for (int32_t key = 0; key < 64; ++key) {
        s.KeyDown(key);
        s.frame(30.0f);
        s.KeyUp(key);
        s.frame(-30.0f);
    }
    s.SetBeaconData({99, 0, 0.0f, 1});
    s.frame();
    s.SetBeaconData({99, 0, 0.0f, 0});
    s.frame();
    s.Dispose();
    s.frame();
    s.Dispose();
    return verdict::pass();
}

constexpr check table[] = {
    {"exports", "the module loads and all sixteen entry points resolve by name", 1, check_exports,
     check::kind::gate},
    {"version", "GetPluginVersion returns 0x00020000", 1, check_version},
#define SIMHOST_FIRST_CALL_ROW(result, name, parameters)                                           \
    {"first-call:" #name, #name " as the very first call, then a frame and Dispose", 1,            \
     check_first_call<entry::name>},
    ATS_ENTRY_POINTS(SIMHOST_FIRST_CALL_ROW)
#undef SIMHOST_FIRST_CALL_ROW
        {"dispose-twice", "Dispose twice in a row, before and after frames", 1,
         check_dispose_twice},
    {"dispose-between", "Dispose between every ordered pair of entry points", 2,
     check_dispose_between},
    {"load-dispose-cycles", "2,000 Load/Dispose cycles with a spec, keys and frames", 2,
     check_load_dispose_cycles},
    {"random", "a long seeded random sequence of calls with legal and extreme arguments", 2,
     check_random, check::kind::seeded},
    {"panel-bounds", "Elapse writes nothing outside the panel and sound arrays it is given", 2,
     check_panel_bounds},
};

} // namespace

std::span<const check> checks() {
    return table;
}

const check* find_check(std::string_view name) {
    for (const check& c : table) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::string check_list() {
    std::size_t width = 0;
    for (const check& c : table)
        width = std::max(width, c.name.size());
    std::string out;
    for (const check& c : table) {
        out += std::string(c.name) + std::string(width + 2 - c.name.size(), ' ') + "level " +
               std::to_string(c.level) + "  " + std::string(c.description) + "\n";
    }
    return out;
}

} // namespace simhost
