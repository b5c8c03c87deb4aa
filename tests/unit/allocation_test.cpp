// The plug-in when memory runs out, and what it allocates per frame. The exports are linked in
// directly so that this binary's operator new serves them.
#include "ats/environment.hpp"
#include "ats/vehicle.hpp"
#include "counting_allocator.hpp"
#include "interface/host_records.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

void fresh() {
    Dispose();
    ats::cutout_on = false;
    ats::track_request = false;
}

std::array<int32_t, 32> panel{};

Handles frame(int32_t time = 20) noexcept {
    VehicleState state{};
    state.time = time;
    return Elapse(state, panel.data(), nullptr);
}

// Each creation path, run with every allocation on it failing in turn. `allocations` is how many
// the path makes at least: the environment, the vehicle and the eight entries setup adds.
struct creation {
    const char* name;
    void (*call)();
    bool needs_vehicle;
    long allocations;
};

// What the Elapse path returned, checked once the failure is disarmed: the checks themselves may
// allocate.
std::optional<Handles> returned;

void beacon_98() {
    SetBeaconData({98, 0, 0.0f, 0});
}

const creation creations[] = {
    {"Load", [] { Load(); }, true, 10},
    {"Initialize", [] { Initialize(0); }, true, 10},
    {"Elapse", [] { returned = frame(); }, true, 10},
    {"HornBlow", [] { HornBlow(0); }, true, 9},
    {"SetSignal", [] { SetSignal(2); }, true, 10},
    {"SetBeaconData", beacon_98, true, 9},
    {"SetPower", [] { SetPower(0); }, false, 1},
    {"KeyDown", [] { KeyDown(4); }, false, 1},
};

// The injector itself: a transient failure fails one allocation, a persistent one every allocation
// from the nth on.
TEST(CountingAllocator, FailsOnceOrFromThenOn) {
    using counting_allocator::failure_mode;
    struct Case {
        const char* name;
        failure_mode mode;
        long n;
        std::array<bool, 4> fails;
    };
    const Case cases[] = {
        {"transient, the next", failure_mode::transient, 0, {true, false, false, false}},
        {"transient, the third", failure_mode::transient, 2, {false, false, true, false}},
        {"persistent, the next", failure_mode::persistent, 0, {true, true, true, true}},
        {"persistent, the third", failure_mode::persistent, 2, {false, false, true, true}},
        {"disarmed", failure_mode::persistent, -1, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        std::array<bool, 4> failed{};
        counting_allocator::fail_nth(c.n, c.mode);
        for (bool& f : failed) {
            try {
                ::operator delete(::operator new(16));
            } catch (const std::bad_alloc&) {
                f = true;
            }
        }
        const bool fired = counting_allocator::failure_fired();
        counting_allocator::fail_nth(-1);
        EXPECT_EQ(failed, c.fails) << c.name;
        EXPECT_EQ(fired, c.n >= 0) << c.name;
    }
}

// Runs the path with allocation n failing, once or from then on; then, with memory back, checks
// what is left. False when no allocation failed: n is past the path's last one.
bool run_with_failure(const creation& c, long n, counting_allocator::failure_mode mode) {
    fresh();
    returned.reset();
    const std::ptrdiff_t live_before = counting_allocator::live_blocks();
    counting_allocator::fail_nth(n, mode);
    c.call(); // a throw here would end the process: the exports are noexcept
    const bool fired = counting_allocator::failure_fired();
    counting_allocator::fail_nth(-1);

    if (fired) {
        // A half-built object is never published; the next call tries again.
        EXPECT_EQ(ats::vehicle_instance, nullptr);
        if (!c.needs_vehicle) {
            EXPECT_EQ(ats::environment_instance, nullptr);
        }
        // What Elapse returns when its objects could not be created: never a released brake or
        // power.
        if (returned) {
            EXPECT_EQ(returned->power, 0);
            EXPECT_EQ(returned->reverser, 0);
            EXPECT_GT(returned->brake, 0);
            EXPECT_EQ(returned->const_speed, 0);
        }
    } else if (c.needs_vehicle) {
        EXPECT_NE(ats::vehicle_instance, nullptr);
    }

    // Memory is back: the next calls build what is missing and work.
    SetVehicleSpec({8, 5, 4, 8, 4});
    SetBrake(5);
    SetReverser(1);
    KeyDown(4);
    const Handles h = frame(40);
    EXPECT_EQ(h.brake, 5);
    EXPECT_EQ(h.reverser, 0);
    EXPECT_NE(ats::vehicle_instance, nullptr);
    fresh();
    EXPECT_EQ(counting_allocator::live_blocks(), live_before) << "leaked";
    if (!fired) {
        EXPECT_GE(n, c.allocations) << "fewer allocations failed than the path makes";
    }
    return fired;
}

// Every allocation on every path fails in turn, once (transient) and from then on (persistent):
// a path that catches a failure and carries on meets the persistent kind again at its next
// allocation.
TEST(AllocationFailure, EveryAllocationOnEveryCreationPathFailsSafely) {
    using counting_allocator::failure_mode;
    const std::pair<failure_mode, const char*> modes[] = {{failure_mode::transient, "transient"},
                                                          {failure_mode::persistent, "persistent"}};
    for (const auto& [mode, mode_name] : modes) {
        for (const creation& c : creations) {
            for (long n = 0;; ++n) {
                SCOPED_TRACE(std::string(c.name) + ", " + mode_name + " failure from allocation " +
                             std::to_string(n));
                if (!run_with_failure(c, n, mode)) break;
            }
        }
    }
}

TEST(AllocationFailure, ElapseFailsSafeWhenNothingCanBeCreated) {
    struct Case {
        const char* name;
        int32_t brake_notches;
        int32_t expected_brake;
    };
    const Case cases[] = {
        {"emergency notch", 8, 9},
        {"at the int32 limit", INT32_MAX, INT32_MAX},
        {"zero brake notches", 0, 1},
        {"one brake notch", 1, 2},
        {"minus one brake notch", -1, 1},
        {"minus five brake notches", -5, 1},
        {"the most negative int32", INT32_MIN, 1},
    };
    for (const Case& c : cases) {
        fresh();
        SetVehicleSpec({c.brake_notches, 5, 4, 8, 4});
        SetPower(3);
        SetReverser(1);
        Dispose(); // the spec's environment is gone; the fail-safe notch is not
        for (long n = 0; n < 3; ++n) {
            counting_allocator::fail_nth(0);
            panel.fill(-1);
            const Handles h = frame();
            const bool fired = counting_allocator::failure_fired();
            counting_allocator::fail_nth(-1);
            if (!fired) break;
            EXPECT_EQ(h.power, 0) << c.name << ": power applied";
            EXPECT_EQ(h.brake, c.expected_brake) << c.name << ": brake released";
            EXPECT_EQ(h.reverser, 0) << c.name;
            EXPECT_EQ(h.const_speed, 0) << c.name;
            EXPECT_EQ(panel[22], -1) << c.name;
            EXPECT_EQ(ats::environment_instance, nullptr);
        }
    }
    fresh();
}

TEST(AllocationFailure, ElapseKeepsTheDriversBrakeWhereItIsMore) {
    fresh();
    SetVehicleSpec({8, 5, 4, 8, 4}); // emergency notch 9
    SetBrake(12);                    // an out-of-range notch is stored as it is
    SetPower(3);
    counting_allocator::fail_nth(0); // the vehicle
    const Handles h = frame();
    ASSERT_TRUE(counting_allocator::failure_fired());
    counting_allocator::fail_nth(-1);
    EXPECT_EQ(h.brake, 12);
    EXPECT_EQ(h.power, 0);
    SetBrake(2);
    counting_allocator::fail_nth(0);
    EXPECT_EQ(frame().brake, 9);
    counting_allocator::fail_nth(-1);
    fresh();
}

TEST(AllocationFailure, ABeaconActsEvenWhenTheVehicleCannotBeCreated) {
    fresh();
    counting_allocator::fail_nth(0);
    SetBeaconData({99, 0, 0.0f, 1});
    EXPECT_TRUE(counting_allocator::failure_fired());
    counting_allocator::fail_nth(-1);
    EXPECT_EQ(ats::vehicle_instance, nullptr);
    EXPECT_TRUE(ats::cutout_on);
    EXPECT_TRUE(ats::track_request);
    fresh();
}

TEST(Lifecycle, FirstCallsCreateOnlyWhatTheyNeed) {
    struct Case {
        const char* name;
        std::function<void()> call;
        bool environment, vehicle;
    };
    const Case cases[] = {
        {"GetPluginVersion", [] { EXPECT_EQ(GetPluginVersion(), 0x00020000); }, false, false},
        {"Dispose", [] { Dispose(); }, false, false},
        {"SetBeaconData",
         [] {
             SetBeaconData({99, 0, 0.0f, 0});
         },
         false, true},
        {"HornBlow", [] { HornBlow(1); }, false, true},
        {"SetPower", [] { SetPower(1); }, true, false},
        {"DoorOpen", [] { DoorOpen(); }, true, false},
        {"SetVehicleSpec", [] { SetVehicleSpec({}); }, true, false},
        {"SetSignal", [] { SetSignal(1); }, true, true},
        {"Initialize", [] { Initialize(1); }, true, true},
        {"Load", [] { Load(); }, true, true},
        {"Elapse", [] { frame(); }, true, true},
    };
    for (const Case& c : cases) {
        fresh();
        c.call();
        EXPECT_EQ(ats::environment_instance != nullptr, c.environment) << c.name;
        EXPECT_EQ(ats::vehicle_instance != nullptr, c.vehicle) << c.name;
    }
    fresh();
}

TEST(Lifecycle, ManyCyclesLeakNothing) {
    fresh();
    const std::ptrdiff_t live_before = counting_allocator::live_blocks();
    for (int i = 0; i < 1000; ++i) {
        Load();
        Initialize(i);
        KeyDown(4);
        frame(i + 1);
        if (i % 3 == 0) Dispose();
        Initialize(0);
        Dispose();
    }
    EXPECT_EQ(counting_allocator::live_blocks(), live_before);
}

// The per-frame path allocates nothing, whatever state the mode is in.
TEST(PerFrame, AllocatesNothing) {
    struct Case {
        const char* name;
        std::function<void()> set_up;
        std::function<void(int)> before_frame;
    };
    const auto nothing = [](int) {};
    const Case cases[] = {
        {"mode off", [] {}, nothing},
        {"mode on and neutralising", [] { KeyDown(4); }, nothing},
        {"a key edge on every frame", [] {}, [](int i) { i % 2 == 0 ? KeyDown(4) : KeyUp(4); }},
        {"a standing track request",
         [] {
             SetBeaconData({99, 0, 0.0f, 1});
         },
         nothing},
    };
    for (const Case& c : cases) {
        fresh();
        Load();
        SetVehicleSpec({8, 5, 4, 8, 4});
        SetBrake(6);
        SetReverser(1);
        c.set_up();
        frame(1);
        const std::size_t before = counting_allocator::allocations();
        for (int i = 0; i < 10000; ++i) {
            c.before_frame(i);
            frame(i + 2);
        }
        EXPECT_EQ(counting_allocator::allocations(), before) << c.name;
    }
    fresh();
}

} // namespace
