// The plan of a drive, made as it is asked for: each call with its place, each frame's row, the
// expectations given to the frame they look at, and the closing Dispose.
#include "tools/simhost/scenario/plan.hpp"

#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/line_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using simhost::entry;

// Parses each text under the name s0.scn, s1.scn and so on, the names that the expected places
// use. A text that fails is reported and left out, so the result can be shorter than the input.
// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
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
    // Only a frame has a row, so other calls show just their name and place. The closing Dispose
    // comes from no line, its place is empty, and it shows as "Dispose@". The count of
    // expectations is left out when there are none.
    std::string line = std::string(simhost::name_of(c.made.what)) + "@" + p.place(c.made.tag);
    if (c.row) line += " t=" + std::to_string(c.row->state.time) + " [" + c.row->events + "]";
    if (!c.expectations.empty()) line += " e=" + std::to_string(c.expectations.size());
    return line;
}

// Plays a plan to its end and returns one line per call. The one planned_call is filled again by
// each next(), so it is turned into text before the following call is asked for. The error is read
// after the loop, so that a plan which stopped early on a fault does not pass for a complete one.
std::vector<std::string> all_of(const std::vector<simhost::scenario>& scenarios) {
    simhost::plan p(scenarios);
    std::vector<std::string> lines;
    simhost::planned_call c;
    while (p.next(c))
        lines.push_back(shown(p, c));
    EXPECT_EQ(p.error(), "");
    return lines;
}

// The texts as files in a folder of their own, read as drive reads a file: a line at a time,
// again as the plan plays them.
class streamed {
public:
    // Writes each text to its file and reads it through once. The files stay until the destructor,
    // because lines() makes a plan that reads them again.
    explicit streamed(const std::vector<std::string>& texts) {
        std::string error;
        folder_ = simhost::os::make_temporary_directory("plan-test-", error);
        EXPECT_FALSE(folder_.empty()) << error;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string path = file(i);
            EXPECT_TRUE(simhost::os::write_file(path, texts[i], error)) << error;
            simhost::parse_result r = simhost::read_scenario_file(path);
            EXPECT_TRUE(r.parsed) << r.error;
            if (r.parsed) scenarios_.push_back(std::move(*r.parsed));
        }
    }
    // The files go before the folder, because a folder that still holds files cannot be removed.
    ~streamed() {
        for (std::size_t i = 0; i < scenarios_.size(); ++i)
            std::remove(file(i).c_str());
        std::remove(folder_.c_str());
    }
    // The object owns its folder on disk. A copy's destructor would delete the files while the
    // other object still plans from them.
    streamed(const streamed&) = delete;
    streamed& operator=(const streamed&) = delete;

    // The names match those that parsed() gives, so one list of expected lines serves both ways of
    // reading.
    std::string file(std::size_t i) const { return folder_ + "/s" + std::to_string(i) + ".scn"; }
    const std::vector<simhost::scenario>& scenarios() const { return scenarios_; }
    // The plan's lines with the folder left out of each place.
    std::vector<std::string> lines() const {
        std::vector<std::string> out = all_of(scenarios_);
        for (std::string& line : out) {
            for (std::size_t at = line.find(folder_ + "/"); at != std::string::npos;
                 at = line.find(folder_ + "/")) {
                line.erase(at, folder_.size() + 1);
            }
        }
        return out;
    }

private:
    std::string folder_;
    std::vector<simhost::scenario> scenarios_;
};

TEST(Plan, CallsRowsAndExpectationsInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> scenarios;
        std::vector<std::string> calls;
    };
    // In the first case "frame 20 0 2" makes frames at 20 and 40, and both expectations go to the
    // one at 40 although key_down stands between them. The plan therefore has to look ahead before
    // it hands out a frame. A bare frame goes on with the step before it: 40 to 60 after a step of
    // 20, and in the second case 10 to 20 after a step of 10. Events belong to the first frame
    // after them and are not repeated.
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
    for (const Case& c : cases) {
        EXPECT_EQ(all_of(parsed(c.scenarios)), c.calls) << c.name;
        // A scenario read from its file holds no action, and plans the same.
        const streamed files(c.scenarios);
        EXPECT_EQ(files.lines(), c.calls) << c.name << ", read from files";
        EXPECT_TRUE(files.scenarios().front().actions.empty());
    }
}

TEST(Plan, AFileIsReadThroughBeforeItPlaysAndEachLineIsBounded) {
    // With the "# " in front, the line is two bytes over the limit. The comment in the last case
    // is exactly at it: one "#" and largest_line - 1 characters, the newline not counted.
    const std::string long_line = "# " + std::string(simhost::os::largest_line, 'x') + "\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error; // what the message says after the file's name
    };
    const Case cases[] = {
        {"a fault on the last line is found before a call is made",
         "load\n" + std::string(20000, '\n') + "frame\nfarme\n", ":20003:1: unknown event"},
        {"a line longer than any simhost reads", "load\n" + long_line + "frame\n",
         ": cannot read the scenario: line 2 is longer than 1,048,576 bytes"},
        {"a comment as long as a line may be",
         "load\n#" + std::string(simhost::os::largest_line - 1, 'x') + "\nframe\n", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string folder = simhost::os::make_temporary_directory("plan-test-", error);
        const std::string path = folder + "/long.scn";
        ASSERT_TRUE(simhost::os::write_file(path, c.text, error)) << error;
        const simhost::parse_result r = simhost::read_scenario_file(path);
        // The file and its folder are removed before the result is checked, so a failed check
        // leaves nothing behind. No plan is made of this scenario, so the file is not needed
        // again.
        std::remove(path.c_str());
        std::remove(folder.c_str());
        if (*c.error == '\0') {
            EXPECT_TRUE(r.parsed) << c.name << ": " << r.error;
            continue;
        }
        EXPECT_FALSE(r.parsed) << c.name;
        // Only the start of the message is compared, so a suggestion after "unknown event" does
        // not matter.
        EXPECT_EQ(r.error.rfind(path + c.error, 0), 0u) << c.name << ": " << r.error;
    }
}

TEST(Plan, ExpectLinesLeftOutAsTheFileIsRead) {
    std::string error;
    const std::string folder = simhost::os::make_temporary_directory("plan-test-", error);
    const std::string path = folder + "/s.scn";
    ASSERT_TRUE(simhost::os::write_file(path, "frame\nexpect power 0\nkey_down 4\nframe\n", error));
    simhost::parse_result kept = simhost::read_scenario_file(path);
    simhost::parse_result left_out = simhost::read_scenario_file(path, true);
    // The plans below are made after this, so a scenario read from a file must not need to open it
    // by its path again.
    std::remove(path.c_str());
    std::remove(folder.c_str());
    ASSERT_TRUE(kept.parsed && left_out.parsed);
    const std::vector<simhost::scenario> with = {std::move(*kept.parsed)};
    const std::vector<simhost::scenario> without = {std::move(*left_out.parsed)};
    // The number of expectations is known from the plan before a call is asked for.
    EXPECT_EQ(simhost::plan(with).expectations(), 1u);
    EXPECT_EQ(simhost::plan(without).expectations(), 0u);
    const std::vector<std::string> lines = all_of(without);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].find(" e="), std::string::npos);
    EXPECT_NE(lines[2].find("s.scn:4 t=40 [key_down 4]"), std::string::npos) << lines[2];
}

// A row carries the handles the driver has been told by then. The load after the first frame
// clears the power of 2, so the second frame has none, and the third has only the brake of 3 set
// after the load.
TEST(Plan, TheDriverHandlesAreForgottenAtLoadAndDispose) {
    const auto scenarios = parsed({"power 2\nframe\nload\nframe\nbrake 3\nframe\n"});
    simhost::plan p(scenarios);
    std::vector<simhost::told_handles> told;
    simhost::planned_call c;
    while (p.next(c)) {
        // Calls other than frames have no row and are passed over.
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
    // The repeat count is the largest int32. The expectation belongs to the last of these frames,
    // so none of the first 1000 may carry it, though the plan already counts it.
    const auto scenarios = parsed({"frame 20 0 2147483647\nexpect brake 0\n"});
    simhost::plan p(scenarios);
    EXPECT_EQ(p.expectations(), 1u);
    simhost::planned_call c;
    for (int32_t i = 1; i <= 1000; ++i) {
        // Assertions stop the loop at the first wrong frame. Without them a missing row would be
        // dereferenced two lines on.
        ASSERT_TRUE(p.next(c));
        ASSERT_EQ(c.made.what, entry::Elapse);
        ASSERT_EQ(c.row->state.time, 20 * i);
        ASSERT_TRUE(c.expectations.empty());
    }
    // A call's tag still leads back to its scenario, here the first and only one, in the middle of
    // the line's frames.
    EXPECT_EQ(p.scenario_of(c.made.tag), 0u);
}

} // namespace
