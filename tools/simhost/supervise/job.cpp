#include "tools/simhost/supervise/job.hpp"

#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/shared_region.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace simhost {

job_request play_job(const std::string& self, const std::string& module, int32_t panel_size,
                     int32_t sound_size) {
    job_request request;
    request.self = self;
    request.job.kind = channel::job_kind::play;
    const std::size_t length = std::min(module.size(), sizeof request.job.module - 1);
    std::copy_n(module.data(), length, request.job.module);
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

job_report run_job(const job_request& request) {
    job_report report;
    std::string error;
    const auto input_calls = static_cast<uint32_t>(request.input.size());
    // Room for the largest record (every panel and sound element changed), twice over, and at
    // least a few thousand frames' worth.
    const std::size_t largest =
        sizeof(channel::result_header) +
        static_cast<std::size_t>(request.job.panel_size + request.job.sound_size) *
            sizeof(channel::element_change);
    const auto results_capacity =
        request.job.stream_results == 0
            ? uint32_t{0}
            : static_cast<uint32_t>(std::max<std::size_t>(std::size_t{1} << 22, 2 * largest));
    os::shared_region region = os::shared_region::create(
        channel::region_size(input_calls, request.trace_capacity, results_capacity), error);
    if (!region) {
        report.reason = "simhost: " + error;
        return report;
    }
    auto& b = *static_cast<channel::block*>(region.data());
    b.magic = channel::magic;
    b.size = static_cast<uint32_t>(region.size());
    b.nonce = os::fresh_number();
    b.job = request.job;
    b.job.input_calls = input_calls;
    b.job.trace_capacity = request.trace_capacity;
    b.job.results_capacity = results_capacity;
    if (input_calls > 0) {
        std::memcpy(channel::input_of(b), request.input.data(), input_calls * sizeof(call));
    }

    std::string pending; // results not yet whole
    bool results_damaged = false;
    os::supervised_run run;
    run.arguments = {request.self};
    // The job's limit counts from the moment the child has taken it up; the limit of one call
    // from the moment it began. A child that has given its verdict is left to end.
    run.timeout_ms = static_cast<int>(startup_limit_ms) + request.job.timeout_ms + 10000;
    run.environment = request.environment;
    const int64_t spawned_ns = os::steady_nanoseconds();
    const int64_t job_limit_ns = int64_t{request.job.timeout_ms} * 1000000;
    const int64_t call_limit_ns = int64_t{request.call_limit_ms} * 1000000;
    run.should_stop = [&b, spawned_ns, job_limit_ns, call_limit_ns] {
        const int64_t now = os::steady_nanoseconds();
        if (b.verdict.done.load(std::memory_order_acquire) != 0) return false;
        const int64_t attached = b.progress.attached.load(std::memory_order_acquire);
        if (attached == 0) return now - spawned_ns > startup_limit_ms * 1000000;
        if (now - attached > job_limit_ns) return true;
        return call_limit_ns > 0 && b.progress.in_call.load(std::memory_order_acquire) != 0 &&
               now - b.progress.call_began.load() > call_limit_ns;
    };
    run.on_output = [&](const char* data, std::size_t size) {
        report.output.append(data, size);
        if (request.on_output) request.on_output(data, size);
    };
    // Takes what the child has put in the results ring since the last look, whole records to
    // the caller, the rest kept for the next look.
    run.on_tick = [&] {
        // What the parent set up is taken from its own copy: the child's may have been written
        // over.
        channel::results_ring& ring = b.results;
        const uint64_t capacity = results_capacity;
        if (capacity == 0 || results_damaged) return;
        const uint64_t written = ring.written.load(std::memory_order_acquire);
        const uint64_t taken = ring.taken.load(std::memory_order_relaxed);
        if (written == taken || written - taken > capacity) return;
        const std::byte* bytes = channel::results_of(b);
        const auto at = static_cast<std::size_t>(taken % capacity);
        const auto size = static_cast<std::size_t>(written - taken);
        const std::size_t first =
            std::min<std::size_t>(size, static_cast<std::size_t>(capacity) - at);
        pending.append(reinterpret_cast<const char*>(bytes + at), first);
        pending.append(reinterpret_cast<const char*>(bytes), size - first);
        ring.taken.store(written, std::memory_order_release);
        std::size_t used = 0;
        while (pending.size() - used >= sizeof(channel::result_header)) {
            channel::result_header header{};
            std::memcpy(&header, pending.data() + used, sizeof header);
            // More changes than the arrays have elements: the module wrote over the ring, and
            // nothing in it can be read any more.
            if (header.changes >
                static_cast<uint32_t>(request.job.panel_size + request.job.sound_size)) {
                pending.clear();
                used = 0;
                results_damaged = true;
                break;
            }
            const std::size_t whole =
                sizeof header + std::size_t{header.changes} * sizeof(channel::element_change);
            if (pending.size() - used < whole) break;
            std::vector<channel::element_change> changes(header.changes);
            if (header.changes > 0) {
                std::memcpy(changes.data(), pending.data() + used + sizeof header,
                            changes.size() * sizeof(channel::element_change));
            }
            if (request.on_result) request.on_result(header, changes.data());
            used += whole;
        }
        pending.erase(0, used);
    };
    const os::child_end end = os::supervise(region, run);
    const int64_t now_ns = os::steady_nanoseconds();

    report.elapsed_ms = end.elapsed_ms;
    report.calls = b.progress.calls.load();
    const uint32_t traced = std::min(b.progress.traced.load(), request.trace_capacity);
    report.trace.assign(channel::trace_of(b), channel::trace_of(b) + traced);

    // The verdict counts only when the child gave it, unloaded the module, said it was done with
    // this job's nonce and then ended with status 0: anything else is a fault of the module's.
    const bool finished = b.verdict.done.load() == b.nonce &&
                          static_cast<int64_t>(b.verdict.pid) == end.pid &&
                          end.ended == os::child_end::how::exited && end.code == 0;
    const bool given = b.verdict.given.load() != 0;
    // Within its array, whatever the module has written there.
    const std::string verdict_reason(b.verdict.reason,
                                     strnlen(b.verdict.reason, sizeof b.verdict.reason));
    report.fault = fault_of(end, b, finished, given);
    if (finished && given) {
        report.outcome = static_cast<channel::outcome>(b.verdict.outcome);
        report.unusable = b.verdict.unusable != 0;
        report.faulted = report.outcome == channel::outcome::fault;
        report.reason = verdict_reason;
        // The child's records are memory the module can reach: a verdict or results it wrote
        // over are no evidence.
        if (b.verdict.outcome > static_cast<uint32_t>(channel::outcome::fault)) {
            report.outcome = channel::outcome::fail;
            report.reason = "the module wrote over simhost's verdict";
        } else if (results_damaged && report.outcome == channel::outcome::pass) {
            report.outcome = channel::outcome::fail;
            report.reason = "the module wrote over the results simhost reads";
        }
        return report;
    }
    report.faulted = end.ended != os::child_end::how::not_started;
    report.outcome = channel::outcome::fault;
    report.reason = describe_end(end, b, request.place, request.job.timeout_ms, now_ns);
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    if (phase == channel::phase::loading) report.unusable = true;
    // What the check had found before the module went on to end the process.
    if (given && static_cast<channel::outcome>(b.verdict.outcome) != channel::outcome::pass &&
        !verdict_reason.empty()) {
        report.reason += "; before that: " + verdict_reason;
    }
    return report;
}

} // namespace simhost
