// `check --report x.html`: the run of checks as one page. The checks as a table (verdict,
// finding, time, the command that reproduces or replays each failure), the times of the
// module's calls as the frame-time check found them, and for each fault the picture of its
// failing calls: the scenario the calls were shrunk to, played again in a supervised child.
#pragma once

#include "tools/simhost/report/check_report.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// Call times as a check's finding tells them: per entry point, each figure it names ("median",
// "p99", "worst") with its time in nanoseconds, and what it was measured over.
struct call_times {
    std::string entry = "Elapse";
    std::vector<std::pair<std::string, double>> figures;
    std::string over; // "20,000 frames"
};

// The figures in a finding such as "median 0.4 us, p99 2.1 us, worst 51.2 us per Elapse over
// 20,000 frames"; several entry points, each in a part of its own ("Elapse: median ...; KeyDown:
// ..."). None when it names no time.
std::vector<call_times> call_times_in(std::string_view finding);

// The page: every check of the run, with the pictures of the faults' calls.
std::string html_check_report(const check_run& run);

} // namespace simhost
