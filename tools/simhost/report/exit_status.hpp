// The exit statuses of every command. When several apply, the highest wins.
#pragma once

namespace simhost::exit_status {

inline constexpr int ok = 0;     // everything held
inline constexpr int failed = 1; // an expectation or a check failed, or one was not carried out
// malformed input or usage, output that cannot be written (or would go over an input), or a
// resource of simhost's own that failed (a file-size limit, the temporary folder, a child)
inline constexpr int bad_input = 2;
inline constexpr int no_module = 3; // the module cannot be loaded or lacks exports
inline constexpr int faulted = 4;   // the module crashed, hung, threw or ended the process

// The table of exit statuses, as --help and the manual show it.
inline constexpr const char* table = "exit status:\n"
                                     "  0  everything held\n"
                                     "  1  an expectation or a check failed, or a check was "
                                     "not carried out\n"
                                     "  2  malformed input or usage, an output that cannot be "
                                     "written or would go over an input, or simhost itself "
                                     "could not run (a resource of its own failed)\n"
                                     "  3  the module cannot be loaded or lacks exports\n"
                                     "  4  the module faulted: it crashed, hung, threw an "
                                     "exception or ended the process\n"
                                     "  When several apply, the highest wins; every finding is "
                                     "printed.\n";

} // namespace simhost::exit_status
