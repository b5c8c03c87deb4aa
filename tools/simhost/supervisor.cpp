/*
 * Runs one job of a module in a child process and turns what happened into a report. run_job lays
 * out a shared block, lets platform::supervise start and watch the child, and meanwhile collects
 * its output and streamed results through callbacks. Afterwards it either takes the verdict the
 * child left in the block or, when the child did not end properly, words a fault from the way it
 * ended and the progress it recorded. The module can write to that block too, so sizes and counts
 * read back from it are checked against the parent's own copies.
 */
#include "tools/simhost/supervisor.hpp"

#include "tools/simhost/message.hpp"
#include "tools/simhost/platform.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace simhost {

const char* const exit_status_table = "exit status:\n"
                                      "  0  everything held\n"
                                      "  1  an expectation or a check failed\n"
                                      "  2  malformed input or usage, or the output cannot be "
                                      "written\n"
                                      "  3  the module cannot be loaded or lacks exports\n"
                                      "  4  the module faulted: it crashed, hung, threw an "
                                      "exception or ended the process\n"
                                      "  When several apply, the highest wins; every finding is "
                                      "printed.\n";

// ---- the module's output ----

void module_output::append(const char* data, std::size_t size) {
    // Counts all bytes, kept or not, as left_out() works from this total. The first `kept` bytes
    // go to head_ and never change again; later ones go to tail_, a ring holding the most recent
    // `kept` bytes.
    total_ += size;
    const std::size_t to_head = std::min(size, kept - head_.size());
    head_.append(data, to_head);
    data += to_head;
    size -= to_head;
    if (size == 0) return;
    // A piece at least as long as the ring replaces all of it, so only its last `kept` bytes
    // matter. If `kept` were 4, "abcdefghij" would leave "abcd" in the head and "ghij" in the
    // tail, with 2 bytes left out.
    if (size >= kept) {
        tail_.assign(data + size - kept, kept);
        tail_start_ = 0;
        return;
    }
    // While the ring is still filling, tail_start_ stays 0 and the bytes lie in order.
    if (tail_.size() < kept) {
        const std::size_t grow = std::min(size, kept - tail_.size());
        tail_.append(data, grow);
        data += grow;
        size -= grow;
    }
    // The ring is full: new bytes replace the oldest, and tail_start_ moves on to the oldest one
    // left. With `kept` at 4, adding "ij" to "efgh" gives "ijgh" with the start at 2, which tail()
    // reads as "ghij". The loop goes round again when a piece crosses the end of the buffer.
    while (size > 0) {
        const std::size_t n = std::min(size, kept - tail_start_);
        std::memcpy(tail_.data() + tail_start_, data, n);
        tail_start_ = (tail_start_ + n) % kept;
        data += n;
        size -= n;
    }
}

std::string module_output::tail() const {
    return tail_.substr(tail_start_) + tail_.substr(0, tail_start_);
}

uint64_t module_output::left_out() const noexcept {
    // Cannot go below zero, since each byte held in either part was counted in total_.
    return total_ - head_.size() - tail_.size();
}

std::string module_output::text() const {
    std::string out = head_;
    if (left_out() > 0) {
        // Puts the note on a line of its own when the head was cut in the middle of a line.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "[... " + counted(left_out(), "byte") + " left out ...]\n";
    }
    return out + tail();
}

std::string module_output::marked(const std::string& mark, std::size_t most_lines) const {
    const std::string all = text();
    // The views point into `all`, which has to stay alive and unchanged until the loop below is
    // done.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        // A last line without a newline still counts, while a final newline does not add an empty
        // line.
        if (end == std::string::npos) end = all.size();
        lines.emplace_back(all.data() + start, end - start);
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines.size() > 2 * most_lines && i == most_lines) {
            out += mark + "[... " + counted(lines.size() - 2 * most_lines, "line") +
                   " left out ...]\n";
            i = lines.size() - most_lines - 1;
            continue;
        }
        out.append(mark).append(lines[i]).append("\n");
    }
    return out;
}

// ---- the verdict ----

namespace {

// A signal the module's own fault raised, as against one sent to end the process. On Windows
// every exception code that ended a process is a fault.
bool is_crash_signal(int code) {
#if defined(_WIN32)
    (void)code;
    return true;
#else
    // These four are the usual ways to end a process from outside, so describe_end words them as
    // "was killed" rather than "crashed".
    return code != SIGKILL && code != SIGTERM && code != SIGHUP && code != SIGINT;
#endif
}

// Where the last call was: "in Elapse, frame 5,001 (long.scn:3)" and the like.
struct position {
    std::string entry;  // "Elapse"
    std::string number; // "frame 5,001" or "call 3"
    std::string place;  // " (long.scn:3)" or empty
};

position position_of(const channel::block& b, const job_request& request) {
    position p;
    const auto e = static_cast<simhost::entry>(b.progress.entry.load());
    p.entry = std::string(name_of(e));
    // Elapse is counted in frames; other entries use the running number of calls.
    p.number = e == entry::Elapse ? "frame " + with_commas(b.progress.frames.load())
                                  : "call " + with_commas(b.progress.calls.load());
    // The place is optional: without a callback, or when it knows nothing of the tag, the text
    // simply ends after the number.
    if (request.place) {
        const std::string where = request.place(b.progress.tag.load());
        if (!where.empty()) p.place = " (" + where + ")";
    }
    return p;
}

std::string element_name(const channel::fault_record& f) {
    const char* array = f.array == static_cast<int32_t>(channel::array_id::panel)   ? "panel"
                        : f.array == static_cast<int32_t>(channel::array_id::sound) ? "sound"
                                                                                    : nullptr;
    // An empty result tells describe_end that the fault was not tied to an element, and it then
    // adds nothing to the crash.
    if (array == nullptr) return {};
    const char* verb = f.access == 1 ? "wrote " : f.access == 0 ? "read " : "touched ";
    return verb + std::string(array) + "[" + std::to_string(f.index) +
           "], outside the array it was given";
}

// How long a child may take to start and take up its job before the job's own limit applies: a
// loaded machine, or Wine, can take seconds to start a process.
constexpr int64_t startup_limit_ms = 60000;

// "20 s", "2.5 s".
std::string seconds(int64_t ms) {
    char text[32];
    // A negative span, as from a start time that was overwritten, counts as 0. Below ten seconds
    // one decimal is shown: 2500 gives "2.5 s" and 20000 gives "20 s".
    const double s = static_cast<double>(std::max<int64_t>(ms, 0)) / 1000.0;
    std::snprintf(text, sizeof text, s < 10.0 ? "%.1f s" : "%.0f s", s);
    return text;
}

// The finding for a child that ended without its verdict.
std::string describe_end(const platform::child_end& end, const channel::block& b,
                         const job_request& request, int64_t now_ns) {
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    const bool in_call = b.progress.in_call.load() != 0;
    const bool called = b.progress.calls.load() > 0;
    const position p = position_of(b, request);
    // Where the child was: "in Elapse, frame 12 (a.scn:3)" for a crash, "during Load (call 1)"
    // for the other endings.
    const auto where = [&](bool crash) {
        // Only the running phase goes on to the call details below; in the others no entry of the
        // module is being played, so the phase alone says where.
        switch (phase) {
        case channel::phase::starting:
            return std::string("before loading the module");
        case channel::phase::loading:
            return std::string("while loading the module");
        case channel::phase::unloading:
            return std::string("while unloading the module");
        case channel::phase::finished:
            return std::string("after the check had ended");
        case channel::phase::running:
            break;
        }
        // A crash on another thread need not come from the entry that was running, so the text
        // says "while" it ran and does not place the crash in it.
        if (crash && b.fault.other_thread != 0) {
            return "on a thread of the module's own, " +
                   (in_call ? "while " + p.entry + " ran (" + p.number + ")"
                            : "between calls, after " + p.entry + " (" + p.number + ")") +
                   p.place;
        }
        if (in_call && crash) return "in " + p.entry + ", " + p.number + p.place;
        if (in_call) return "during " + p.entry + " (" + p.number + ")" + p.place;
        // With no call made yet, the entry and number in `p` describe nothing and are left out.
        if (!called) return std::string("before the first call");
        return "between calls, after " + p.entry + " (" + p.number + ")" + p.place;
    };

    switch (end.ended) {
    case platform::child_end::how::not_started:
        return "simhost could not start a child: " + end.error;
    case platform::child_end::how::timed_out:
    case platform::child_end::how::stopped: {
        // The child never took up its job, so the module is not blamed and the startup limit is
        // the one named.
        if (b.progress.attached.load() == 0) {
            return "simhost's child did not start in " + seconds(startup_limit_ms) +
                   "; the machine may be overloaded";
        }
        if (phase == channel::phase::running && in_call) {
            // Measured from the start of the call to the time taken after supervise returned, so
            // it can come out a little longer than the limit that ended it.
            const int64_t stuck_ms = (now_ns - b.progress.call_began.load()) / 1000000;
            return "hung in " + p.entry + ": no return in " + seconds(stuck_ms) + " (" + p.number +
                   ")" + p.place;
        }
        return "did not finish in " + with_commas(static_cast<uint64_t>(request.job.timeout_ms)) +
               " ms: stopped " + where(false);
    }
    case platform::child_end::how::signalled:
        // is_crash_signal sorts the signals: those sent to end a process are reported here, and a
        // real fault leaves the switch for the crash text at the end.
        if (!is_crash_signal(end.code)) {
            return "was killed (" + platform::describe_crash(end.code) + ") " + where(false);
        }
        break;
    case platform::child_end::how::exited:
        // An abort arrives as a plain exit, and only the kind recorded in the block tells it from
        // a call to exit.
        if (b.fault.kind.load() == static_cast<uint32_t>(channel::fault_kind::abort)) {
            return "aborted (abort() was called, as when a C++ exception finds no handler) " +
                   where(true);
        }
        // Status 0 is reported here as well: ending the process before the verdict is complete is
        // a fault whatever the status says.
        return "ended the process with status " + std::to_string(end.code) + " " + where(false);
    }
    std::string crash = "crashed (" + platform::describe_crash(end.code) + ") " + where(true);
    // Adds the array element when one was recorded, as in "crashed (...) in Elapse, frame 12:
    // wrote panel[40], outside the array it was given".
    if (const std::string element = element_name(b.fault); !element.empty()) {
        crash += ": " + element;
    }
    return crash;
}

// The fault, from how the child ended and what it left in the channel.
fault_description fault_of(const platform::child_end& end, const channel::block& b, bool finished,
                           bool given) {
    using kind = fault_description::kind;
    fault_description f;
    f.phase = static_cast<channel::phase>(b.progress.phase.load());
    f.call = b.progress.calls.load();
    const uint32_t entry = b.progress.entry.load();
    // The number comes from memory the module can overwrite, so one out of range becomes 0 and,
    // just below, also rules out in_call. That way summary() never looks up a name for a bad
    // entry.
    f.entry = static_cast<simhost::entry>(entry < entry_count ? entry : 0);
    f.in_call =
        f.phase == channel::phase::running && b.progress.in_call.load() != 0 && entry < entry_count;
    const int64_t attached = b.progress.attached.load();
    // Milliseconds from the child taking up the job to the start of its last call. It is left at
    // its default when there was no call or no start time to count from.
    if (f.call > 0 && attached != 0) f.at_ms = (b.progress.call_began.load() - attached) / 1000000;
    const auto recorded = static_cast<channel::fault_kind>(b.fault.kind.load());
    // A child that ended properly can still report a fault it caught itself. Only an exception or
    // a write outside the arrays counts here; with neither, the kind stays none.
    if (finished && given) {
        const auto ended_by = static_cast<channel::fault_kind>(b.verdict.ended_by);
        if (ended_by == channel::fault_kind::exception) f.what = kind::exception;
        if (ended_by == channel::fault_kind::wrote_outside) f.what = kind::wrote_outside;
        // The session has left the call when it reports either.
        f.in_call = f.what != kind::none;
        return f;
    }
    switch (end.ended) {
    case platform::child_end::how::not_started:
        break;
    case platform::child_end::how::timed_out:
    case platform::child_end::how::stopped:
        // A child that never attached keeps the kind none, since the module had not been reached.
        // Otherwise being stopped within a call means it hung, and outside one that it did not
        // finish.
        if (attached != 0) f.what = f.in_call ? kind::hung : kind::stopped;
        break;
    case platform::child_end::how::signalled:
        f.what = is_crash_signal(end.code) ? kind::crashed : kind::killed;
        break;
    case platform::child_end::how::exited:
        f.what = recorded == channel::fault_kind::abort ? kind::aborted : kind::exited;
        break;
    }
    return f;
}

} // namespace

bool fault_description::same_as(const fault_description& other) const noexcept {
    // Call number and time are left out on purpose of the comparison: a crash in Elapse at frame
    // 12 is the same fault as one in Elapse at frame 900. Within a call the entry has to match,
    // and outside one the phase.
    if (what != other.what || in_call != other.in_call) return false;
    return in_call ? entry == other.entry : phase == other.phase;
}

std::string fault_description::summary() const {
    // Built from the kind and the place alone, without numbers, so faults that same_as() finds
    // equal read the same, for instance "crashed in Elapse".
    std::string how;
    switch (what) {
    case kind::none:
        return "no fault";
    case kind::crashed:
        how = "crashed";
        break;
    case kind::hung:
        how = "hung";
        break;
    case kind::exited:
        how = "ended the process";
        break;
    case kind::aborted:
        how = "aborted";
        break;
    case kind::killed:
        how = "was killed";
        break;
    case kind::exception:
        how = "threw";
        break;
    case kind::wrote_outside:
        how = "wrote outside its arrays";
        break;
    case kind::stopped:
        how = "did not finish";
        break;
    }
    if (in_call) return how + " in " + std::string(name_of(entry));
    switch (phase) {
    case channel::phase::starting:
        return how + " before loading the module";
    case channel::phase::loading:
        return how + " while loading the module";
    case channel::phase::unloading:
        return how + " while unloading the module";
    case channel::phase::finished:
        return how + " after the run";
    case channel::phase::running:
        break;
    }
    return how + " between calls";
}

job_request play_job(const std::string& self, const std::string& module, int32_t panel_size,
                     int32_t sound_size) {
    job_request request;
    request.self = self;
    request.job.kind = channel::job_kind::play;
    // A path longer than the field is cut, which leaves the last byte of the array untouched for
    // the terminator.
    const std::size_t length = std::min(module.size(), sizeof request.job.module - 1);
    std::copy_n(module.data(), length, request.job.module);
    request.job.panel_size = panel_size;
    request.job.sound_size = sound_size;
    return request;
}

job_request check_job(const std::string& self, const std::string& module, int32_t panel_size,
                      int32_t sound_size, std::string_view check) {
    // Starts as a play job for the same module and sizes; only the kind and the name of the check
    // differ.
    job_request request = play_job(self, module, panel_size, sound_size);
    request.job.kind = channel::job_kind::check;
    const std::size_t length = std::min(check.size(), sizeof request.job.check - 1);
    std::copy_n(check.data(), length, request.job.check);
    return request;
}

job_report run_job(const job_request& request) {
    job_report report;
    std::string error;
    // Taken from the input itself and written over the job's own count below, so the count in the
    // block always matches the calls copied into it.
    const auto input_calls = static_cast<uint32_t>(request.input.size());
    // Room for the largest record (every panel and sound element changed), twice over, and at
    // least a few thousand frames' worth.
    const std::size_t largest =
        sizeof(channel::result_header) +
        static_cast<std::size_t>(request.job.panel_size + request.job.sound_size) *
            sizeof(channel::element_change);
    // Zero turns streaming off, and on_tick then returns at once. Otherwise the ring has at least
    // 4 MiB (1 << 22 bytes), or twice the largest record if that is more.
    const auto results_capacity =
        request.job.stream_results == 0
            ? uint32_t{0}
            : static_cast<uint32_t>(std::max<std::size_t>(std::size_t{1} << 22, 2 * largest));
    platform::shared_region region = platform::shared_region::create(
        channel::region_size(input_calls, request.trace_capacity, results_capacity), error);
    if (!region) {
        report.reason = "simhost: " + error;
        return report;
    }
    auto& b = *static_cast<channel::block*>(region.data());
    b.magic = channel::magic;
    b.size = static_cast<uint32_t>(region.size());
    // A number fresh for this job. The child has to hand it back in verdict.done, so a stray
    // nonzero value there does not pass for a finished run.
    b.nonce = platform::fresh_number();
    b.job = request.job;
    b.job.input_calls = input_calls;
    b.job.trace_capacity = request.trace_capacity;
    b.job.results_capacity = results_capacity;
    // The block has to be filled completely before supervise starts the child, which reads its job
    // from it.
    if (input_calls > 0) {
        std::memcpy(channel::input_of(b), request.input.data(), input_calls * sizeof(call));
    }

    std::string pending; // results not yet whole
    bool results_damaged = false;
    // The timeout set below is only a backstop: startup limit, job limit and 10 s more, so 90,000
    // ms for a job of 20,000. should_stop applies the finer limits and normally acts first.
    platform::supervised_run run;
    run.arguments = {request.self};
    // The job's limit counts from the moment the child has taken it up; the limit of one call
    // from the moment it began. A child that has given its verdict is left to end.
    run.timeout_ms = static_cast<int>(startup_limit_ms) + request.job.timeout_ms + 10000;
    run.environment = request.environment;
    const int64_t spawned_ns = platform::steady_nanoseconds();
    const int64_t job_limit_ns = int64_t{request.job.timeout_ms} * 1000000;
    const int64_t call_limit_ns = int64_t{request.call_limit_ms} * 1000000;
    run.should_stop = [&b, spawned_ns, job_limit_ns, call_limit_ns] {
        const int64_t now = platform::steady_nanoseconds();
        // Comes before the limits, so a child that has just finished is not stopped for being
        // late. Any nonzero value will do here; the exact nonce is checked after the child has
        // ended.
        if (b.verdict.done.load(std::memory_order_acquire) != 0) return false;
        const int64_t attached = b.progress.attached.load(std::memory_order_acquire);
        // Until the child attaches, only the startup limit applies, counted from the spawn, so a
        // slow start does not use up the job's time.
        if (attached == 0) return now - spawned_ns > startup_limit_ms * 1000000;
        if (now - attached > job_limit_ns) return true;
        // A call limit of 0 switches this check off. Time spent between calls counts toward the
        // job limit alone.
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
        // Once a record has proved bad the ring is not read again, because the start of the next
        // record can no longer be found.
        if (capacity == 0 || results_damaged) return;
        const uint64_t written = ring.written.load(std::memory_order_acquire);
        const uint64_t taken = ring.taken.load(std::memory_order_relaxed);
        // Both counters are running totals of bytes, not offsets. Their difference is what waits
        // to be read, and one larger than the ring cannot be real; that includes `taken` being
        // past `written`, as the unsigned subtraction then wraps to a huge number.
        if (written == taken || written - taken > capacity) return;
        const std::byte* bytes = channel::results_of(b);
        const auto at = static_cast<std::size_t>(taken % capacity);
        const auto size = static_cast<std::size_t>(written - taken);
        // The waiting bytes may run past the end of the ring, so they are copied in two parts.
        // With a capacity of 4,194,304, taken at 4,194,300 and 10 bytes waiting, 4 come from the
        // end and 6 from the start.
        const std::size_t first =
            std::min<std::size_t>(size, static_cast<std::size_t>(capacity) - at);
        pending.append(reinterpret_cast<const char*>(bytes + at), first);
        pending.append(reinterpret_cast<const char*>(bytes), size - first);
        // Stored only after the copy: it tells the child that the space is free, and doing so
        // earlier would let it write over bytes not yet read.
        ring.taken.store(written, std::memory_order_release);
        std::size_t used = 0;
        while (pending.size() - used >= sizeof(channel::result_header)) {
            channel::result_header header{};
            // Copied out because a record can start at any byte of `pending`, where a header may
            // not be aligned.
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
            // The rest of this record has not arrived yet; it stays in `pending` until a later
            // tick completes it.
            if (pending.size() - used < whole) break;
            std::vector<channel::element_change> changes(header.changes);
            if (header.changes > 0) {
                std::memcpy(changes.data(), pending.data() + used + sizeof header,
                            changes.size() * sizeof(channel::element_change));
            }
            if (request.on_result) request.on_result(header, changes.data());
            used += whole;
        }
        // Drops the records handed over in one go, which is cheaper than erasing after each.
        pending.erase(0, used);
    };
    // The callbacks above hold references to locals of this function and are used during this
    // call. From here on the child has ended and the block is read for the last time.
    const platform::child_end end = platform::supervise(region, run);
    const int64_t now_ns = platform::steady_nanoseconds();

    report.elapsed_ms = end.elapsed_ms;
    report.calls = b.progress.calls.load();
    // Clamped to the capacity the parent asked for, so an overwritten count cannot make the copy
    // below run past the trace.
    const uint32_t traced = std::min(b.progress.traced.load(), request.trace_capacity);
    report.trace.assign(channel::trace_of(b), channel::trace_of(b) + traced);

    // The verdict counts only when the child gave it, unloaded the module, said it was done with
    // this job's nonce and then ended with status 0: anything else is a fault of the module's.
    const bool finished = b.verdict.done.load() == b.nonce &&
                          static_cast<int64_t>(b.verdict.pid) == end.pid &&
                          end.ended == platform::child_end::how::exited && end.code == 0;
    // Separate from `finished`: a verdict may have been recorded by a child that then failed to
    // end properly. Only both together make it the outcome; a verdict alone serves as a remark at
    // the end of the reason.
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
            // Only a pass is turned into a failure. A fail or a fault already reported keeps its
            // own reason, which says more than the damaged results would.
            report.outcome = channel::outcome::fail;
            report.reason = "the module wrote over the results simhost reads";
        }
        return report;
    }
    // A child that could not be started says nothing about the module, so it is not marked as
    // faulted, though the outcome is still `fault`.
    report.faulted = end.ended != platform::child_end::how::not_started;
    report.outcome = channel::outcome::fault;
    report.reason = describe_end(end, b, request, now_ns);
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    // A module that brings the process down while loading counts as one that cannot be used, not
    // merely as one that failed a check.
    if (phase == channel::phase::loading) report.unusable = true;
    // What the check had found before the module went on to end the process.
    if (given && static_cast<channel::outcome>(b.verdict.outcome) != channel::outcome::pass &&
        !verdict_reason.empty()) {
        // Keeps the earlier finding next to the fault, as in "ended the process with status 0
        // while unloading the module; before that: ...". A pass is not mentioned, since the fault
        // has overruled it.
        report.reason += "; before that: " + verdict_reason;
    }
    return report;
}

} // namespace simhost
