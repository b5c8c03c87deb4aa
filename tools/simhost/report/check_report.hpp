// How the outcome of the checks is told: a line for a person as each check ends, and at the end
// a report for a machine (JSON, or JUnit XML for CI systems), on standard output or in a file.
#pragma once

#include "tools/simhost/checks/runner.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/formats.hpp"
#include "tools/simhost/report/palette.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// The exit status a check's result asks for: a check not carried out (a SKIP) fails the run
// unless the user allowed it.
int status_of(const check_result& r, bool allow_incomplete = false) noexcept;

// "not carried out: soak, memory (the run fails for it; --allow-incomplete accepts it)": the
// checks that could not do their work, a line for the summary; empty when there are none, or when
// the module could not be used at all.
std::string not_carried_out(const std::vector<check_result>& results, bool allow_incomplete);

struct check_totals {
    std::size_t passed = 0;
    std::size_t warned = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;

    void count(const check_result& r) noexcept;
};

// Where and how `check` tells what it found.
struct report_options {
    report_format format = report_format::text;
    std::string file;   // the report goes here and the text lines to standard output; empty: stdout
    bool quiet = false; // text: only the failures and the totals
    color_mode color = color_mode::automatic;
};

// A whole run of checks, for the reports written at its end.
struct check_run {
    const check_options* options = nullptr;
    std::vector<check_result> results; // in the table's order
    check_totals totals;
    int status = exit_status::ok;
};

// Tells a run as it goes: the text lines at once (flushed, in the table's order), the report at
// the end. Each write error is told once on standard error and makes the status 2.
class check_reporter {
public:
    check_reporter(const check_options& options, report_options how);
    void begin();
    void add(check_result r);
    const check_totals& totals() const noexcept { return run_.totals; }
    // Writes the totals and the report; returns the run's exit status.
    int finish(int status);

private:
    void print(const std::string& text);

    check_run run_;
    report_options how_;
    bool text_to_stdout_;
    palette colors_;
    std::string error_;
    bool report_failed_ = false;
};

} // namespace simhost
