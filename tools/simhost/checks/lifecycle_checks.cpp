// The checks of the module's lifecycle and of its arrays: any first call, Dispose anywhere, many
// Load/Dispose cycles, writes outside the arrays, a null panel or sound array.
#include "tools/simhost/checks/runs.hpp"

#include "tools/simhost/checks/driving.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>

namespace simhost::check_runs {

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

verdict check_first_call(session& s, entry first) {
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
    s.expect_calls(entry_count * entry_count * 4 + 1);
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
    s.expect_calls(uint64_t{2000} * 8);
    for (int i = 0; i < 2000; ++i) {
        s.Load();
        s.SetVehicleSpec(ordinary_spec);
        s.Initialize(i & 1);
        s.KeyDown(i % 16);
        s.frame(static_cast<float>(i));
        s.KeyUp(i % 16);
        s.frame();
        s.Dispose();
    }
    return verdict::pass();
}

// Legal and extreme values, mixed: the host may send any int32.

namespace {

void bounds_drive(session& s) {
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
    for (int32_t type = 0; type < 4; ++type) {
        s.SetBeaconData({type, type, 0.0f, type});
        s.frame();
    }
    s.Dispose();
    s.frame();
    s.Dispose();
}

} // namespace

std::string elements_used(const host_arrays::use (&panel)[2], const host_arrays::use (&sound)[2]) {
    const auto one = [](const char* name, const host_arrays::use(&u)[2]) {
        const int64_t highest = std::max(u[0].highest, u[1].highest);
        if (highest < 0) return std::string(name) + " none";
        const char* how = u[0].highest == highest && u[1].highest == highest ? "read and written"
                          : u[0].highest == highest                          ? "read"
                                                                             : "written";
        return std::string(name) + "[" + std::to_string(highest) + "] (" + how + ")";
    };
    return "the highest elements Elapse uses: " + one("panel", panel) + ", " + one("sound", sound);
}

// The drive against the guard after each array; again with every access of Elapse's traced,
// where the processor can step, for what the guard cannot see (a read of the cells before the
// array) and for the highest elements it uses; then against the guard before each array. Traced
// after a plain drive: a module's own crash handler may end a traced run early.
verdict check_panel_bounds(session& s) {
    s.expect_calls(uint64_t{3} * 267);
    host_arrays& arrays = s.arrays();
    bounds_drive(s);
    arrays.trace(true);
    bounds_drive(s);
    const bool traced = arrays.tracing();
    arrays.trace(false);
    const host_arrays::use panel[2] = {arrays.used(channel::array_id::panel, false),
                                       arrays.used(channel::array_id::panel, true)};
    const host_arrays::use sound[2] = {arrays.used(channel::array_id::sound, false),
                                       arrays.used(channel::array_id::sound, true)};
    if (!arrays.place(true)) return verdict::fail("simhost: " + arrays.error());
    bounds_drive(s);
    return verdict::pass(traced ? elements_used(panel, sound) : std::string());
}

// Ordinary driving, as a driver and a line give it: handles moved within the spec's ranges, keys
// 0 to 15 pressed and released, beacons passed, a speed that changes smoothly; a frame every 20 ms.

namespace {

// Ordinary frames and events with one array passed as null, as a host may give none.
verdict null_array_drive(session& s, uint8_t null_array) {
    start_driving(s);
    s.SetBrake(8);
    press_every_key(s, 10.0f, null_array);
    s.Dispose();
    s.frame(0.0f, null_array);
    s.Dispose();
    return verdict::pass();
}

} // namespace

verdict check_null_panel(session& s) {
    return null_array_drive(s, call::null_panel);
}

verdict check_null_sound(session& s) {
    return null_array_drive(s, call::null_sound);
}

} // namespace simhost::check_runs
