// The processes of runs, as the POSIX sources of this folder hold them: which runs are live, the
// trees of processes below a pid, and ending them all.
#pragma once

#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace simhost::os::tree {

// How a run holds its processes.
enum class holding {
    pid_namespace,     // the run's first process is the init of a PID namespace of its own
    user_namespace,    // the same, in a user namespace of its own, where simhost has no privilege
    group_and_reaping, // a process group, and simhost the reaper of orphans
};

// How the next run is to hold its processes; after a run could not, the next way down.
holding next_holding();
void cannot_hold(holding how);

// Held while a run's first process is started and registered, and while orphans are looked for,
// so that a child just started is never taken for an orphan.
std::mutex& start_lock();

// True once simhost has been interrupted: no run may start. Call with start_lock() held.
bool interrupting();

// Registers a run's first process (the reaper of its namespace, or the child); false once simhost
// has been interrupted, and the caller must end it at once. Call with start_lock() held.
bool enter_run(pid_t first, bool namespaced);
void leave_run(pid_t first);
// The same, with start_lock() held.
void leave_run_locked(pid_t first);

// The children of a process (of all its threads).
std::vector<pid_t> children_of(pid_t pid);

// True while a process exists and is not a zombie.
bool running(pid_t pid);

// Stops every process in the trees below `roots`, the roots too, so that none can start another;
// then kills them all. True when none is left running.
bool end_trees(const std::vector<pid_t>& roots);

// Ends every orphan simhost adopted as their reaper, and everything below them.
void end_orphans();

// What the reaper of a namespace tells simhost of the child, on this descriptor.
inline constexpr int reaper_status_fd = 5;
struct reaper_report {
    enum what : int32_t { spawn_failed, exited, signalled, stopped };
    int32_t happened; // what
    int32_t code;     // the error, the exit status or the signal
};

} // namespace simhost::os::tree
