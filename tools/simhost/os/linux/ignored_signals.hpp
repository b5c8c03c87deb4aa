// The signals simhost ignores for itself, which every process it starts finds as the system sets
// them, as any program expects.
#pragma once

#include <csignal>

namespace simhost::os {

// A write to a closed pipe, and one past a file-size limit (ulimit -f), are errors of the write
// in simhost, told with what was written, never its end with an output half written.
inline constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};

inline sigset_t ignored_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ignored_signals)
        sigaddset(&set, signal);
    return set;
}

} // namespace simhost::os
