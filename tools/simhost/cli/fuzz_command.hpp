// `simhost fuzz`'s and `simhost scenario-from-fuzz`'s options, read and looked at, then handed to
// the fuzz engine (tools/simhost/fuzz/).
#pragma once

#include "tools/simhost/cli/commands.hpp"

namespace simhost {

command_run add_fuzz_command(CLI::App& command);
command_run add_scenario_from_fuzz_command(CLI::App& command);

} // namespace simhost
