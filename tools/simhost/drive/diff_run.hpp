// `simhost diff`: the same calls to two modules, each in a supervised child of its own, and every
// return and every panel and sound element written compared. The first divergence is reported
// with its call and both values, and the calls up to it are written, shrunk, as a scenario.
#pragma once

#include "tools/simhost/report/palette.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

struct diff_options {
    std::string module_a;
    std::string module_b;
    std::string scenario; // the calls to make; empty: a seeded random sequence
    uint64_t seed = 0;    // that sequence's seed; 0 picks one
    uint64_t calls = 200000;
    std::string self;
    std::string trace_dir; // where the scenario goes; empty: a new temporary folder
    int64_t shrink_ms = 30000;
    run_limits limits; // the parent's limits on each module's run
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    std::string plot; // both runs as a page of charts, in this HTML file; empty: none
    run_tool tool;    // each module's child runs under it; none when empty
    color_mode color = color_mode::automatic;
};

// What diff concludes of its two runs, once both ran and neither was unusable: the exit status,
// and the modules whose faults it tells after its finding ("B", and the fault's finding). A
// fault after a divergence is told, as is any fault when a tool found errors in runs that agree;
// a fault both runs show where they agree up to it is the finding itself.
struct diff_verdict {
    struct told_fault {
        std::string label; // "A" or "B"
        std::string reason;
    };
    int status = 0;
    std::vector<told_fault> faults;
};
diff_verdict judge_diff(const job_report& a, const job_report& b, bool diverged);

// Runs `simhost diff`; returns the exit status: 0 they agree, 1 they diverge, and the statuses
// every command shares (2 bad input, 3 a module cannot be used, 4 a module faulted).
int diff_command(const diff_options& options);

} // namespace simhost
