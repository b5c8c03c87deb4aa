// `simhost shrink`: plays a scenario that makes a module fault and writes the fewest of its calls
// that still show the same fault, as `check` and `fuzz` do with the calls of a failing run: for
// a long scenario from elsewhere, such as a coverage-guided fuzzer's crash.
#pragma once

#include <cstdint>
#include <string>

namespace simhost {

struct shrink_options {
    std::string scenario; // a file, or - for standard input
    std::string plugin;
    std::string self;
    std::string trace_dir;     // where the shrunk scenario goes; empty: a new temporary folder
    int64_t shrink_ms = 30000; // the shrinker's time
    int timeout_ms = 20000;    // the longest one call may take
    int32_t panel_size = 256;
    int32_t sound_size = 256;
};

// 4 when the scenario makes the module fault (the shrunk calls written), 0 when it plays to its
// end, 2 for bad input, 3 when the module cannot be used.
int shrink_command(const shrink_options& options);

} // namespace simhost
