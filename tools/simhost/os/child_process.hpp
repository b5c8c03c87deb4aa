// Starting a child with a shared region, watching it, and ending it with everything it started.
#pragma once

#include "tools/simhost/os/shared_region.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simhost::os {

struct supervised_run {
    std::vector<std::string> arguments; // the program (this executable) and its arguments
    int timeout_ms = 20000;             // wall-clock limit, whatever the child does
    std::function<void(const char*, std::size_t)> on_output; // what the child wrote
    // Called every few milliseconds while the child runs, and once after it has ended.
    std::function<void()> on_tick;
    // Asked every few milliseconds while the child runs; true ends it at once.
    std::function<bool()> should_stop;
    // Variables added to the child's environment, "NAME=value".
    std::vector<std::string> environment;
};

struct child_end {
    enum class how { exited, signalled, timed_out, stopped, not_started };
    how ended = how::not_started;
    int code = 0;      // the exit status, the signal, or the Windows exception code
    std::string error; // not_started: why
    int64_t elapsed_ms = 0;
    int64_t pid = 0; // the child's process id
};

// Runs the child with `region` handed to it, in a process group (a job object
// on Windows) of its own, and waits at most the time limit. When it returns, every process the
// child started, and their descendants, has been ended.
child_end supervise(shared_region& region, const supervised_run& run);

// How the parent passes the region: the arguments `supervise` appends, which the child gives back
// to attach_to_parent.
struct parent_link {
    void* region = nullptr;
    std::size_t size = 0;
};
bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error);

// Makes this process the reaper of every orphan among its descendants (Linux), so that none
// escapes by leaving its process group. Called once by simhost before it starts children.
void become_reaper();

// This process's id.
int64_t process_id();

} // namespace simhost::os
