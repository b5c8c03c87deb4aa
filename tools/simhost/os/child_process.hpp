// Starting a child with a shared region, watching it, and ending it with everything it started.
#pragma once

#include "tools/simhost/os/shared_region.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simhost::os {

// What the parent sees of a child from outside, once every other process of its run has been
// ended, when the child asks for the key of its verdict's seal.
struct child_look {
    bool seen = false;           // the child could be looked at
    int threads = 0;             // its threads
    bool signals_blocked = true; // every signal a process can block is blocked
    std::string foreign_file;    // a file (a module) it maps that simhost does not, or empty
};

struct supervised_run {
    std::vector<std::string> arguments; // the program (this executable) and its arguments
    // Given to the child after the link's own arguments (the module's path, whole).
    std::vector<std::string> child_arguments;
    int timeout_ms = 20000; // wall-clock limit, whatever the child does
    std::function<void(const char*, std::size_t)> on_output; // what the child wrote
    // Called every few milliseconds while the child runs, and once after it has ended; true when
    // it moved anything (input given, results taken). Where the child's end wakes the parent,
    // the looks come further apart while nothing moves, up to ten milliseconds: each wakes the
    // parent, and on a processor shared with the child costs the child its caches.
    std::function<bool()> on_tick;
    // Asked every few milliseconds while the child runs; true ends it at once.
    std::function<bool()> should_stop;
    // Variables of the child's environment, "NAME=value", in place of simhost's own of the same
    // names; the rest of simhost's environment is the child's too.
    std::vector<std::string> environment;
    // The child asks for the key of its verdict's seal once it has unloaded the module: called
    // for each request with what the parent sees of the child; returns the bytes to send, or
    // none to send nothing.
    std::function<std::vector<uint8_t>(const child_look&)> on_key_request;
    // The memory the child may use beyond its own, in bytes, where the parent limits it (Windows:
    // the job's); 0 for no limit.
    uint64_t memory_limit = 0;
    // In a PID namespace of its own the child would always have pid 2: runs that must see other
    // pids, as two that compare a module with itself, ask for 2 plus this.
    int pid_offset = 0;
    // A tool the child runs under (a memory checker, a profiler, a tracer, a debugger): its
    // program, whole, and its arguments, put before the child's command line; none for none.
    std::vector<std::string> tool;
    // Folders (or files) whose mappings in the child are the tool's or a runtime's it needs,
    // not a module's: the look at the child before it is sent its key leaves them out.
    std::vector<std::string> tool_files;
    // The tool keeps the child's signal mask to itself (it runs the child's code on a machine
    // of its own): what the system shows of the mask is the tool's, and is not looked at.
    bool tool_keeps_signal_mask = false;
    // The run is held as a process group, never in a PID namespace of its own: for a tool that
    // must see the system's pids.
    bool in_group = false;
    // The child has simhost's terminal: its standard streams are simhost's, its process group
    // the terminal's foreground while it runs (a debugger at its prompt); nothing it writes goes
    // to on_output. Implies in_group.
    bool terminal = false;
};

struct child_end {
    // stopped: the parent's limits ended it; stopped_itself: it was stopped (SIGSTOP, SIGTSTP, a
    // trace) and the parent ended it.
    enum class how { exited, signalled, timed_out, stopped, stopped_itself, not_started };
    how ended = how::not_started;
    int code = 0;      // the exit status, the signal, or the Windows exception code
    std::string error; // not_started: why
    int64_t elapsed_ms = 0;
};

// Runs the child with `region` handed to it, its processes held (a PID namespace, else a process
// group with simhost as the reaper of orphans; a job object on Windows), and waits at most the
// time limit. When it returns, every process the child started, and their descendants, has been
// ended.
child_end supervise(shared_region& region, const supervised_run& run);

// How the parent passes the region and the link for the key: the arguments `supervise` puts
// before the child's own, which the child gives back to attach_to_parent.
struct parent_link {
    void* region = nullptr;
    std::size_t size = 0;
    intptr_t key_link = -1;             // the descriptor (or the handle) the key comes by
    intptr_t key_request = -1;          // Windows: the pipe the request goes by
    std::vector<intptr_t> keep;         // the descriptors the child must keep open
    std::vector<std::string> arguments; // the child's own arguments
};
bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error);

// The child's side: asks the parent for the key of its seal and waits for it; false when the
// parent sent none and closed the link.
bool ask_for_key(const parent_link& link, uint8_t* key, std::size_t size);

// This process's id.
int64_t process_id();

// Ends this process at once with `status`: nothing else of it runs, no handler, no library's
// code for its unloading.
[[noreturn]] void end_now(int status);

} // namespace simhost::os
