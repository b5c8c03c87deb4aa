// Every process a run starts is ended with it, and with simhost when simhost is interrupted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace simhost::os {

// Called once by simhost, before it starts a thread or a child: on Linux it makes simhost the
// reaper of every orphan among its descendants, for the runs that cannot have a PID namespace of
// their own, and keeps other processes of the user out of simhost's memory and descriptors. On
// Ctrl-C, SIGTERM or SIGHUP (a console's close on Windows) every child and all it started is
// ended, and simhost exits with 128 and the signal's number, as a shell expects (130, 143, 129).
void hold_process_trees();

// The first process of a run in its own PID namespace, which starts the child and ends the whole
// namespace when the child ends: `simhost --reaper ...`. Never returns. A child that is simhost
// itself (`simhost --child ARGUMENTS...`, under no tool) is `child`, called with ARGUMENTS in a
// fork of the reaper, where an exec of simhost would load it a second time for the run.
using child_entry = void (*)(const std::vector<std::string>& arguments);
[[noreturn]] void run_reaper(const std::vector<std::string>& arguments, child_entry child);

// The start server of a simhost on Linux (`simhost --start-server ROOM`, started by simhost at
// its first run): it makes each run's reaper as a fork of itself, as simhost's child, where an
// exec would load simhost and its libraries again, and ends when simhost does. Each reaper's
// command line is written over the server's own, `command_line` (its arguments' bytes, from the
// first), as an exec would have given it. Never returns.
[[noreturn]] void serve_starts(child_entry child, char* command_line,
                               std::size_t command_line_size);

} // namespace simhost::os
