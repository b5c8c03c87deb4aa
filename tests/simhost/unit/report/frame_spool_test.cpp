// The frames of a drive kept on disk and played back: each frame as it was, with the arrays as
// they were on it, however the elements changed between frames.
#include "tools/simhost/report/frame_spool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using simhost::column;

TEST(FrameSpool, FramesComeBackAsTheyWere) {
    // The spool is told the sizes of both arrays, which must agree with the vectors made below.
    simhost::frame_spool spool(32, 8);
    std::string error;
    ASSERT_TRUE(spool.open(error)) << error;
    std::vector<int32_t> panel(32, 0);
    std::vector<int32_t> sound(8, 0);
    // The columns that have ever been other than 0, in the order they first were. The list grows
    // while frames are already being spooled: panel[30] joins at frame 7, sound[3] at 11 and
    // panel[31] at 100.
    std::vector<column> written;
    struct played {
        simhost::frame_row row;
        Handles out;
        std::vector<int32_t> panel, sound;
        std::string failures;
    };
    std::vector<played> frames;
    for (int32_t i = 0; i < 5000; ++i) {
        simhost::frame_row row;
        row.state.time = 20 * (i + 1);
        row.state.speed = static_cast<float>(i) / 8.0f;
        if (i % 3 == 0) row.driver.brake = i;
        if (i % 5 == 0) row.events = "key_down " + std::to_string(i);
        // An element written now and then, another from frame 100 on, one back to 0.
        if (i % 7 == 0) panel[30] = i;
        if (i >= 100) panel[31] = -i;
        // Frame 196 wrote 196 here and frame 203 writes again, so frames 200 to 202 must play back
        // a true 0 and not the older value.
        if (i == 200) panel[30] = 0;
        if (i % 11 == 0) sound[3] = i % 2;
        for (const column c : {column{column::source::panel, 30}, column{column::source::panel, 31},
                               column{column::source::sound, 3}}) {
            const auto at = static_cast<std::size_t>(c.index);
            const int32_t value = (c.from == column::source::panel ? panel : sound)[at];
            if (value != 0 && std::find(written.begin(), written.end(), c) == written.end())
                written.push_back(c);
        }
        const Handles out{i, 1, -1, i % 2};
        const std::string failures = i == 4000 ? "a.scn:9: expect brake 1: got 4000" : "";
        // Frames 0 to 2499 go to scenario 0 and the rest to scenario 1.
        spool.add(static_cast<std::size_t>(i / 2500), {&row, out, &panel, &sound, failures},
                  written);
        // The arrays are copied for each frame, because the loop goes on changing the same two
        // vectors.
        frames.push_back({row, out, panel, sound, failures});
    }
    std::size_t n = 0;
    ASSERT_TRUE(spool.replay(
        [&](std::size_t scenario, const simhost::frame_view& v) {
            // The assertion leaves only this callback, not the test, but it keeps a surplus frame
            // from reading past the end of frames.
            ASSERT_LT(n, frames.size());
            const played& f = frames[n];
            EXPECT_EQ(scenario, n / 2500) << n;
            EXPECT_EQ(v.row->state.time, f.row.state.time) << n;
            EXPECT_EQ(v.row->state.speed, f.row.state.speed) << n;
            // The brake is set on every third frame only, so this also compares frames where it
            // has no value.
            EXPECT_EQ(v.row->driver.brake, f.row.driver.brake) << n;
            EXPECT_FALSE(v.row->driver.power) << n;
            EXPECT_EQ(v.row->events, f.row.events) << n;
            EXPECT_EQ(v.out.brake, f.out.brake) << n;
            EXPECT_EQ(v.out.const_speed, f.out.const_speed) << n;
            // Whole arrays are compared, so an element changed by mistake shows even if it was
            // never written.
            EXPECT_EQ(*v.panel, f.panel) << n;
            EXPECT_EQ(*v.sound, f.sound) << n;
            EXPECT_EQ(v.failures, f.failures) << n;
            ++n;
        },
        error))
        << error;
    // The callback cannot notice frames that never come back, so the count is checked at the end.
    EXPECT_EQ(n, frames.size());
}

} // namespace
