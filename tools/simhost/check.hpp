// Conformance checks for any module of the plug-in interface: one table of rows, each run in a
// supervised child of its own, so that a crash, a hang or a module that ends the process becomes
// a report instead of taking simhost down.
#pragma once

#include "tools/simhost/session.hpp"
#include "tools/simhost/supervisor.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct check {
    // How the parent runs a check: most once; the gate first, skipping the rest when it fails
    // (the module cannot be used); a seeded one with the seed in its report; a twin, seeded too,
    // twice, in children whose memory is filled differently, comparing the two runs' results.
    enum class kind { plain, gate, seeded, twin };

    std::string_view name;        // "dispose-twice"
    std::string_view description; // one line, shown by `check --list` and in the README
    int level;                    // 1 quick, 2 the default, 3 strict
    verdict (*run)(session&);     // runs in the child
    kind how = kind::plain;
};

// Every check, in the order they run and are reported.
std::span<const check> checks();

// The check of that name, or null.
const check* find_check(std::string_view name);

struct check_options {
    std::string plugin;     // the module under test
    std::string self;       // this executable, to start the children
    int timeout_ms = 20000; // per check, wall clock
    uint64_t seed = 0;      // for the random sequence; 0 picks one
    uint64_t random_calls = 200000;
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    int level = 2;
    unsigned jobs = 1;               // checks run at once
    std::vector<std::string> only;   // run just these (and nothing else)
    std::vector<std::string> skip;   // leave these out
    bool warnings_as_errors = false; // a WARN fails the run as a FAIL does
    std::string trace_dir;           // where failing calls go; empty: a new temporary folder
    int64_t shrink_ms = 30000;       // the time to shrink each failing sequence
    uint32_t trace_calls = 0;        // calls a check records; 0: enough for the longest check
};

struct report_options;

// Runs the chosen checks, each in a child, and prints one line each as it ends, in the table's
// order, then the totals and the report asked for. Returns the exit status.
int run_checks(const check_options& options, const report_options& how);

// The table's random check of `calls` calls with this seed, recording them all: what diff and
// fuzz run. The caller sets the limits.
job_request random_check_job(const std::string& self, const std::string& module, int32_t panel_size,
                             int32_t sound_size, uint64_t seed, uint64_t calls);

// `check --list`: each check's name, level and description.
std::string check_list();

} // namespace simhost
