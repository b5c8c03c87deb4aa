// The supervised child's side of a job: attaches to the channel, loads the module, runs the job,
// gives the verdict.
#pragma once

#include "tools/simhost/child/session.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// Runs the check of this name in the session; none when there is no check of that name.
using check_runner = std::optional<verdict> (*)(std::string_view name, session& s);

// Takes up the job the parent left in the channel: a play job's calls, or the check of the job's
// name through `run_check`. Never returns.
[[noreturn]] void run_child(const std::vector<std::string>& link_arguments, check_runner run_check);

} // namespace simhost
