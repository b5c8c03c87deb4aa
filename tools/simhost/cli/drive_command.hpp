// `simhost drive`'s options, read and looked at, then handed to its engine
// (tools/simhost/drive/drive_run.hpp).
#pragma once

#include "tools/simhost/cli/commands.hpp"

namespace simhost {

command_run add_drive_command(CLI::App& command);

} // namespace simhost
