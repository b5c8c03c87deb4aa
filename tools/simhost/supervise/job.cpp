#include "tools/simhost/supervise/job.hpp"

#include "tools/simhost/module/module_file.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/child_world.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/library.hpp"
#include "tools/simhost/os/shared_region.hpp"
#include "tools/simhost/supervise/input_feed.hpp"
#include "tools/simhost/supervise/phase_clock.hpp"
#include "tools/simhost/supervise/results_reader.hpp"
#include "tools/simhost/supervise/sanitizer.hpp"
#include "tools/simhost/supervise/seal_keeper.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace simhost {

uint64_t default_memory_mb() {
    const uint64_t machine = os::physical_memory() >> 20;
    return std::clamp<uint64_t>(machine / 4, 256, 16384);
}

void note_hang(const run_limits& limits, const fault_description& fault) noexcept {
    if (limits.hung_in == nullptr || fault.what != fault_description::kind::hung || !fault.in_call)
        return;
    const auto e = static_cast<uint32_t>(fault.entry);
    if (e < 32) limits.hung_in->fetch_or(uint32_t{1} << e);
}

std::string limit_options(const run_limits& limits) {
    const run_limits defaults;
    std::string options;
    if (limits.call_ms != defaults.call_ms) {
        options += " --timeout-ms " + std::to_string(limits.call_ms);
    }
    if (limits.total_ms != defaults.total_ms) {
        options += " --total-timeout " + std::to_string(limits.total_ms) + "ms";
    }
    if (limits.memory_mb != defaults.memory_mb) {
        options += " --memory-limit " + std::to_string(limits.memory_mb);
    }
    return options;
}

job_request play_job(const std::string& self, const std::string& module, int32_t panel_size,
                     int32_t sound_size) {
    job_request request;
    request.self = self;
    request.module = module;
    request.job.kind = channel::job_kind::play;
    request.job.panel_size = panel_size;
    request.job.sound_size = sound_size;
    return request;
}

job_request check_job(const std::string& self, const std::string& module, int32_t panel_size,
                      int32_t sound_size, std::string_view check) {
    job_request request = play_job(self, module, panel_size, sound_size);
    request.job.kind = channel::job_kind::check;
    const std::size_t length = std::min(check.size(), sizeof request.job.check - 1);
    std::copy_n(check.data(), length, request.job.check);
    return request;
}

namespace {

// Room for the largest record (every panel and sound element changed), twice over, and at least
// a few thousand frames' worth; none when the job streams no results.
uint32_t results_capacity_for(const channel::job_spec& job) {
    if (job.stream_results == static_cast<uint32_t>(channel::results_stream::none)) return 0;
    const std::size_t largest =
        sizeof(channel::result_header) +
        static_cast<std::size_t>(job.panel_size + job.sound_size) * sizeof(channel::element_change);
    return static_cast<uint32_t>(std::max<std::size_t>(std::size_t{1} << 22, 2 * largest));
}

// The job as the parent sets it up, limits and sizes included; the parent reads its own copy,
// never the channel's, which the module may have written over.
channel::job_spec job_of(const job_request& request, uint32_t input_calls, const run_tool& tool) {
    channel::job_spec job = request.job;
    job.input_calls = input_calls;
    job.trace_capacity = request.trace_capacity;
    job.results_capacity = results_capacity_for(job);
    job.call_limit_ms = request.limits.call_ms;
    job.total_limit_ms = request.limits.total_ms;
    const uint64_t memory_mb =
        request.limits.memory_mb != 0 ? request.limits.memory_mb : default_memory_mb();
    job.memory_limit = tool.unlimited_memory ? 0 : memory_mb << 20;
    if (tool.owns_heap) job.module_allocator = 1;
    // Under a user's limit below it (ulimit -v), that limit is the module's, less simhost's own.
    if (const uint64_t most = os::address_space_limit();
        most != 0 && job.memory_limit != 0 && most < job.memory_limit) {
        job.memory_limit = most;
    }
    return job;
}

// The channel with the job written into it, before the child starts: the caller's region when it
// is large enough, a new one otherwise (which then becomes the caller's, when it keeps one). A
// play job's input area is the ring the parent feeds as the child goes; any other job's holds
// its calls from the start.
os::shared_region* channel_for(const job_request& request, const channel::job_spec& job,
                               os::shared_region& own, std::string& error) {
    const std::size_t size = channel::region_size(job.input_calls, job.trace_capacity,
                                                  job.results_capacity, request.dictionary.size());
    os::shared_region* region = request.region != nullptr ? request.region : &own;
    if (!*region || region->size() < size) {
        // A region kept for later jobs is made with room to spare, so that a job with a few more
        // calls than the last reuses it: its pages cost nothing until they are written.
        const std::size_t room = request.region != nullptr ? size + size / 2 : size;
        *region = os::shared_region::create(room, error);
        if (!*region) return nullptr;
    } else {
        // What the last child left: the block starts afresh (its seal among it), and the areas
        // after it are read only as far as this job's own counts say.
        std::memset(region->data(), 0, sizeof(channel::block));
    }
    auto& b = *static_cast<channel::block*>(region->data());
    b.magic = channel::magic;
    b.size = static_cast<uint32_t>(std::min<std::size_t>(region->size(), UINT32_MAX));
    b.job = job;
    if (request.job.kind != channel::job_kind::play && job.input_calls > 0) {
        std::memcpy(channel::input_of(b), request.input.data(), job.input_calls * sizeof(call));
    }
    if (!request.dictionary.empty()) {
        std::memcpy(channel::dictionary_of(b, job), request.dictionary.data(),
                    request.dictionary.size() * sizeof(uint32_t));
    }
    return region;
}

// What the seal says of a play job's calls against what the parent put in: empty when the child
// played them all, or ended early with a finding of its own.
std::string input_damage(const channel::sealed_verdict& s, const input_feed& input) {
    if (s.input_ended == 0) {
        if (s.outcome != static_cast<uint32_t>(channel::outcome::pass)) return {};
        return "the child stopped taking calls after " + counted(s.input_taken, "call") +
               " and passed";
    }
    if (!input.closed() || s.input_taken != input.put()) {
        return "the child found the end of the calls after " + counted(s.input_taken, "call") +
               "; simhost had put in " + with_commas(input.put()) +
               (input.closed() ? "" : " and had more to come");
    }
    if (s.input_digest != input.digest()) {
        return "the calls the child played are not those simhost put in";
    }
    return {};
}

// The verdict of a child that proved it ran to its end, from its seal; the results it streamed
// must be all it sealed, and a play job's calls all the parent put in.
void take_sealed(const channel::sealed_verdict& s, const results_reader& results,
                 const input_feed* input, job_report& report) {
    report.outcome = static_cast<channel::outcome>(s.outcome);
    report.unusable = s.unusable != 0;
    report.faulted = report.outcome == channel::outcome::fault;
    report.simhost_failed = s.ended_by == static_cast<uint32_t>(channel::fault_kind::simhost);
    report.reason.assign(s.reason, strnlen(s.reason, sizeof s.reason));
    report.calls = s.calls;
    report.slow = s.slow;
    report.slow.count = std::min<uint32_t>(report.slow.count, channel::slow_calls_kept);
    std::string damage = results.damage();
    if (damage.empty() && results.count() != s.results) {
        damage = "simhost read " + counted(results.count(), "record") + ", the child wrote " +
                 with_commas(s.results);
    } else if (damage.empty() && results.digest() != s.results_digest) {
        damage = "the records simhost read are not those the child wrote";
    }
    if (const std::string calls = input != nullptr ? input_damage(s, *input) : std::string();
        !calls.empty()) {
        damage = "damaged the calls simhost gives the child in the channel: " + calls;
    } else if (!damage.empty()) {
        damage = "damaged the results simhost reads from the channel: " + damage;
    }
    if (s.outcome > static_cast<uint32_t>(channel::outcome::fault)) {
        report.outcome = channel::outcome::fail;
        report.reason = "simhost: a sealed verdict of no known outcome";
    } else if (!damage.empty()) {
        report.outcome = channel::outcome::fault;
        report.faulted = true;
        report.fault.what = fault_description::kind::damaged;
        report.reason = std::move(damage);
    }
}

// Everything the report says of a child that ended any way but by proving it ran to its end.
void take_fault(const os::child_end& end, const channel::block& b, const job_request& request,
                const limit_reached& limit, const channel::job_spec& job, const std::string& damage,
                job_report& report) {
    report.faulted = end.ended != os::child_end::how::not_started;
    report.simhost_failed = !report.faulted;
    report.outcome = report.faulted ? channel::outcome::fault : channel::outcome::fail;
    report.reason = describe_end(end, b, request.place, limit, job.memory_limit >> 20);
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    if (phase == channel::phase::loading && report.faulted) report.unusable = true;
    // A crash, as the fault's identity has it (on Windows an exit with an exception's code).
    if (report.fault.what == fault_description::kind::crashed) {
        report.site = place_of_instruction(request.module, b.fault.pc, b.module_image.low,
                                           b.module_image.high, b.module_image.origin);
        if (!report.site.empty()) report.reason += ", at " + report.site;
    }
    if (!damage.empty()) {
        report.reason += "; before that it damaged the results simhost reads: " + damage;
    }
    // What the check had found before the module went on to end the process.
    const std::string found(b.verdict.reason, strnlen(b.verdict.reason, sizeof b.verdict.reason));
    if (b.verdict.given.load() != 0 &&
        static_cast<channel::outcome>(b.verdict.outcome) != channel::outcome::pass &&
        !found.empty()) {
        report.reason += "; before that: " + found;
    }
}

// What keeps a path from naming a module file, in words a user can act on, before any child
// opens it (a FIFO would hold the loader for ever); empty when nothing does.
std::string not_a_module_file(const std::string& module) {
    const std::string file = os::native_path(module);
    std::string error;
    bool missing = false;
    if (os::is_regular_file(file, error, &missing)) return {};
    if (missing) return "there is no such file";
    if (os::kind_of(file) == os::path_kind::folder) return "a folder, not a module";
    return error;
}

// The verdict of the run, from how the child ended, its seal and what the parent saw.
void judge(const os::child_end& end, const channel::block& b, const job_request& request,
           const run_tool& tool, const channel::job_spec& job, const seal_keeper& keeper,
           const phase_clock& clock, const results_reader& results, const input_feed& input,
           job_report& report) {
    // The verdict counts only when the child sealed it with this run's key, after unloading the
    // module, and then ended with status 0: anything else is a fault of the module's.
    const channel::sealed_verdict& sealed = b.sealed;
    const bool proven = keeper.proves(sealed);
    const bool exited = proven && end.ended == os::child_end::how::exited;
    // A tool that found errors says so by the exit status of a child that ended well.
    const bool tool_found = exited && tool.finding_status != 0 && end.code == tool.finding_status;
    const bool finished = exited && (end.code == 0 || tool_found);
    report.fault = fault_of(end, b, finished, sealed, clock.reached());
    // A child refused as it looked when dying, that then died of a signal (not one simhost
    // stopped), is judged by how it died.
    const bool died = keeper.refused_dying() && end.ended == os::child_end::how::signalled;
    if (keeper.refused() && !died) {
        report.faulted = true;
        report.outcome = channel::outcome::fault;
        report.fault.what = keeper.refusal_kind();
        report.reason = keeper.refusal();
        // Once the check has ended, nothing more is to be said of where.
        if (b.progress.phase.load() != static_cast<uint32_t>(channel::phase::finished)) {
            report.reason += ", " + where_in(b, request.place);
        }
    } else if (sealed.sealed.load() != 0 && !proven) {
        report.faulted = true;
        report.outcome = channel::outcome::fault;
        report.fault.what = fault_description::kind::forged;
        report.reason =
            "forged simhost's verdict: the seal in the channel is not simhost's (" +
            describe_end(end, b, request.place, clock.reached(), job.memory_limit >> 20) + ")";
    } else if (finished) {
        take_sealed(sealed, results, job.kind == channel::job_kind::play ? &input : nullptr,
                    report);
        if (tool_found && report.outcome == channel::outcome::pass) {
            report.outcome = channel::outcome::fail;
            report.fault.what = fault_description::kind::tool_found;
            report.reason = tool.name + " found errors in the module: its report is in the "
                                        "module's output";
        }
    } else {
        take_fault(end, b, request, clock.reached(), job, results.damage(), report);
    }
}

// The sanitizer's report of a run with a sanitized module: the finding, beside simhost's own.
void take_sanitizer_report(const run_tool& tool, job_report& report) {
    if (tool.sanitizer.empty()) return;
    const std::string found = sanitizer_finding(report.output.text());
    if (found.empty()) return;
    if (report.outcome == channel::outcome::pass) {
        report.outcome = channel::outcome::fail;
        report.reason = tool.sanitizer + " reported: " + found;
    } else {
        report.reason += "; " + tool.sanitizer + " reported: " + found;
    }
    report.reason += " (its report, with the stack, is in the module's output)";
}

// A simhost built with the sanitizers (the project's own sanitized build) has their runtime in
// every child: a sanitized module's calls into it find it there, as in any sanitized host, and a
// second runtime loaded first would be refused as incompatible with it.
#ifdef SIMHOST_SANITIZED
constexpr bool sanitizers_in_simhost = true;
#else
constexpr bool sanitizers_in_simhost = false;
#endif

// The request's tool, with the runtime of the sanitizer the module is built with, when it is.
run_tool tool_for(const job_request& request) {
    run_tool tool = request.tool;
    if (sanitizers_in_simhost) return tool;
    const std::string module = os::native_path(request.module);
    const sanitizer_runtime runtime = sanitizer_of(module);
    if (runtime.empty() || !tool.sanitizer.empty()) return tool;
    // valgrind runs the module's code on a machine of its own, which a sanitizer's runtime
    // does not run on.
    const bool under_valgrind = tool.name == "valgrind";
    if (!runtime.library.empty() && !under_valgrind) run_with_sanitizer(runtime, tool);
    // Said once for each module, however many runs a command makes of it.
    static std::mutex lock;
    static std::vector<std::string> told;
    const std::lock_guard<std::mutex> held(lock);
    if (std::find(told.begin(), told.end(), module) != told.end()) return tool;
    told.push_back(module);
    if (under_valgrind) {
        os::write_err("simhost: " + request.module + " is built with " + runtime.name +
                      ", whose runtime valgrind cannot run: check a build without it under "
                      "valgrind\n");
    } else if (runtime.library.empty()) {
        os::write_err("simhost: " + request.module + " is built with " + runtime.name + " (it " +
                      runtime.sign +
                      "), and its runtime is not found here: it loads in a "
                      "process of its sanitizer's only\n");
    } else {
        os::write_err("simhost: " + tool.notes.back() + "\n");
    }
    return tool;
}

} // namespace

job_report run_job(const job_request& request) {
    job_report report;
    std::string error;
    if (const std::string why = not_a_module_file(request.module); !why.empty()) {
        report.unusable = true;
        report.reason = "cannot load " + request.module + ": " + why;
        return report;
    }
    const uint32_t input_capacity = input_capacity_for(request);
    const run_tool tool = tool_for(request);
    const channel::job_spec job = job_of(
        request, input_capacity > 0 ? input_capacity : static_cast<uint32_t>(request.input.size()),
        tool);
    os::shared_region own;
    os::shared_region* region = channel_for(request, job, own, error);
    if (region == nullptr) {
        report.simhost_failed = true;
        report.reason = "simhost " + error;
        return report;
    }
    auto& b = *static_cast<channel::block*>(region->data());
    results_reader results(b, job, request.on_result);
    input_feed input(b, request, input_capacity);
    input.feed();
    phase_clock clock(b, request.limits, os::steady_nanoseconds);
    seal_keeper keeper;
    os::supervised_run run;
    run.arguments = {request.self};
    run.child_arguments = {request.module};
    if (!tool.empty()) run.tool = tool_command(tool, request.run_name);
    run.tool_files = tool.files;
    run.tool_keeps_signal_mask = tool.keeps_signal_mask;
    run.in_group = tool.system_pids;
    run.terminal = tool.terminal;
    // A backstop behind the parent's own limits.
    run.timeout_ms = static_cast<int>(std::min<int64_t>(
        startup_limit_ms + (job.total_limit_ms > 0 ? job.total_limit_ms : int64_t{24} * 3600000) +
            10000,
        int64_t{1} << 30));
    run.environment = request.environment;
    run.environment.insert(run.environment.end(), tool.environment.begin(), tool.environment.end());
    run.memory_limit = job.memory_limit;
    run.pid_offset = request.pid_offset;
    int64_t refused_at = -1;
    run.should_stop = [&] {
        if (request.cancelled && request.cancelled()) {
            report.cancelled = true;
            return true;
        }
        if (!keeper.refused()) return clock.over();
        // A child refused as it looked when dying is given a moment to end by itself, so that
        // its end, not simhost's stop, is what is judged; it has no key to seal with meanwhile.
        if (!keeper.refused_dying()) return true;
        if (refused_at < 0) refused_at = os::steady_nanoseconds();
        return os::steady_nanoseconds() - refused_at > dying_grace_ms * 1000000 || clock.over();
    };
    run.on_key_request = [&](const os::child_look& look) { return keeper.answer(look); };
    run.on_output = [&](const char* data, std::size_t size) {
        report.output.append(data, size);
        if (request.on_output) request.on_output(data, size);
    };
    run.on_tick = [&] {
        const bool fed = input.feed();
        return results.take() || fed;
    };
    const os::child_end end = os::supervise(*region, run);

    report.elapsed_ms = end.elapsed_ms;
    report.calls = b.progress.calls.load();
    report.traced = std::min(b.progress.traced.load(), job.trace_capacity);
    std::memcpy(&report.times, &b.times, sizeof report.times);
    judge(end, b, request, tool, job, keeper, clock, results, input, report);
    take_sanitizer_report(tool, report);
    // Where the parent put the trace, by its own counts: the child's may have been written over.
    std::size_t kept = report.traced;
    if (request.trace_kept) kept = std::min(kept, request.trace_kept(report));
    const call* trace = channel::trace_of(b, job);
    if (request.trace_room != nullptr) report.trace = std::move(*request.trace_room);
    report.trace.assign(trace, trace + kept);
    return report;
}

} // namespace simhost
