// Running a check from the parent: in a supervised child (two, for a twin), with the calls of a
// fault written as a scenario.
#pragma once

#include "tools/simhost/checks/check.hpp"
#include "tools/simhost/replay/comparison.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

struct check_options {
    std::string plugin; // the module under test
    std::string self;   // this executable, to start the children
    run_limits limits;  // each check's
    uint64_t seed = 0;  // for the random sequence; 0 picks one
    uint64_t random_calls = 200000;
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    int level = 2;
    unsigned jobs = 1;               // checks run at once
    std::vector<std::string> only;   // run just these (and nothing else)
    std::vector<std::string> skip;   // leave these out
    bool warnings_as_errors = false; // a WARN fails the run as a FAIL does
    bool allow_incomplete = false;   // a check not carried out (a SKIP) does not fail the run
    std::string trace_dir;           // where failing calls go; empty: a new temporary folder
    int64_t shrink_ms = 30000;       // the time to shrink each failing sequence
    uint32_t trace_calls = 0;        // calls a check records; 0: enough for the longest check
    uint32_t frame_limit_ms = 16;    // frame-time fails when calls take longer, 1 in 100
    uint32_t freeze_limit_ms = 100;  // frame-time fails when one call takes longer
    run_tool tool;                   // each check's child runs under it; none when empty
};

// The checks the options choose, in the table's order: those named by --only, or those up to
// --level; never one named by --skip.
std::vector<const check*> chosen_checks(const check_options& o);

// What one check found, as the parent saw it.
struct check_result {
    const check* what = nullptr;
    channel::outcome outcome = channel::outcome::skip;
    std::string reason;          // simhost's own finding; empty for a plain pass
    bool unusable = false;       // the module cannot be loaded or lacks exports
    bool faulted = false;        // it crashed, hung, threw or ended the process
    bool simhost_failed = false; // simhost could not run the check: the reason says why
    int64_t elapsed_ms = 0;
    module_output output;  // what the module wrote meanwhile
    uint64_t seed = 0;     // seeded checks: the seed they ran with
    std::string reproduce; // seeded checks that failed: the command that runs them again

    // A fault: the scenario its calls were written as, the command that plays them again as a
    // drive, and what was written ("the failing calls: 3 of 48,613 calls, shrunk in 1.2 s") or
    // why nothing was. Empty when there is none.
    std::string replay_file;
    std::string replay;
    std::string replay_note;

    channel::call_times times{}; // how long the module's calls took, per entry point

    // A fault: how it ended the run ("crashed in SetSignal") and, for a crash, where in the module
    // ("broken.so+0x1139 (broken_hook+0x19)"). Empty when there is none.
    std::string fault_summary;
    std::string fault_site;
};

// The faults that ended more than one check the same way at the same place, a line each: "the
// same fault ended 5 checks: crashed in SetSignal at broken.so+0x1139 (broken_hook+0x19):
// first-call:SetSignal, dispose-between, ..."; empty when none did.
std::string repeated_faults(const std::vector<check_result>& results);

// Runs one check with this seed; a fault's calls go to `traces`.
check_result run_check(const check& c, const check_options& o, uint64_t seed, trace_folder& traces);

// The bytes a twin's two children fill fresh and freed heap blocks with, chosen from the seed:
// four apart, none 0 or 0xFF, each with its high bit set, so that a pointer read from such memory
// points nowhere a process can reach.
struct heap_fills {
    uint8_t fresh[2];
    uint8_t freed[2];
};
heap_fills twin_fills(uint64_t seed);

// What two values, one from each twin, say of the module when they are its heap fills: "the
// module read heap memory it allocated but never wrote: ..."; empty when they are not.
std::string heap_fill_reading(int32_t a, int32_t b, const heap_fills& fills);

// The finding of a twin or reload check whose two runs diverged there.
std::string pair_finding(check::kind how, const divergence& d, const heap_fills& fills);

// The result of a check that did not run because the gate found the module unusable.
check_result skipped_check(const check& c);

// The table's random check of `calls` calls with this seed, recording them all: what diff and
// fuzz run. The caller sets the limits.
job_request random_check_job(const std::string& self, const std::string& module, int32_t panel_size,
                             int32_t sound_size, uint64_t seed, uint64_t calls);

} // namespace simhost
