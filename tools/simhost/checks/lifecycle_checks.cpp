// The checks of the module's lifecycle and of its arrays: any first call, Dispose anywhere, many
// Load/Dispose cycles, writes outside the arrays, a null panel.
#include "tools/simhost/checks/runs.hpp"

#include "tools/simhost/checks/driving.hpp"
#include "tools/simhost/text/numbers.hpp"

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

// Ordinary driving, as a driver and a line give it: handles moved within the spec's ranges, key 4
// and other keys pressed and released, beacons passed, a speed that changes smoothly; a frame
// every 20 ms.

verdict check_null_panel(session& s) {
    start_driving(s);
    s.SetBrake(8);
    for (int32_t key : {4, 5, 4}) {
        s.KeyDown(key);
        s.frame(10.0f, true);
        s.KeyUp(key);
        s.frame(10.0f, true);
    }
    s.SetBeaconData({99, 0, 0.0f, 1});
    s.frame(0.0f, true);
    s.Dispose();
    s.frame(0.0f, true);
    s.Dispose();
    return verdict::pass();
}

} // namespace simhost::check_runs
