// `simhost drive`: plays scenarios against a module in a supervised child and shows what it
// returns, frame by frame, as each frame is played.
#pragma once

#include "tools/simhost/drive/golden_file.hpp"
#include "tools/simhost/report/formats.hpp"
#include "tools/simhost/report/palette.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// --debug: the drive played again with the module's process under gdb, stopped before the call
// that faults (or the first failed expectation's frame, or the call --break-at names): at gdb's
// prompt in a terminal, else the command to run in one is printed; in batch, gdb goes on to the
// fault and prints the backtrace there.
enum class debug_mode { none, terminal, batch };

struct drive_options {
    std::vector<std::string> scenarios; // files, "-" for standard input; none: the demo drive
    std::string plugin;
    std::string self;
    report_format format = report_format::text; // one that the table's row says drive writes
    std::string report;            // the `format` output goes here, the text table to stdout
    std::vector<std::string> show; // the columns: "panel:22", "sound:3", "location", ...
    bool changes = false;          // only the rows where something happened or changed
    bool quiet = false;            // no table: the failures and the summary
    bool ignore_expect = false;    // the scenarios' expect lines are left out: plain input
    color_mode color = color_mode::automatic;
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    run_limits limits;     // the parent's limits on the drive
    golden_options golden; // compare the CSV with a stored one, or store it; no file: neither
    std::string plot;      // the drive as a page of charts, in this HTML file; empty: none
    run_tool tool;         // the child runs under it; none when empty
    debug_mode debug = debug_mode::none;
    uint32_t break_at = 0; // the call (1-based) the debugger stops before; 0: the failing one
    std::vector<std::string> command; // simhost's command line, for the one --debug prints
};

// The exit status a drive's run asks for: 2 when simhost could not run it, 3 when the module
// could not be used, 4 when it faulted, 1 when it failed an expectation or a run's own rule, 0
// otherwise; the highest applies.
int drive_status(const job_report& report, std::size_t failed_expectations);

// What a drive concludes once it is over, given the expectations that failed and those it never
// reached: the exit status, and what it tells on standard error.
struct drive_verdict {
    int status = 0;
    std::string told;
};
drive_verdict judge_drive(const job_report& report, std::size_t failed, std::size_t not_reached);

// Runs `simhost drive`; returns the exit status.
int drive_command(const drive_options& options);

// The drive played when none is given: the whole feature, step by step.
extern const char* const demo_scenario;

} // namespace simhost
