// Conformance checks for any module of the plug-in interface. Each check runs in a child process
// of its own, so a crash or a hang becomes a FAIL line instead of taking simhost down.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace simhost {

struct check_options {
    std::string plugin;     // the module under test
    std::string self;       // this executable, to start the children
    int timeout_ms = 20000; // per check
    uint64_t seed = 0;      // for the random sequence; 0 picks one
    uint64_t random_calls = 200000;
};

// The names of the checks, in the order they run.
std::vector<std::string> check_names();

// Runs every check, each in a child, and prints one PASS or FAIL line each. Returns 0 when all
// passed, 1 otherwise.
int run_checks(const check_options& options, std::ostream& out);

// Runs one check in this process (what a child does) and prints why it failed, if it did.
// Returns 0 on a pass, 1 on a failure, 2 for an unknown check.
int run_one_check(const std::string& name, const check_options& options, std::ostream& out);

} // namespace simhost
