// The plan of a drive, made as it is asked for: each call with its place, each frame's row, the
// expectations given to the frame they look at, and the closing Dispose.
#include "tools/simhost/scenario/plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using simhost::entry;

std::vector<simhost::scenario> parsed(const std::vector<std::string>& texts) {
    std::vector<simhost::scenario> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        simhost::parse_result r =
            simhost::parse_scenario(texts[i], "s" + std::to_string(i) + ".scn");
        EXPECT_TRUE(r.parsed) << r.error;
        if (r.parsed) out.push_back(std::move(*r.parsed));
    }
    return out;
}

// One call of the plan as a line: "Elapse@s0.scn:3 t=40 e=2 [events]".
std::string shown(const simhost::plan& p, const simhost::planned_call& c) {
    std::string line = std::string(simhost::name_of(c.made.what)) + "@" + p.place(c.made.tag);
    if (c.row) line += " t=" + std::to_string(c.row->state.time) + " [" + c.row->events + "]";
    if (!c.expectations.empty()) line += " e=" + std::to_string(c.expectations.size());
    return line;
}

std::vector<std::string> all_of(const std::vector<simhost::scenario>& scenarios) {
    simhost::plan p(scenarios);
    std::vector<std::string> lines;
    simhost::planned_call c;
    while (p.next(c))
        lines.push_back(shown(p, c));
    return lines;
}

TEST(Plan, CallsRowsAndExpectationsInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> scenarios;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"a frame line's expectations go to its last frame, past the calls after it",
         {"load\nframe 20 0 2\nkey_down 4\nexpect reverser 0\nexpect panel 22 1\nframe\n"},
         {"Load@s0.scn:1", "Elapse@s0.scn:2 t=20 [load]", "Elapse@s0.scn:2 t=40 [] e=2",
          "KeyDown@s0.scn:3", "Elapse@s0.scn:6 t=60 [key_down 4]", "Dispose@"}},
        {"settings are events of the next frame and make no call",
         {"state location 5.5\npanel null\nframe 10\npanel given\nframe\nexpect brake 0\n"},
         {"Elapse@s0.scn:3 t=10 [state location 5.5, panel null]",
          "Elapse@s0.scn:5 t=20 [panel given] e=1", "Dispose@"}},
        {"each scenario's clock starts again, one Dispose ends the drive",
         {"frame 100\n", "frame 30 0 2\nexpect power 0\n"},
         {"Elapse@s0.scn:1 t=100 []", "Elapse@s1.scn:1 t=30 []", "Elapse@s1.scn:1 t=60 [] e=1",
          "Dispose@"}},
        {"nothing to play but the Dispose", {"# nothing\n"}, {"Dispose@"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(all_of(parsed(c.scenarios)), c.calls) << c.name;
}

TEST(Plan, TheDriverHandlesAreForgottenAtLoadAndDispose) {
    const auto scenarios = parsed({"power 2\nframe\nload\nframe\nbrake 3\nframe\n"});
    simhost::plan p(scenarios);
    std::vector<simhost::told_handles> told;
    simhost::planned_call c;
    while (p.next(c)) {
        if (c.row) told.push_back(c.row->driver);
    }
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].power, 2);
    EXPECT_FALSE(told[1].power);
    EXPECT_EQ(told[2].brake, 3);
    EXPECT_FALSE(told[2].power);
}

// The longest frame line costs what its first frame costs: nothing is planned before it is asked
// for (planned at once, these calls alone would take 100 GB).
TEST(Plan, ALongFrameLineIsPlannedAsItIsPlayed) {
    const auto scenarios = parsed({"frame 20 0 2147483647\nexpect brake 0\n"});
    simhost::plan p(scenarios);
    EXPECT_EQ(p.expectations(), 1u);
    simhost::planned_call c;
    for (int32_t i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(p.next(c));
        ASSERT_EQ(c.made.what, entry::Elapse);
        ASSERT_EQ(c.row->state.time, 20 * i);
        ASSERT_TRUE(c.expectations.empty());
    }
    EXPECT_EQ(p.scenario_of(c.made.tag), 0u);
}

} // namespace
