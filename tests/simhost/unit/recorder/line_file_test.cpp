// The recording's file as a process that ends reads it: after every line, and every change of the
// held line, the file is the lines so far and then only blank lines (and lines of a '#' and
// spaces); closed, it is the lines alone.
#include "tests/simhost/unit/recorder/recording_files.hpp"
#include "tools/simhost/recorder/line_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace {

using recorder_test::recording_on_disk;

// Whether the text after the recording is blank lines, and lines of a '#' and spaces.
bool only_blank_after(const std::string& file, std::size_t from) {
    bool line_start = true;
    for (std::size_t i = from; i < file.size(); ++i) {
        const char c = file[i];
        if (c == '\n') {
            line_start = true;
            continue;
        }
        if (c != ' ' && !(c == '#' && line_start)) return false;
        line_start = false;
    }
    return line_start;
}

struct step {
    enum { line, held } what;
    std::string text;
};

struct sequence_case {
    const char* name;
    std::vector<step> steps;
};

std::vector<step> counted(const std::string& prefix, int from, int to) {
    std::vector<step> out;
    for (int i = from; i <= to; ++i)
        out.push_back({step::held, prefix + std::to_string(i)});
    return out;
}

std::vector<sequence_case> sequences() {
    std::vector<sequence_case> out;
    out.push_back({"lines", {{step::line, "load"}, {step::line, ""}, {step::line, "# a comment"}}});
    // A run's line as the writer holds it: short first, then with its count, which grows past
    // each power of ten; given for good, and a line after it.
    sequence_case run{"a run of frames", {{step::line, "load"}, {step::held, "frame"}}};
    for (const step& s : counted("frame 16 40.125 ", 2, 120))
        run.steps.push_back(s);
    run.steps.push_back({step::line, "frame 16 40.125 120"});
    run.steps.push_back({step::held, "frame 17"});
    run.steps.push_back({step::line, "frame 17"});
    run.steps.push_back({step::line, "door"});
    out.push_back(run);
    // A held line that another replaces outright, and one that a shorter line ends.
    out.push_back({"held lines replaced",
                   {{step::held, "frame 20 40 9"},
                    {step::held, "state location 12.5"},
                    {step::held, "frame 20 40 9"},
                    {step::line, "horn 1"}}});
    // Enough to move the window along the file many times, a held line across its moves.
    sequence_case many{"many windows", {}};
    for (int i = 0; i < 6000; ++i) {
        many.steps.push_back({step::line, "state bc_pressure " + std::to_string(i * 7) + ".5"});
        if (i % 500 == 0) many.steps.push_back({step::held, "frame"});
        if (i % 500 == 0) many.steps.push_back({step::held, "frame 20 0 2"});
    }
    out.push_back(many);
    return out;
}

TEST(LineFile, AfterEveryStepTheFileIsTheLinesSoFarAndThenBlankLines) {
    for (const sequence_case& c : sequences()) {
        recording_on_disk file;
        std::string lines;   // given for good
        std::string holding; // the held line, with its newline
        const bool every_step = c.steps.size() < 1000;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step& s = c.steps[i];
            if (s.what == step::line) {
                file.lines.line(s.text);
                lines += s.text + "\n";
                holding.clear();
            } else {
                file.lines.held(s.text);
                holding = s.text + "\n";
            }
            if (!every_step && i + 1 != c.steps.size() && i % 997 != 0) continue;
            const std::string now = file.now();
            const std::string expected = lines + holding;
            ASSERT_EQ(file.lines.size(), expected.size()) << c.name << ", step " << i;
            ASSERT_EQ(now.substr(0, expected.size()), expected) << c.name << ", step " << i;
            ASSERT_TRUE(only_blank_after(now, expected.size()))
                << c.name << ", step " << i << ": " << now.substr(expected.size(), 200);
        }
        EXPECT_FALSE(file.lines.lost()) << c.name;
        EXPECT_EQ(file.closed(), lines + holding) << c.name;
    }
}

#if !defined(_WIN32)
// A file that cannot grow (as on a full disk): the lines stop, the reserve takes the last line,
// and what is written is whole lines.
TEST(LineFile, ALineTheFileCannotGrowForEndsTheRecordingAndTheReserveTakesItsLastLine) {
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 256 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string lines;
    std::string closed;
    bool lost = false;
    {
        recording_on_disk file(4096);
        for (int i = 0; i < 40000 && !file.lines.lost(); ++i) {
            const std::string line = "frame 16 " + std::to_string(i);
            file.lines.line(line);
            if (!file.lines.lost()) lines += line + "\n";
        }
        lost = file.lines.lost();
        file.lines.line("frame 1");
        file.lines.last_line("# the recording stops here");
        closed = file.closed();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(lost);
    EXPECT_GT(lines.size(), std::size_t{128} << 10);
    EXPECT_EQ(closed, lines + "# the recording stops here\n");
}
#endif

} // namespace
