// A run of checks made up for the report tests: a pass with a note, a warning, a failure whose
// reason needs escaping, and a skip.
#pragma once

#include "tools/simhost/report/check_report.hpp"

#include <string>
#include <utility>

namespace simhost::testing {

using simhost::channel::outcome;

inline simhost::check_result result(const char* name, outcome o, std::string reason = {}) {
    simhost::check_result r;
    r.what = simhost::find_check(name);
    r.outcome = o;
    r.reason = std::move(reason);
    r.elapsed_ms = 1500;
    return r;
}

inline simhost::check_run fabricated_run(const simhost::check_options& o) {
    simhost::check_run run;
    run.options = &o;
    run.results.push_back(result("random", outcome::pass, "20,000 calls, seed 7"));
    run.results.back().seed = 7;
    run.results.push_back(result("frame-time", outcome::warn, "a frame took over 100 ms"));
    run.results.push_back(
        result("version", outcome::fail, "GetPluginVersion returned <1> & \"2\""));
    run.results.back().output.append("module says \x01 hi\n", 16);
    run.results.push_back(result("soak", outcome::skip, "the module cannot be used"));
    for (const simhost::check_result& r : run.results)
        run.totals.count(r);
    run.status = 1;
    return run;
}

} // namespace simhost::testing
