// `simhost fuzz` and the commands beside it: the fuzz engine's session (fuzz/session.hpp) run
// with the command's options, the values it would draw from, and a coverage-guided fuzzer's input
// as a scenario.
#pragma once

#include "tools/simhost/fuzz/session.hpp"

#include <string>

namespace simhost {

// Runs `simhost fuzz`: a session with these options, whose exit status it returns.
int fuzz_command(const fuzz_options& options);

// `simhost fuzz --list-values`: the values the runs would draw from, and where each comes from.
int list_values_command(const fuzz_options& options);

// `simhost scenario-from-fuzz FILE`: a coverage-guided fuzzer's input (a crash file, or one of
// its corpus) written as the scenario of the calls it stands for.
int scenario_from_fuzz_command(const std::string& file);

} // namespace simhost
