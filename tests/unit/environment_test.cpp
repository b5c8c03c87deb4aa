/*
 * Exercises the environment's pair of snapshots, current and previous, without going through the
 * plug-in's exports. Setters and intake write to current, roll_over copies it to previous at the
 * end of a frame, and clear_run resets part of both. The one exception is the clock, which the
 * first intake also puts into previous. Each test builds its own environment, so no state passes
 * between them.
 */
#include "ats/environment.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iterator>

namespace {

// Gives several fields non-zero values so that a copied field can be told from a zero-filled one;
// the pressures not set here stay 0.
VehicleState state_at(int32_t time, float speed) {
    VehicleState s{};
    s.location = 1234.5;
    s.speed = speed;
    s.time = time;
    s.bc_pressure = 1.0f;
    s.current = 2.0f;
    return s;
}

TEST(Environment, IsZeroFilledWhenCreated) {
    ats::environment env;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&env.current);
    EXPECT_EQ(env.current.keys, 0u);
    EXPECT_EQ(env.current.spec.ats_notch, 0);
    EXPECT_FALSE(env.previous.doors_closed);
    EXPECT_EQ(env.module_directory[0], '\0');
    EXPECT_EQ(bytes[offsetof(ats::snapshot, signal)], 0);
}

// The comparison the other tests rely on sees a change in any one field, the host's records
// included.
TEST(Environment, SnapshotsDifferInAnyField) {
    using change = void (*)(ats::snapshot&);
    // Each entry changes one field of a zero-filled snapshot. A field added to the snapshot needs
    // an entry here, or a comparison that ignores it would still pass.
    const change changes[] = {
        [](ats::snapshot& s) { s.spec.brake_notches = 1; },
        [](ats::snapshot& s) { s.spec.power_notches = 1; },
        [](ats::snapshot& s) { s.spec.ats_notch = 1; },
        [](ats::snapshot& s) { s.spec.b67_notch = 1; },
        [](ats::snapshot& s) { s.spec.cars = 1; },
        [](ats::snapshot& s) { s.emergency_notch = 1; },
        [](ats::snapshot& s) { s.max_service_notch = 1; },
        [](ats::snapshot& s) { s.state.location = 1; },
        [](ats::snapshot& s) { s.state.speed = 1; },
        [](ats::snapshot& s) { s.state.time = 1; },
        [](ats::snapshot& s) { s.state.bc_pressure = 1; },
        [](ats::snapshot& s) { s.state.mr_pressure = 1; },
        [](ats::snapshot& s) { s.state.er_pressure = 1; },
        [](ats::snapshot& s) { s.state.bp_pressure = 1; },
        [](ats::snapshot& s) { s.state.sap_pressure = 1; },
        [](ats::snapshot& s) { s.state.current = 1; },
        [](ats::snapshot& s) { s.brake = 1; },
        [](ats::snapshot& s) { s.power = 1; },
        [](ats::snapshot& s) { s.reverser = 1; },
        [](ats::snapshot& s) { s.const_speed = 1; },
        [](ats::snapshot& s) { s.doors_closed = true; },
        [](ats::snapshot& s) { s.abs_speed = 1; },
        [](ats::snapshot& s) { s.keys = 1; },
        [](ats::snapshot& s) { s.signal = 1; },
    };
    // Both snapshots are rebuilt for each entry, so an earlier change cannot hide that a later one
    // went unseen.
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const ats::snapshot before{};
        ats::snapshot after{};
        changes[i](after);
        EXPECT_NE(after, before) << "change " << i << " went unseen";
        EXPECT_EQ(after, after);
    }
}

TEST(Environment, SpecDerivesTheNotches) {
    struct Case {
        int32_t brake_notches, max_service, emergency;
    };
    // The emergency notch is one above the brake notches: 8 gives 9, and -1 gives 0. At INT32_MAX
    // the sum must wrap to INT32_MIN, so the addition cannot be a plain signed one, whose overflow
    // is undefined.
    const Case cases[] = {{8, 8, 9},
                          {0, 0, 1},
                          {-1, -1, 0},
                          {INT32_MAX, INT32_MAX, INT32_MIN},
                          {INT32_MIN, INT32_MIN, INT32_MIN + 1}};
    for (const Case& c : cases) {
        ats::environment env;
        env.set_spec({c.brake_notches, 5, 2, 7, 10});
        EXPECT_EQ(env.current.max_service_notch, c.max_service) << c.brake_notches;
        EXPECT_EQ(env.current.emergency_notch, c.emergency) << c.brake_notches;
        EXPECT_EQ(env.current.spec.cars, 10);
        // A spec reaches previous only with the next roll_over.
        EXPECT_EQ(env.previous.spec.ats_notch, 0) << "the spec went straight into previous";
    }
}

TEST(Environment, KeyCodesAliasTheirLowFiveBits) {
    struct Case {
        int32_t code;
        uint32_t bit;
    };
    // Only code & 31 picks the bit: 36 is 32 + 4 and lands on bit 4, and -28 also ends in 00100,
    // so it does too. INT32_MIN has its low five bits clear and gives bit 0; -1 and INT32_MAX have
    // them all set and give bit 31. Shifting by the raw code would be undefined outside 0 to 31.
    const Case cases[] = {{4, 1u << 4},   {36, 1u << 4},  {0, 1u},         {31, 1u << 31},
                          {-1, 1u << 31}, {-28, 1u << 4}, {INT32_MIN, 1u}, {INT32_MAX, 1u << 31}};
    for (const Case& c : cases) {
        ats::environment env;
        env.key_down(c.code);
        EXPECT_EQ(env.current.keys, c.bit) << c.code;
        env.key_up(c.code);
        EXPECT_EQ(env.current.keys, 0u) << c.code;
    }
}

// Releasing a key that is not down must neither set its bit, as a toggle would, nor disturb
// another held key.
TEST(Environment, KeyUpWithoutKeyDownLeavesTheBitClear) {
    ats::environment env;
    env.key_down(3);
    env.key_up(4);
    EXPECT_EQ(env.current.keys, 1u << 3);
}

TEST(Environment, IntakeCopiesTheStateAndTheAbsoluteSpeed) {
    ats::environment env;
    env.intake(state_at(100, -12.5f));
    EXPECT_EQ(env.current.abs_speed, 12.5f);
    // The signed speed is kept beside the absolute one, so the direction of travel is not lost.
    EXPECT_EQ(env.current.state.speed, -12.5f);
    EXPECT_EQ(env.current.state.location, 1234.5);
    EXPECT_EQ(env.current.state.current, 2.0f);

    env.intake(state_at(100, -std::numeric_limits<float>::infinity()));
    EXPECT_EQ(env.current.abs_speed, std::numeric_limits<float>::infinity());
    // NaN compares unequal to itself, so the result is tested with isnan. The sign must be cleared
    // as well, which a "negate if below zero" test would not do, since NaN is not below zero.
    env.intake(state_at(100, -std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(env.current.abs_speed));
    EXPECT_FALSE(std::signbit(env.current.abs_speed));
}

// Without this rule the first frame at 500 would seem to follow one at 0, and a time difference
// between the snapshots would come out as 500 instead of 0.
TEST(Environment, FirstFrameShowsTheSameClockInBothSnapshots) {
    ats::environment env;
    env.intake(state_at(500, 0));
    EXPECT_EQ(env.previous.state.time, 500);
    env.roll_over();
    EXPECT_EQ(env.previous, env.current);
    // Later frames leave the previous clock alone until the roll-over.
    env.intake(state_at(520, 0));
    // The second frame now shows 20 ms of elapsed time, 520 - 500.
    EXPECT_EQ(env.previous.state.time, 500);
    EXPECT_EQ(env.current.state.time, 520);
}

// Fields from every source, the spec, direct writes, a key and intake, are given non-zero values
// first, so one that roll_over missed would still show its zero in previous.
TEST(Environment, RollOverCopiesTheWholeSnapshot) {
    ats::environment env;
    env.set_spec({8, 5, 2, 7, 10});
    env.current.power = 3;
    env.current.brake = 4;
    env.current.reverser = -1;
    env.current.doors_closed = true;
    env.current.signal = 6;
    env.key_down(4);
    env.intake(state_at(40, 3.0f));
    env.roll_over();
    EXPECT_EQ(env.previous.spec.ats_notch, 2);
    EXPECT_EQ(env.previous.emergency_notch, 9);
    EXPECT_EQ(env.previous.power, 3);
    EXPECT_EQ(env.previous.brake, 4);
    EXPECT_EQ(env.previous.reverser, -1);
    EXPECT_TRUE(env.previous.doors_closed);
    EXPECT_EQ(env.previous.signal, 6);
    EXPECT_EQ(env.previous.keys, 1u << 4);
    EXPECT_EQ(env.previous.abs_speed, 3.0f);
    EXPECT_EQ(env.previous.state.time, 40);
}

// The spec, the handle positions, the signal and the held keys outlast a new run; the vehicle
// state, the doors and the absolute speed start again from zero.
TEST(Environment, ClearRunResetsStateDoorsAndSpeedOnly) {
    ats::environment env;
    env.set_spec({8, 5, 2, 7, 10});
    env.current.power = 3;
    env.current.doors_closed = true;
    env.current.signal = 6;
    env.key_down(4);
    env.intake(state_at(40, -3.0f));
    // Fills previous too; otherwise its zero checks below would pass even if clear_run touched
    // current alone.
    env.roll_over();
    env.clear_run();
    for (const ats::snapshot* s : {&env.current, &env.previous}) {
        EXPECT_EQ(s->state.time, 0);
        EXPECT_EQ(s->state.location, 0.0);
        EXPECT_EQ(s->state.speed, 0.0f);
        EXPECT_FALSE(s->doors_closed);
        EXPECT_EQ(s->abs_speed, 0.0f);
        EXPECT_EQ(s->spec.ats_notch, 2);
        EXPECT_EQ(s->emergency_notch, 9);
        EXPECT_EQ(s->power, 3);
        EXPECT_EQ(s->signal, 6);
        EXPECT_EQ(s->keys, 1u << 4) << "a held key must survive so that it makes no edge";
    }
    // The clock rule applies again on the next frame.
    env.intake(state_at(70, 0));
    // clear_run put both clocks back to 0, so this intake counts as a first frame and sets
    // previous to 70 as well.
    EXPECT_EQ(env.previous.state.time, 70);
}

} // namespace
