// Turns the input into a sequence of calls of the sixteen exports, with arguments over the whole
// range, and compares every Elapse with the reference model.
#include "interface/host_records.hpp"
#include "reference_model.hpp"
#include "tests/fresh_module.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Fills both arrays before each Elapse, so an element that differs afterwards was written by the
// call.
constexpr int32_t untouched = 0x2b2b2b2b;

// Aborting is what makes libFuzzer report the input as a crash and keep it. `call` counts from 1
// within one input.
[[noreturn]] void mismatch(const char* what, long call, long got, long wanted) {
    std::fprintf(stderr, "call %ld: %s is %ld, expected %ld\n", call, what, got, wanted);
    std::abort();
}

// Mostly small values near the rule's boundaries, the extremes, and anything at all.
int32_t any_int(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange<int32_t>(-2, 10);
    case 1:
        // 4, 36 and -28 share one key bit, since codes are reduced modulo 32 as unsigned: 36 - 32
        // = 4, and -28 becomes 4294967268, which also leaves 4. 99 is the beacon type that the
        // rule reacts to.
        return in.PickValueInArray<int32_t>({std::numeric_limits<int32_t>::min(), -1, 0, 4, 36, -28,
                                             99, std::numeric_limits<int32_t>::max()});
    default:
        return in.ConsumeIntegral<int32_t>();
    }
}

// ConsumeFloatingPoint yields finite values only, so NaN and the infinities have to come from the
// explicit list.
float any_float(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return in.PickValueInArray<float>(
            {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity(), -0.0f, std::numeric_limits<float>::max()});
    case 1:
        return in.ConsumeFloatingPoint<float>();
    default:
        return static_cast<float>(in.ConsumeIntegralInRange<int>(-300, 300));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from a freshly loaded module, so a failing input reproduces when run
    // alone.
    make_fresh(&Dispose, &SetBeaconData);
    // The default fields (no environment, no vehicle, mode and request false) match the state
    // make_fresh leaves, so both sides start equal.
    reference_model model;

    FuzzedDataProvider in(data, size);
    std::array<int32_t, 64> panel{};
    std::array<int32_t, 64> sound{};
    long call = 0;
    // Each pass takes at least one byte for the selector, so the loop ends. If the data runs out
    // inside a call, the provider returns range minimums: any_int then gives -2 and any_float NaN.
    while (in.remaining_bytes() > 0) {
        ++call;
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            Load(), model.load();
            break;
        case 1:
            Dispose(), model.dispose();
            break;
        case 2:
            if (GetPluginVersion() != 0x00020000)
                mismatch("the version", call, GetPluginVersion(), 0x20000);
            break;
        case 3: {
            // Braces evaluate left to right, so the fields take their input in a fixed order. Only
            // ats_notch reaches the model; a module whose handles depended on another field would
            // mismatch.
            const VehicleSpec spec{any_int(in), any_int(in), any_int(in), any_int(in), any_int(in)};
            SetVehicleSpec(spec);
            model.spec(spec.ats_notch);
            break;
        }
        case 4:
            // The model takes no brake mode, so the value passed must not affect later frames.
            Initialize(any_int(in)), model.initialize();
            break;
        case 5: {
            const int32_t n = any_int(in);
            SetPower(n), model.set_power(n);
            break;
        }
        case 6: {
            const int32_t n = any_int(in);
            SetBrake(n), model.set_brake(n);
            break;
        }
        case 7: {
            const int32_t n = any_int(in);
            SetReverser(n), model.set_reverser(n);
            break;
        }
        case 8: {
            const int32_t code = any_int(in);
            KeyDown(code), model.key_down(code);
            break;
        }
        case 9: {
            const int32_t code = any_int(in);
            KeyUp(code), model.key_up(code);
            break;
        }
        case 10:
            HornBlow(any_int(in)), model.horn();
            break;
        case 11:
            // The comma binds more loosely than ?:, so model.doors() runs after either door call.
            in.ConsumeBool() ? DoorOpen() : DoorClose(), model.doors();
            break;
        case 12:
            SetSignal(any_int(in)), model.signal();
            break;
        case 13: {
            // At least half of the beacons get type 99, as a random type would rarely hit it.
            const BeaconData beacon{in.ConsumeBool() ? 99 : any_int(in), any_int(in), any_float(in),
                                    any_int(in)};
            SetBeaconData(beacon);
            model.beacon(beacon.type, beacon.optional);
            break;
        }
        // Selectors 14 and 15 both land here, giving Elapse twice the share of any other call.
        default: {
            VehicleState state{};
            state.location = static_cast<double>(any_float(in));
            state.speed = any_float(in);
            state.time = any_int(in);
            state.bc_pressure = any_float(in);
            // Refilled every frame, element 22 included: the module must write that element each
            // time, even when its value has not changed.
            panel.fill(untouched);
            sound.fill(untouched);
            const Handles got = Elapse(state, panel.data(), sound.data());
            const reference_model::frame_result want = model.frame();
            if (got.brake != want.brake) mismatch("brake", call, got.brake, want.brake);
            if (got.power != want.power) mismatch("power", call, got.power, want.power);
            if (got.reverser != want.reverser)
                mismatch("reverser", call, got.reverser, want.reverser);
            if (got.const_speed != 0) mismatch("const_speed", call, got.const_speed, 0);
            if (panel[22] != want.panel22)
                mismatch("panel element 22", call, panel[22], want.panel22);
            for (std::size_t i = 0; i < panel.size(); ++i) {
                if (i != 22 && panel[i] != untouched)
                    mismatch("an untouched panel element", call, panel[i], untouched);
                if (sound[i] != untouched) mismatch("a sound element", call, sound[i], untouched);
            }
            // Invariants that hold whatever the mode: power and brake are the driver's, the
            // reverser is the driver's or neutral.
            if (got.power != model.power || got.brake != model.brake)
                mismatch("a driver's notch", call, got.power, model.power);
            // Checked without regard to the mode, against the position last set in the model.
            if (got.reverser != 0 && got.reverser != model.reverser)
                mismatch("the reverser", call, got.reverser, model.reverser);
            break;
        }
        }
    }
    // Objects the module still holds stay alive until make_fresh disposes of them for the next
    // input.
    return 0;
}
