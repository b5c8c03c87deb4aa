// Standard output and error, the terminal, and the shell a user types commands into.
#pragma once

#include <string>
#include <string_view>

namespace simhost::os {

// Writes to standard output or standard error at once (no buffering left behind). False on an
// error (a full disk, a closed pipe), with the system's reason in `error`.
bool write_out(std::string_view text, std::string& error);
bool write_err(std::string_view text);

// True when standard output is a terminal.
bool stdout_is_terminal();

// True when standard input and standard error are both a terminal: a debugger can be run at
// its prompt.
bool is_terminal();

// True when standard output is a terminal that shows colour codes as colour: on Windows, a
// console whose terminal mode prepare_console could turn on.
bool stdout_takes_colour();

// Makes standard output and error speak UTF-8, and keeps a closed pipe from ending the process
// (a write then fails and is reported instead). On Windows it also turns on the console's
// terminal mode, for colour, and puts the console back as it was when simhost ends.
void prepare_console();

// An argument quoted for the shell simhost's users type commands into on this platform.
std::string shell_quoted(const std::string& argument);

} // namespace simhost::os
