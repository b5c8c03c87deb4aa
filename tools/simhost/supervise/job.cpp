#include "tools/simhost/supervise/job.hpp"

#include "tools/simhost/module/module_file.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/shared_region.hpp"
#include "tools/simhost/supervise/input_feed.hpp"

#include <algorithm>
#include <cstdint>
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

// The channel with the job written into it, before the child starts: the caller's region when it
// is large enough, a new one otherwise (which then becomes the caller's, when it keeps one). A
// play job's input area is the ring the parent feeds as the child goes; any other job's holds
// its calls from the start.
os::shared_region* channel_for(const job_request& request, uint32_t input_calls,
                               uint32_t results_capacity, os::shared_region& own,
                               std::string& error) {
    const std::size_t size = channel::region_size(input_calls, request.trace_capacity,
                                                  results_capacity, request.dictionary.size());
    os::shared_region* region = request.region != nullptr ? request.region : &own;
    if (!*region || region->size() < size) {
        *region = os::shared_region::create(size, error);
        if (!*region) return nullptr;
    } else {
        // What the last child left: the block starts afresh, and the areas after it are read only
        // as far as this job's own counts say.
        std::memset(region->data(), 0, sizeof(channel::block));
    }
    auto& b = *static_cast<channel::block*>(region->data());
    b.magic = channel::magic;
    b.size = static_cast<uint32_t>(std::min<std::size_t>(region->size(), UINT32_MAX));
    b.nonce = os::fresh_number();
    b.job = request.job;
    b.job.input_calls = input_calls;
    b.job.trace_capacity = request.trace_capacity;
    b.job.results_capacity = results_capacity;
    if (request.job.kind != channel::job_kind::play && input_calls > 0) {
        std::memcpy(channel::input_of(b), request.input.data(), input_calls * sizeof(call));
    }
    if (!request.dictionary.empty()) {
        std::memcpy(channel::dictionary_of(b), request.dictionary.data(),
                    request.dictionary.size() * sizeof(uint32_t));
    }
    return region;
}

// Takes what the child has put in the results ring since the last look: whole records to the
// caller, the rest kept for the next look. What the parent set up is taken from its own copy:
// the child's may have been written over.
class results_reader {
public:
    results_reader(channel::block& b, const job_request& request, uint32_t capacity)
        : b_(b), request_(request), capacity_(capacity) {}

    bool damaged() const noexcept { return damaged_; }

    void take() {
        channel::results_ring& ring = b_.results;
        if (capacity_ == 0 || damaged_) return;
        const uint64_t written = ring.written.load(std::memory_order_acquire);
        const uint64_t taken = ring.taken.load(std::memory_order_relaxed);
        if (written == taken || written - taken > capacity_) return;
        const std::byte* bytes = channel::results_of(b_);
        const auto at = static_cast<std::size_t>(taken % capacity_);
        const auto size = static_cast<std::size_t>(written - taken);
        const std::size_t first = std::min<std::size_t>(size, capacity_ - at);
        pending_.append(reinterpret_cast<const char*>(bytes + at), first);
        pending_.append(reinterpret_cast<const char*>(bytes), size - first);
        ring.taken.store(written, std::memory_order_release);
        hand_over();
    }

private:
    void hand_over() {
        std::size_t used = 0;
        while (pending_.size() - used >= sizeof(channel::result_header)) {
            channel::result_header header{};
            std::memcpy(&header, pending_.data() + used, sizeof header);
            // More changes than the arrays have elements: the module wrote over the ring, and
            // nothing in it can be read any more.
            if (header.changes >
                static_cast<uint32_t>(request_.job.panel_size + request_.job.sound_size)) {
                pending_.clear();
                damaged_ = true;
                return;
            }
            const std::size_t whole =
                sizeof header + std::size_t{header.changes} * sizeof(channel::element_change);
            if (pending_.size() - used < whole) break;
            changes_.resize(header.changes);
            if (header.changes > 0) {
                std::memcpy(changes_.data(), pending_.data() + used + sizeof header,
                            changes_.size() * sizeof(channel::element_change));
            }
            if (request_.on_result) request_.on_result(header, changes_.data());
            used += whole;
        }
        pending_.erase(0, used);
    }

    channel::block& b_;
    const job_request& request_;
    uint32_t capacity_;
    std::string pending_; // results not yet whole
    std::vector<channel::element_change> changes_;
    bool damaged_ = false;
};

// The parent's limits, asked every few milliseconds: the start, the whole job, one call. A child
// that has given its verdict is left to end. The child reads no clock for its calls: a call
// began, as far as the limit goes, when the parent first saw the call counter at its number,
// and the parent writes that time down for the fault's description.
std::function<bool()> limits_of(channel::block& b, const job_request& request, bool& cancelled) {
    const int64_t spawned_ns = os::steady_nanoseconds();
    const int64_t job_limit_ns = int64_t{request.job.timeout_ms} * 1000000;
    const int64_t call_limit_ns = int64_t{request.call_limit_ms} * 1000000;
    return [&b, &request, &cancelled, spawned_ns, job_limit_ns, call_limit_ns,
            seen = uint32_t{0}]() mutable {
        const int64_t now = os::steady_nanoseconds();
        if (request.cancelled && request.cancelled()) {
            cancelled = true;
            return true;
        }
        if (b.verdict.done.load(std::memory_order_acquire) != 0) return false;
        const int64_t attached = b.progress.attached.load(std::memory_order_acquire);
        if (attached == 0) return now - spawned_ns > startup_limit_ms * 1000000;
        const uint32_t calls = b.progress.calls.load(std::memory_order_acquire);
        if (calls != seen) {
            seen = calls;
            b.progress.call_began.store(now, std::memory_order_relaxed);
        }
        if (now - attached > job_limit_ns) return true;
        return call_limit_ns > 0 && b.progress.in_call.load(std::memory_order_acquire) != 0 &&
               now - b.progress.call_began.load() > call_limit_ns;
    };
}

// The verdict of a child that proved it ran to its end; the child's records are memory the
// module can reach, so a verdict or results it wrote over are no evidence.
void take_verdict(const channel::block& b, bool results_damaged, const std::string& reason,
                  job_report& report) {
    report.outcome = static_cast<channel::outcome>(b.verdict.outcome);
    report.unusable = b.verdict.unusable != 0;
    report.faulted = report.outcome == channel::outcome::fault;
    report.reason = reason;
    if (b.verdict.outcome > static_cast<uint32_t>(channel::outcome::fault)) {
        report.outcome = channel::outcome::fail;
        report.reason = "the module wrote over simhost's verdict";
    } else if (results_damaged && report.outcome == channel::outcome::pass) {
        report.outcome = channel::outcome::fail;
        report.reason = "the module wrote over the results simhost reads";
    }
}

// Everything the report says of a child that ended any way but by proving it ran to its end.
void take_fault(const os::child_end& end, const channel::block& b, const job_request& request,
                bool given, const std::string& reason, job_report& report) {
    report.faulted = end.ended != os::child_end::how::not_started;
    report.outcome = channel::outcome::fault;
    report.reason =
        describe_end(end, b, request.place, request.job.timeout_ms, os::steady_nanoseconds());
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    if (phase == channel::phase::loading) report.unusable = true;
    if (end.ended == os::child_end::how::signalled &&
        report.fault.what == fault_description::kind::crashed) {
        report.site = place_of_instruction(request.job.module, b.fault.pc, b.module_image.low,
                                           b.module_image.high, b.module_image.origin);
        if (!report.site.empty()) report.reason += ", at " + report.site;
    }
    // What the check had found before the module went on to end the process.
    if (given && static_cast<channel::outcome>(b.verdict.outcome) != channel::outcome::pass &&
        !reason.empty()) {
        report.reason += "; before that: " + reason;
    }
}

} // namespace

job_report run_job(const job_request& request) {
    job_report report;
    std::string error;
    const uint32_t results_capacity = results_capacity_for(request.job);
    const uint32_t input_capacity = input_capacity_for(request);
    const uint32_t input_calls =
        input_capacity > 0 ? input_capacity : static_cast<uint32_t>(request.input.size());
    os::shared_region own;
    os::shared_region* region = channel_for(request, input_calls, results_capacity, own, error);
    if (region == nullptr) {
        report.reason = "simhost: " + error;
        return report;
    }
    auto& b = *static_cast<channel::block*>(region->data());
    results_reader results(b, request, results_capacity);
    input_feed input(b, request, input_capacity);
    input.feed();
    os::supervised_run run;
    run.arguments = {request.self};
    // The job's limit counts from the moment the child has taken it up; the limit of one call
    // from the moment it began.
    run.timeout_ms = static_cast<int>(startup_limit_ms) + request.job.timeout_ms + 10000;
    run.environment = request.environment;
    run.should_stop = limits_of(b, request, report.cancelled);
    run.on_output = [&](const char* data, std::size_t size) {
        report.output.append(data, size);
        if (request.on_output) request.on_output(data, size);
    };
    run.on_tick = [&] {
        input.feed();
        results.take();
    };
    const os::child_end end = os::supervise(*region, run);

    report.elapsed_ms = end.elapsed_ms;
    report.calls = b.progress.calls.load();
    report.traced = std::min(b.progress.traced.load(), request.trace_capacity);
    std::memcpy(&report.times, &b.times, sizeof report.times);
    // The verdict counts only when the child gave it, unloaded the module, said it was done with
    // this job's nonce and then ended with status 0: anything else is a fault of the module's.
    const bool finished = b.verdict.done.load() == b.nonce &&
                          static_cast<int64_t>(b.verdict.pid) == end.pid &&
                          end.ended == os::child_end::how::exited && end.code == 0;
    const bool given = b.verdict.given.load() != 0;
    // Within its array, whatever the module has written there.
    const std::string reason(b.verdict.reason, strnlen(b.verdict.reason, sizeof b.verdict.reason));
    report.fault = fault_of(end, b, finished, given);
    if (finished && given) {
        take_verdict(b, results.damaged(), reason, report);
    } else {
        take_fault(end, b, request, given, reason, report);
    }
    // Where the parent put the trace, by its own counts: the child's may have been written over.
    std::size_t kept = report.traced;
    if (request.trace_kept) kept = std::min(kept, request.trace_kept(report));
    const call* trace =
        channel::input_of(b) + input_calls + channel::dictionary_slots(request.dictionary.size());
    report.trace.assign(trace, trace + kept);
    return report;
}

} // namespace simhost
