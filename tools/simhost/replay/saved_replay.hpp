// From a failed run to a scenario that shows the failure again: the calls the child recorded,
// shrunk while the same fault still happens, written where the user can find them, and the
// command that replays them.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/replay/call_store.hpp"
#include "tools/simhost/replay/shrink.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace simhost {

// How the calls are played again: the module, simhost, and the host's arrays as the failed run
// had them.
struct replay_settings {
    std::string plugin;
    std::string self;
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    int64_t shrink_ms = 30000; // the shrinker's time; 0 writes the calls as recorded
    uint64_t memory_mb = 0;    // the memory limit of the run, 0 for the default
    // The tool the failed run was under (--under), which the replay command names. The calls are
    // shrunk under it only when the fault is one that the tool alone sees (memcheck's errors):
    // any other shows without it, faster.
    run_tool tool;
};

// A play job of `calls` and the Dispose every drive ends with, as `simhost drive` plays them; the
// whole job and each call limited to `limit_ms`; under the settings' tool, when they name one.
job_request play_request(const replay_settings& s, const std::vector<call>& calls, int limit_ms);

// The same for the `count` calls of a store from `first` on, read as the child takes them.
job_request play_request(const replay_settings& s, call_store& store, uint64_t first,
                         uint64_t count, int limit_ms);

// The probe that plays a candidate in a child and asks for the same fault as `target`.
probe fault_probe(const fault_description& target, const replay_settings& s, int limit_ms);

// The folder scenarios are written to: the one given, or a new one under the system's temporary
// directory, made when the first scenario is written. Safe to share between threads.
class trace_folder {
public:
    explicit trace_folder(std::string given) : given_(std::move(given)) {}

    // The folder, made on first use; empty, with `error`, when it cannot be made.
    std::string path(std::string& error);

private:
    std::mutex mutex_;
    std::string given_;
    std::string made_;
    std::string error_;
};

struct saved_replay {
    std::string file;    // the scenario written, or empty
    std::string command; // the command that replays it
    std::string note;    // what was written or why nothing was: "3 of 48,613 calls, shrunk ..."
};

// Writes the calls of `failed` as `name`.scn in `folder`, shrunk first within the settings'
// time. `header` says where the calls come from ("check random, seed 7"). Nothing is written for a
// run that did not fault, or whose trace lost calls.
saved_replay save_replay(const job_report& failed, const std::string& name,
                         const std::string& header, const replay_settings& s, trace_folder& folder);

// The same for a run whose calls the parent kept in `store` as it gave them, in place of the
// child's trace: a run of millions of calls is shrunk without holding them.
saved_replay save_replay(const job_report& failed, call_store& store, const std::string& name,
                         const std::string& header, const replay_settings& s, trace_folder& folder);

// `file` in `folder`, with the folder's own separator.
std::string path_in(const std::string& folder, const std::string& file);

// A name made safe for a file on every platform: "first-call:Load" as "first-call-Load".
std::string file_name_of(const std::string& name);

} // namespace simhost
