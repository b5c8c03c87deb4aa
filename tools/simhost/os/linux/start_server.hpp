// How a run's first process, the reaper of its PID namespace, is set up; and the start server,
// which makes each reaper as a fork of itself where an exec would load simhost and its
// libraries again (a millisecond or two of every run).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace simhost::os {

// The descriptors a run's first process is given, each above 10, closed on exec in simhost.
struct run_descriptors {
    int output = -1; // the write end of the output pipe
    int region = -1;
    int key = -1;    // the child's end of the key link
    int status = -1; // the write end of the reaper's reports
};

// The descriptors a child finds its channel and the link for its key on.
inline constexpr int child_region_fd = 3;
inline constexpr int child_key_fd = 4;

// What the first process of a namespace does before it becomes the reaper: only system calls,
// since it may share simhost's memory until it execs.
struct namespace_start {
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    run_descriptors fds;
    const char* uid_map = nullptr; // in a user namespace: the maps of simhost's own ids
    const char* gid_map = nullptr;
    volatile int error = 0;
};

// The line of a user namespace's id map that maps `id` (simhost's own uid or gid) to itself.
std::string own_id_map(unsigned id);

// Makes the calling process, the first of a new namespace, what the reaper starts as: its ids
// mapped in a user namespace, no signal blocked, those simhost ignores as the system sets them,
// the standard streams the run's output (input empty), the channel, the key link and the
// reports on their numbers, every other descriptor closed, a process group of its own.
void take_reaper_place(const namespace_start& s);

// The reaper of a new PID namespace (and user namespace, `user`) as the start server makes it,
// a child of simhost's as an exec'd one is: `arguments` and `variables` its command line and
// environment as an exec would give them. Its pid; or -1 with errno: the system's reason it
// could not be made, or ESRCH when there is no server to make it (it cannot be started or has
// gone), and the caller starts the reaper itself. Call with the start lock held.
pid_t start_by_server(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& variables, const run_descriptors& fds,
                      bool user);

} // namespace simhost::os
