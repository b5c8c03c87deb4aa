// The fuzz engine: seeded random runs of a module, several at once, each in a supervised child,
// until the time or the count runs out or the user stops it. The calls draw on the module's own
// constants; runs that show new behaviour are kept and later runs start from them changed. Every
// distinct fault is shrunk and saved as a scenario.
#pragma once

#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/palette.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simhost {

struct fuzz_options {
    std::string plugin;
    std::string self;
    unsigned jobs = 1;            // runs at once
    int64_t duration_ms = 600000; // no run starts after this
    uint64_t runs = 0;            // no more runs than this; 0 for no limit
    uint64_t calls = 200000;      // calls in each run's random sequence
    uint64_t seed = 0;            // the first run's seed; 0 picks one
    std::string out;              // where scenarios go; empty: a new temporary folder
    run_limits limits;            // each run's
    int64_t shrink_ms = 30000;    // shrinking each distinct fault
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    std::vector<std::string> values; // files of values to draw from besides the module's
    std::string corpus;              // scenarios to start from, and to keep new ones in
    bool status = false;             // the status line also when the output is no terminal
    run_tool tool;                   // each run's child runs under it; none when empty
    color_mode color = color_mode::automatic;
};

// What a session makes its runs and saves its faults with: simhost's own supervised children and
// shrinker when empty; a test gives its own, to see what the session decides from what they say.
struct fuzz_machinery {
    std::function<job_report(const job_request&)> run;
    std::function<saved_replay(const job_report& failed, const std::string& name,
                               const std::string& header, const replay_settings& settings,
                               trace_folder& folder)>
        save;
};

// A fuzzing session: the values gathered, the runs made until the options or the user say stop,
// every distinct fault shrunk and saved, and the summary printed. Returns the exit status: 0 no
// fault, 1 a fault was found, 3 the module cannot be used, 2 bad input or the report cannot be
// written; 130 or 143 when SIGINT or SIGTERM stopped it (once it has saved and printed what it
// found).
int run_fuzz_session(const fuzz_options& options, const fuzz_machinery& machinery = {});

} // namespace simhost
