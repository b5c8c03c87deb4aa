// Runs module code the only way simhost runs it: in a supervised child, with a wall-clock limit,
// and with a verdict that comes from evidence. The child says over the shared channel which call
// it is in and, at the very end, what it found; a child that ends any other way failed, and the
// report says how and where.
#pragma once

#include "tools/simhost/call.hpp"
#include "tools/simhost/channel.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// What the module wrote to its standard output and error: the first and the last 64 KB of it.
class module_output {
public:
    static constexpr std::size_t kept = std::size_t{64} * 1024;

    void append(const char* data, std::size_t size);
    bool empty() const noexcept { return total_ == 0; }
    uint64_t total() const noexcept { return total_; }
    // The text kept, with a line in the middle saying what was left out.
    std::string text() const;
    // The same, each line marked as the module's: "  module| ...", at most `most_lines` lines
    // from each end.
    std::string marked(const std::string& mark, std::size_t most_lines = SIZE_MAX) const;
    // The last bytes kept, and how many between the first and the last were left out.
    std::string tail() const;
    uint64_t left_out() const noexcept;

private:
    std::string head_;
    std::string tail_; // a ring of the last `kept` bytes once the head is full
    std::size_t tail_start_ = 0;
    uint64_t total_ = 0;
};

struct job_request {
    channel::job_spec job{};     // kind, check, module and options; set by the caller
    std::vector<call> input;     // play: the calls to make
    uint32_t trace_capacity = 0; // calls to record
    std::string self;            // simhost's own path, to start the child
    std::vector<std::string> environment;
    // Streamed results, for play jobs that asked for them.
    std::function<void(const channel::result_header&, const channel::element_change*)> on_result;
    // The module's output as it arrives, besides keeping it (drive shows it on stderr at once).
    std::function<void(const char*, std::size_t)> on_output;
    // Names a call's tag for messages ("long.scn:3"); empty when it has none.
    std::function<std::string(int32_t)> place;
    // The longest one call may take before it counts as hung; 0 leaves only the job's limit.
    int call_limit_ms = 0;
};

// How a run of module code failed, in the terms that tell one fault from another: two runs show
// the same fault when they end the same way in the same entry point (or, outside any call, in the
// same phase). A shrunk scenario must keep showing the fault it started from.
struct fault_description {
    enum class kind {
        none,          // no fault of the module's: the run passed, or failed a check's rule
        crashed,       // a signal or exception from its own fault ended the process
        hung,          // a call did not return within its limit
        exited,        // it ended the process itself
        aborted,       // it called abort(), as when a C++ exception finds no handler
        killed,        // a signal sent from outside ended the process (SIGTERM to its group)
        exception,     // a C++ exception escaped from an entry point
        wrote_outside, // it wrote into the cells the host watches outside its arrays
        stopped,       // the whole run outlasted its limit between calls: nothing a drive replays
    };

    kind what = kind::none;
    bool in_call = false; // it happened during the call `call` (or, wrote_outside, right after it)
    simhost::entry entry = simhost::entry::Load; // that call's entry point, when in_call
    channel::phase phase = channel::phase::running;
    uint32_t call = 0; // the 1-based number of that call, or of the last call begun
    int64_t at_ms = 0; // from the moment the child took up the job to the start of that call

    // A fault a drive of the recorded calls can show again.
    bool replayable() const noexcept { return what != kind::none && what != kind::stopped; }
    bool same_as(const fault_description& other) const noexcept;
    // "crashed in Elapse", "ended the process while unloading the module": for file names and
    // summaries; the report's reason says the rest.
    std::string summary() const;
};

struct job_report {
    channel::outcome outcome = channel::outcome::fail;
    bool unusable = false; // the module cannot be loaded or lacks exports
    bool faulted = false;  // crashed, hung, threw or ended the process
    std::string reason;    // simhost's own finding, never the module's output
    module_output output;
    int64_t elapsed_ms = 0;
    uint32_t calls = 0;      // calls begun
    std::vector<call> trace; // the calls the child recorded
    fault_description fault; // how the module failed, when it did
};

job_report run_job(const job_request& request);

// A job on `module`, started by simhost at `self`, with host arrays of these sizes: a play job, or
// the check of that name. The caller sets the rest.
job_request play_job(const std::string& self, const std::string& module, int32_t panel_size,
                     int32_t sound_size);
job_request check_job(const std::string& self, const std::string& module, int32_t panel_size,
                      int32_t sound_size, std::string_view check);

// The exit statuses of every command. When several apply, the highest wins.
namespace exit_status {
inline constexpr int ok = 0;        // everything held
inline constexpr int failed = 1;    // an expectation or a check failed
inline constexpr int bad_input = 2; // malformed input or usage, or output that cannot be written
inline constexpr int no_module = 3; // the module cannot be loaded or lacks exports
inline constexpr int faulted = 4;   // the module crashed, hung, threw or ended the process
} // namespace exit_status

// The table of exit statuses, as --help and the README show it.
extern const char* const exit_status_table;

} // namespace simhost
