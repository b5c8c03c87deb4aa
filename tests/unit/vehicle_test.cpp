/*
 * Tests the cutout mode at three levels: the rules for the reverser and the key edge, the beacon
 * that sets or clears the mode, and whole frames of a vehicle. The Step tests put handles and keys
 * into env, call frame, and read the returned handles, the panel and the mode flag. The mode and
 * the track request are module-level variables that outlive a test, so a test that depends on them
 * sets them first.
 */
#include "ats/vehicle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace {

TEST(CutoutRule, NeutralisesOnlyWithTheModeOnNoPowerAndBrakeAtTheNotch) {
    struct Case {
        const char* name;
        bool mode;
        int32_t power, brake, ats_notch;
        bool neutral;
    };
    // Power counts as applied whenever it is not 0, and the brake neutralises from the notch
    // upwards. In the row of extremes an unsigned comparison would take INT32_MIN for the larger,
    // and a wrapping subtraction would give 1, so either would neutralise where the rule must not.
    const Case cases[] = {
        {"braking at the notch", true, 0, 2, 2, true},
        {"braking past the notch", true, 0, 8, 2, true},
        {"braking below the notch", true, 0, 1, 2, false},
        {"power applied", true, 1, 8, 2, false},
        {"negative power is power", true, -1, 8, 2, false},
        {"mode off", false, 0, 8, 2, false},
        {"no spec: notch 0, brakes released", true, 0, 0, 0, true},
        {"negative notch", true, 0, -5, -4, false},
        {"extremes compare as signed", true, 0, INT32_MIN, INT32_MAX, false},
        {"largest brake", true, 0, INT32_MAX, INT32_MIN, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ats::reverser_neutralised(c.mode, c.power, c.brake, c.ats_notch), c.neutral)
            << c.name;
    }
}

TEST(CutoutRule, KeyEdgeIsBitFourGoingDown) {
    struct Case {
        const char* name;
        uint32_t now, before;
        bool edge;
    };
    // An edge needs bit 4 set now and clear before; the last two rows show that the other bits
    // neither make an edge nor hide one.
    const Case cases[] = {
        {"pressed since the last frame", 1u << 4, 0, true},
        {"held", 1u << 4, 1u << 4, false},
        {"released", 0, 1u << 4, false},
        {"other keys only", ~(1u << 4), 0, false},
        {"pressed among others", ~0u, ~(1u << 4), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ats::cutout_key_edge(c.now, c.before), c.edge) << c.name;
}

// A vehicle and an environment with the module-level flags cleared; one frame at a time.
class Step : public testing::Test {
protected:
    void SetUp() override {
        // The Beacon test's last row leaves both flags true, so they must be cleared before each
        // Step test, whatever ran earlier.
        ats::cutout_on = false;
        ats::track_request = false;
        // The tests expect 0 or 1 where the step writes, so -7 marks an element it did not touch.
        panel.fill(-7);
    }

    Handles frame() {
        Handles out{-1, -1, -1, -1};
        v.elapse(env, out, panel.data());
        // Makes this frame's keys the earlier ones for the next frame, so that a held key is no
        // second edge.
        env.roll_over();
        return out;
    }

    void press() { env.key_down(ats::cutout_key); }
    void release() { env.key_up(ats::cutout_key); }

    ats::environment env;
    ats::vehicle v;
    std::array<int32_t, 64> panel{};
};

TEST_F(Step, PassesTheDriversHandlesThroughWithTheModeOff) {
    env.current.power = 3;
    env.current.brake = 0;
    env.current.reverser = 1;
    const Handles h = frame();
    EXPECT_EQ(h.brake, 0);
    EXPECT_EQ(h.power, 3);
    EXPECT_EQ(h.reverser, 1);
    EXPECT_EQ(h.const_speed, 0) << "reset's 2 reached the host";
    EXPECT_EQ(panel[22], 0);
    for (std::size_t i = 0; i < panel.size(); ++i) {
        if (i != 22) {
            EXPECT_EQ(panel[i], -7) << "panel element " << i << " written";
        }
    }
}

TEST_F(Step, KeyEdgesToggleTheModeAndThePanel) {
    env.set_spec({8, 5, 4, 6, 3});
    env.current.brake = 5;
    env.current.reverser = 1;
    press();
    EXPECT_EQ(frame().reverser, 0);
    EXPECT_TRUE(ats::cutout_on);
    EXPECT_EQ(panel[22], 1);
    EXPECT_EQ(frame().reverser, 0) << "a held key toggled again";
    EXPECT_EQ(panel[22], 1);
    // A frame must see the key up before the next press; otherwise it is down in two frames
    // running and there is no edge.
    release();
    frame();
    press();
    EXPECT_EQ(frame().reverser, 1);
    EXPECT_FALSE(ats::cutout_on);
    EXPECT_EQ(panel[22], 0);
}

TEST_F(Step, APressAndReleaseBetweenFramesIsNoEdge) {
    press();
    release();
    frame();
    EXPECT_FALSE(ats::cutout_on);
    EXPECT_EQ(panel[22], 0);
}

TEST_F(Step, TheStepNeverWritesTheEnvironment) {
    env.set_spec({8, 5, 4, 6, 3});
    env.current.brake = 5;
    press();
    const ats::snapshot before = env.current;
    Handles out{};
    // Called directly, since frame would also roll the environment over before the comparison.
    v.elapse(env, out, panel.data());
    EXPECT_EQ(env.current, before);
}

TEST_F(Step, AStandingTrackRequestHoldsTheModeOn) {
    env.current.reverser = 1;
    ats::apply_beacon({99, 0, 0.0f, 1});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frame().reverser, 0) << "frame " << i;
        EXPECT_TRUE(ats::cutout_on) << "frame " << i;
        EXPECT_EQ(panel[22], 1) << "frame " << i;
    }
    press(); // the request outranks the key
    // Were the key to toggle here, the mode would go off and the reverser would come back as 1.
    EXPECT_EQ(frame().reverser, 0);
    EXPECT_EQ(panel[22], 1);
    release();
    frame();

    ats::apply_beacon({99, 0, 0.0f, 0});
    EXPECT_EQ(frame().reverser, 1);
    EXPECT_FALSE(ats::cutout_on);
    EXPECT_EQ(panel[22], 1) << "the panel keeps the last value written";
    press();
    frame();
    EXPECT_TRUE(ats::cutout_on) << "key edges toggle again once the request is cleared";
    EXPECT_EQ(panel[22], 1);
    release();
    frame();
    // The press before this one turned the mode on with the panel already at 1, so only this
    // second edge shows the panel changing again.
    press();
    frame();
    EXPECT_FALSE(ats::cutout_on);
    EXPECT_EQ(panel[22], 0);
}

// The step leaves the wiring exactly as a reset followed by the step's writes would.
TEST_F(Step, LeavesTheWiringAsAResetThenTheStepWould) {
    ats::wiring& w = v.wiring();
    env.set_spec({8, 5, 4, 6, 4});
    env.current.power = 0;
    env.current.brake = 7;
    env.current.reverser = -1;
    // Frame 0 runs with the mode off, 1 has the key edge, 2 holds the key and 3 releases it, so
    // the wiring is compared before, at and after the toggle.
    for (int i = 0; i < 4; ++i) {
        if (i == 1) press();
        if (i == 3) release();
        const Handles h = frame();
        EXPECT_EQ(w.handles.value("power"), h.power);
        EXPECT_EQ(w.handles.value("brake"), h.brake);
        EXPECT_EQ(w.handles.value("reverser"), h.reverser);
        EXPECT_EQ(w.handles.value("const_speed"), 0);
        EXPECT_EQ(w.bus4.value("power"), 0);
        EXPECT_EQ(w.bus4.value("brake"), 0);
        EXPECT_EQ(w.bus4.value("reverser"), 0);
        // A reset puts 2 in const_speed of both handle buses; the step's 0 replaces it in handles,
        // while bus4 keeps the 2.
        EXPECT_EQ(w.bus4.value("const_speed"), 2);
        EXPECT_EQ(w.status.value("zav"), panel[22]);
        // No name is registered in these buses, so zav above was read from the spare cell of
        // status.
        EXPECT_EQ(w.status.size() + w.bus2.size() + w.bus5.size(), 0u);
    }
}

TEST_F(Step, ANullPanelIsLeftAlone) {
    env.current.power = 2;
    Handles out{};
    v.elapse(env, out, nullptr);
    EXPECT_EQ(out.power, 2);
}

TEST(Beacon, OnlyType99With0Or1ActsOnTheMode) {
    struct Case {
        const char* name;
        bool on_before;
        BeaconData beacon;
        bool on_after, request_after;
    };
    // The row with 2 starts with the mode on, so the request staying false is what tells it from a
    // set.
    const Case cases[] = {
        {"99 with 1 sets", false, {99, 0, 0.0f, 1}, true, true},
        {"99 with 0 clears", true, {99, 0, 0.0f, 0}, false, false},
        {"98 is ignored", false, {98, 0, 0.0f, 1}, false, false},
        {"99 with 2 is ignored", true, {99, 0, 0.0f, 2}, true, false},
        {"99 with -1 is ignored", false, {99, 0, 0.0f, -1}, false, false},
        {"other fields do not matter", false, {99, INT32_MIN, -1.0f, 1}, true, true},
    };
    for (const Case& c : cases) {
        ats::cutout_on = c.on_before;
        ats::track_request = false;
        ats::apply_beacon(c.beacon);
        EXPECT_EQ(ats::cutout_on, c.on_after) << c.name;
        EXPECT_EQ(ats::track_request, c.request_after) << c.name;
    }
}

} // namespace
