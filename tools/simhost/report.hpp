// How the outcome of the checks is told: what each check found, one line each as it ends, and the
// totals.
#pragma once

#include "tools/simhost/check.hpp"
#include "tools/simhost/supervisor.hpp"

#include <cstdint>
#include <string>

namespace simhost {

// What one check found, as the parent saw it.
struct check_result {
    const check* what = nullptr;
    channel::outcome outcome = channel::outcome::skip;
    std::string reason;    // simhost's own finding; empty for a plain pass
    bool unusable = false; // the module cannot be loaded or lacks exports
    bool faulted = false;  // it crashed, hung, threw or ended the process
    int64_t elapsed_ms = 0;
    module_output output;  // what the module wrote meanwhile
    uint64_t seed = 0;     // seeded checks: the seed they ran with
    std::string reproduce; // seeded checks that failed: the command that runs them again

    // A fault: the command that plays its calls again as a drive, and what was written for it
    // ("the failing calls: 3 of 48,613 calls, shrunk in 1.2 s") or why nothing was.
    std::string replay;
    std::string replay_note;

    // The exit status this result asks for.
    int status() const noexcept;
};

struct check_totals {
    std::size_t passed = 0;
    std::size_t warned = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;

    void count(const check_result& r) noexcept;
};

// "PASS  exports [7 ms]", with the seed and the command that reproduces a seeded failure, and the
// module's output, marked, when the check did not pass.
std::string text_line(const check_result& r);

// "21 passed, 1 failed, 1 skipped" (and the warnings, when there are any).
std::string text_totals(const check_totals& t);

} // namespace simhost
