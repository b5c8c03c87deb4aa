// Runs module code the only way simhost runs it: in a supervised child, with the parent's limits
// on every phase, and with a verdict that comes from evidence. The child says over the shared
// channel which call it is in and, once the module is unloaded, what it found, sealed with a key
// the parent sends it only then; a child that ends any other way failed, and the report says how
// and where.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/os/shared_region.hpp"
#include "tools/simhost/supervise/fault.hpp"
#include "tools/simhost/supervise/module_output.hpp"
#include "tools/simhost/supervise/tool.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct job_report;

// The parent's limits on a run, the same options for every command.
struct run_limits {
    int call_ms = 20000; // each call into the module, and loading and unloading it
    // The whole run (a check, a drive, a fuzz run, each module of a diff); 0 for none.
    int64_t total_ms = int64_t{30} * 60 * 1000;
    uint64_t memory_mb = 0; // what the module may use; 0 for a share of the machine
    // The entry points (a bit each) in which a run of the same module was found hanging, shared by
    // the runs of one command: a call of one of them that has not returned in `hung_again_ms` is
    // that hang again, and ends the run at once. Null: each run waits out its own limit.
    std::atomic<uint32_t>* hung_in = nullptr;
    int hung_again_ms = 1000;
};

// Marks the run's hang, if it ended in one, in `limits.hung_in`.
void note_hang(const run_limits& limits, const fault_description& fault) noexcept;

// The memory a module may use when --memory-limit does not say: a quarter of the machine's, at
// least 256 MB and at most 16 GB.
uint64_t default_memory_mb();

// The options that give `limits` to a command, as a command line to run the same again would
// have them: empty for the defaults.
std::string limit_options(const run_limits& limits);

struct job_request {
    channel::job_spec job{}; // kind, check and options; set by the caller
    std::string module;      // the module's path, whole
    std::vector<call> input; // play: the calls to make, unless next_input makes them
    // Play: makes the next call to make, false after the last; the parent asks as the child
    // takes the calls, so only a window of them is held at a time.
    std::function<bool(call&)> next_input;
    uint32_t trace_capacity = 0; // calls to record
    std::string self;            // simhost's own path, to start the child
    std::vector<std::string> environment;
    // Streamed results, for play jobs that asked for them.
    std::function<void(const channel::result_header&, const channel::element_change*)> on_result;
    // The module's output as it arrives, besides keeping it (drive shows it on stderr at once).
    std::function<void(const char*, std::size_t)> on_output;
    place_namer place; // names a call's tag for messages
    run_limits limits;
    int pid_offset = 0; // a pid other than another run's: see os::supervised_run
    // The values random calls draw from, as raw words after the input calls: as many as the
    // job's dictionary counts say, in their order.
    std::vector<uint32_t> dictionary;
    // A region kept from an earlier job, reused when it is large enough and replaced when not,
    // so that a worker running job after job spares each child the faults of fresh pages.
    os::shared_region* region = nullptr;
    // How many of the recorded calls the report keeps, asked once the child has ended with the
    // rest of the report; all of them when it is not set.
    std::function<std::size_t(const job_report&)> trace_kept;
    // Memory the report's trace is copied into, taken from here: a worker that gives back each
    // report's trace for the next job spares the parent the faults of fresh pages between jobs.
    std::vector<call>* trace_room = nullptr;
    // Asked every few milliseconds: true ends the child at once, and the report says so.
    std::function<bool()> cancelled;
    // The tool the child runs under, and the name of the run for the files it writes.
    run_tool tool;
    std::string run_name = "drive";
};

struct job_report {
    channel::outcome outcome = channel::outcome::fail;
    bool unusable = false; // the module cannot be loaded or lacks exports
    bool faulted = false;  // crashed, hung, threw or ended the process
    // simhost could not run the job: its own setup or resources failed (a file-size limit, no
    // memory, no child), as `reason` says; nothing is known of the module.
    bool simhost_failed = false;
    std::string reason; // simhost's own finding, never the module's output
    module_output output;
    int64_t elapsed_ms = 0;
    uint32_t calls = 0;          // calls begun
    std::vector<call> trace;     // the calls the child recorded (as many as trace_kept says)
    uint32_t traced = 0;         // calls the child recorded, kept or not
    fault_description fault;     // how the module failed, when it did
    bool cancelled = false;      // ended because the request was cancelled: no module's verdict
    channel::call_times times{}; // how long its calls took, as the child counted them (timed jobs)
    // Where in the module a crash happened: "broken.so+0x1139 (broken_hook+0x19)", or empty.
    std::string site;
    // frame-time's slow calls, from the seal, for a second run to confirm; frames 0 for none.
    channel::slow_calls slow{};
};

job_report run_job(const job_request& request);

// A job on `module`, started by simhost at `self`, with host arrays of these sizes: a play job, or
// the check of that name. The caller sets the rest.
job_request play_job(const std::string& self, const std::string& module, int32_t panel_size,
                     int32_t sound_size);
job_request check_job(const std::string& self, const std::string& module, int32_t panel_size,
                      int32_t sound_size, std::string_view check);

} // namespace simhost
