/*
 * Turns the way a child process ended, together with the progress counters and fault record it
 * left in the channel block, into a sentence for a report and into a fault_description that can be
 * compared and summarised. describe_end and fault_of first pass the ending through seen_as_it_was,
 * so the wording and the classification start from the same view of it. Both then choose a case by
 * how the child ended, and the channel's phase, in_call and entry values say where it was. Nothing
 * here writes to the block. describe_end is meant for a child that left no verdict, while fault_of
 * also takes a sealed verdict and lets it decide when the run finished.
 */
#include "tools/simhost/supervise/fault.hpp"

#include "tools/simhost/os/faults.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace simhost {

namespace {

// On Windows a process that an exception ended has the exception's code for its exit status:
// seen as what it is, an ending by a fault.
os::child_end seen_as_it_was(const os::child_end& end, const channel::block& b) {
    // Works on a copy in which only `ended` may change; the code stays, so later calls to
    // is_fault_signal and describe_crash still receive the original exit status.
    os::child_end seen = end;
    // The recorded code counts only if the record is of a signal. For another kind, such as an
    // abort, 0 is passed instead, so an unrelated code cannot take part in the decision.
    const bool recorded = b.fault.kind.load() == static_cast<uint32_t>(os::recorded_fault::signal);
    if (end.ended == os::child_end::how::exited &&
        os::is_exception_status(static_cast<uint32_t>(end.code),
                                recorded ? static_cast<uint32_t>(b.fault.code) : 0)) {
        seen.ended = os::child_end::how::signalled;
    }
    return seen;
}

// Where the last call was: "in Elapse, frame 5,001 (long.scn:3)" and the like.
struct position {
    std::string entry;  // "Elapse"
    std::string number; // "frame 5,001" or "call 3"
    std::string place;  // " (long.scn:3)" or empty
};

// Reads the last call from the progress counters. Elapse is numbered by frames and the other
// entries by calls, so the 5,001st frame reads "frame 5,001" however many other calls came
// between.
position position_of(const channel::block& b, const place_namer& place) {
    position p;
    const auto e = static_cast<simhost::entry>(b.progress.entry.load());
    p.entry = std::string(name_of(e));
    p.number = e == entry::Elapse ? "frame " + with_commas(b.progress.frames.load())
                                  : "call " + with_commas(b.progress.calls.load());
    // The namer may hold no function, and it may return an empty string for the tag. Either way
    // p.place stays empty, so callers can append it without a test; otherwise it brings its own
    // leading space and brackets.
    if (place) {
        const std::string where = place(b.progress.tag.load());
        if (!where.empty()) p.place = " (" + where + ")";
    }
    return p;
}

// "during Load (call 1)", "between calls (after call 7)", "while unloading the module" (0xFE).
std::string moment(uint8_t entry, uint32_t call) {
    // This has to come before the range test, which takes values from entry_count up to mean a
    // moment between calls.
    if (entry == 0xFE) return "while unloading the module";
    if (entry >= entry_count) return "between calls (after call " + with_commas(call) + ")";
    return "during " + std::string(name_of(static_cast<simhost::entry>(entry))) + " (call " +
           with_commas(call) + ")";
}

// The heap block a fault's address lies in, as the child named it.
std::string heap_block_name(const char* verb, const channel::heap_fault_record& h) {
    const std::string block = with_commas(h.block_size) + "-byte heap block";
    const std::string made = "allocated " + moment(h.allocated_entry, h.allocated_call);
    // A freed block is reported with both moments, the freeing first, and without past or before:
    // here the offset is wrong because of when it was used, not where it lies.
    if (h.is_freed != 0) {
        return verb + std::string("byte ") + std::to_string(h.offset) + " of a " + block +
               " after it was freed (freed " + moment(h.freed_entry, h.freed_call) + ", " + made +
               ")";
    }
    // An offset equal to the size is already past the end: byte 16 of a 16-byte block is the first
    // one after it. The cast keeps the comparison signed, so an offset of -4 counts as before the
    // start and not as a huge number.
    const bool past = h.offset >= static_cast<int64_t>(h.block_size);
    return verb + std::string("byte ") + std::to_string(h.offset) + " of a " + block + ", " +
           (past ? "past its end" : "before its start") + " (" + made + ")";
}

// Returns an empty string when the fault's address was matched to neither the heap nor one of the
// two arrays; describe_end then leaves the finding without an element. An access value other than
// 0 or 1 is worded as "touched", which claims neither a read nor a write.
std::string element_name(const os::fault_record& f, const channel::block& b) {
    const char* verb = f.access == 1 ? "wrote " : f.access == 0 ? "read " : "touched ";
    if (f.array == static_cast<int32_t>(channel::array_id::heap)) {
        return heap_block_name(verb, b.heap_fault);
    }
    const bool panel = f.array == static_cast<int32_t>(channel::array_id::panel);
    if (!panel && f.array != static_cast<int32_t>(channel::array_id::sound)) return {};
    const std::string element =
        verb + std::string(panel ? "panel" : "sound") + "[" + std::to_string(f.index) + "]";
    // An element within the array that trapped: the arrays are locked outside Elapse.
    const int32_t size = panel ? b.job.panel_size : b.job.sound_size;
    // With a size of 256, index 5 takes this branch, while 256 and -1 fall through to the wording
    // for an element outside the array.
    if (f.index >= 0 && f.index < size) {
        // A thread of the module's own: where it was (in which call of the host's, or between
        // calls) is said before; the call the host's thread makes is not the writer's.
        if (f.other_thread != 0) return element + " through a pointer kept from Elapse";
        const auto e = static_cast<simhost::entry>(b.progress.entry.load());
        return element + " during " + std::string(name_of(e)) +
               ", through a pointer kept from Elapse";
    }
    return element + ", outside the array it was given";
}

// "20 s", "2.5 s", "30 min".
std::string seconds(int64_t ms) {
    // Negative times are raised to 0. Minutes are used only from two minutes up and only when they
    // come out whole: 120000 gives "2 min", but 150000 gives "150 s" and 90000 gives "90 s". Below
    // ten seconds one decimal is kept, so 2500 gives "2.5 s".
    char text[32];
    const double s = static_cast<double>(std::max<int64_t>(ms, 0)) / 1000.0;
    if (s >= 120.0 && ms % 60000 == 0) {
        std::snprintf(text, sizeof text, "%.0f min", s / 60.0);
    } else {
        std::snprintf(text, sizeof text, s < 10.0 ? "%.1f s" : "%.0f s", s);
    }
    return text;
}

// Where the child was: "in Elapse, frame 12 (a.scn:3)" for a crash, "during Load (call 1)" for the
// other endings.
std::string where_of(const channel::block& b, const place_namer& place, bool crash) {
    // The phase is decided first, because entry and call numbers describe the place only while the
    // run is going on. Only `running` leaves the switch below; the other phases return a fixed
    // phrase.
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    const bool in_call = b.progress.in_call.load() != 0;
    const bool called = b.progress.calls.load() > 0;
    const position p = position_of(b, place);
    // A thread the module started, still there once no call of the host's was.
    const std::string own_thread =
        crash && b.fault.other_thread != 0 ? "on a thread of the module's own, " : "";
    switch (phase) {
    case channel::phase::starting:
        return own_thread + "before loading the module";
    case channel::phase::loading:
        return own_thread + "while loading the module";
    case channel::phase::unloading:
        return own_thread + "while unloading the module";
    case channel::phase::finished:
        return own_thread.empty() ? "after the check had ended"
                                  : own_thread + "after the module was unloaded";
    case channel::phase::running:
        break;
    }
    // Must precede the in_call tests: the host's thread may be inside a call while another thread
    // faults, and "in Elapse" would blame the wrong one. The call is given as what ran meanwhile,
    // for example "while Elapse ran (frame 12)".
    if (crash && b.fault.other_thread != 0) {
        return "on a thread of the module's own, " +
               (in_call ? "while " + p.entry + " ran (" + p.number + ")"
                        : "between calls, after " + p.entry + " (" + p.number + ")") +
               p.place;
    }
    if (in_call && crash) return "in " + p.entry + ", " + p.number + p.place;
    if (in_call) return "during " + p.entry + " (" + p.number + ")" + p.place;
    // With no call made yet, the entry value names nothing that happened, so the "after" wording
    // below must not be reached.
    if (!called) return "before the first call";
    return "between calls, after " + p.entry + " (" + p.number + ")" + p.place;
}

// A limit of the parent's that ran out: nothing moved for the limit of one step, or the whole
// run took too long.
std::string describe_limit(const channel::block& b, const place_namer& place,
                           const limit_reached& limit) {
    // A child that never attached has left no progress to describe, so this comes ahead of every
    // other case, whichever limit ran out.
    if (b.progress.attached.load() == 0 || limit.what == limit_reached::which::start) {
        return "simhost's child did not start in " + seconds(startup_limit_ms) +
               "; the machine may be overloaded";
    }
    const std::string in = seconds(limit.limit_ms);
    const auto phase = static_cast<channel::phase>(b.progress.phase.load());
    const position p = position_of(b, place);
    if (limit.what == limit_reached::which::total) {
        // The whole run's limit, reached in a call: the module is slow, not hung (a call that
        // hangs meets the limit of one call first).
        if (phase == channel::phase::running && b.progress.in_call.load() != 0) {
            // The time per call is the whole limit shared among the calls, in nanoseconds: 30000
            // ms and 1,500 calls give 20,000,000 ns, or 20 ms each. It therefore includes whatever
            // time passed outside the calls. The max keeps the division from meeting a zero count.
            const uint32_t calls = b.progress.calls.load();
            return "did not finish in " + in + ": too slow, " + counted(calls, "call") +
                   " in that time (" +
                   in_time(limit.limit_ms * 1000000 / std::max<uint32_t>(calls, 1)) +
                   " each; see frame-time), stopped in " + p.entry + " (" + p.number + ")" +
                   p.place;
        }
        return "did not finish in " + in + ": stopped " + where_of(b, place, false);
    }
    // From here on it is the limit of a single step that ran out, so the phase tells which step
    // had no end. `starting` shares the wording of `loading`.
    switch (phase) {
    case channel::phase::starting:
    case channel::phase::loading:
        return "hung while loading the module: no end in " + in;
    case channel::phase::unloading:
        return "hung while unloading the module: no end in " + in;
    case channel::phase::finished:
        return "hung after the check had ended: no exit in " + in;
    case channel::phase::running:
        break;
    }
    // An open call means the module has not returned, which is a hang in that entry. With none
    // open the wording is "stalled", because no entry can be named as the one that failed to
    // return.
    if (b.progress.in_call.load() != 0) {
        return "hung in " + p.entry + ": no return in " + in + " (" + p.number + ")" + p.place +
               (limit.known_hang ? ", where another check found it hanging" : "");
    }
    return "stalled " + where_of(b, place, false) + ": no next call in " + in;
}

} // namespace

std::string where_in(const channel::block& b, const place_namer& place) {
    return where_of(b, place, true);
}

// The finding for a child that ended without its verdict.
std::string describe_end(const os::child_end& how_it_ended, const channel::block& b,
                         const place_namer& place, const limit_reached& limit, uint64_t memory_mb) {
    // Only a fault signal leaves the switch by `break`; the other endings return their own
    // sentence. What follows the switch can thus assume a crash.
    const os::child_end end = seen_as_it_was(how_it_ended, b);
    switch (end.ended) {
    case os::child_end::how::not_started:
        return "simhost could not start a child: " + end.error;
    case os::child_end::how::timed_out:
    case os::child_end::how::stopped:
        return describe_limit(b, place, limit);
    case os::child_end::how::stopped_itself:
        return "stopped itself (" + os::describe_crash(end.code) + ") " +
               where_of(b, place, false) + "; simhost ended it";
    case os::child_end::how::signalled:
        if (!os::is_fault_signal(end.code)) {
            return "was killed (" + os::describe_crash(end.code) + ") " + where_of(b, place, false);
        }
        break;
    case os::child_end::how::exited:
        // An abort can arrive as a plain exit, so the child's own record is what tells it from a
        // deliberate exit with some status.
        if (b.fault.kind.load() == static_cast<uint32_t>(os::recorded_fault::abort)) {
            return "aborted (abort() was called, as when a C++ exception finds no handler) " +
                   where_of(b, place, true);
        }
        return "ended the process with status " + std::to_string(end.code) + " " +
               where_of(b, place, false);
    }
    const std::string crash = "crashed (" + os::describe_crash(end.code) + ")";
    // Needs a known limit as well as the memory_full mark, since the sentence quotes the figure.
    // With memory_mb at 0 the ending is worded as an ordinary crash.
    if (b.fault.memory_full != 0 && memory_mb > 0) {
        return "used more than " + with_commas(memory_mb) + " MB " + where_of(b, place, true) +
               ", and " + crash + " when its memory ran out";
    }
    std::string finding = crash + " " + where_of(b, place, true);
    // Gives, for instance, "crashed (...) in Elapse, frame 12: wrote panel[300], outside the array
    // it was given".
    if (const std::string element = element_name(b.fault, b); !element.empty()) {
        finding += ": " + element;
    }
    return finding;
}

// The fault, from how the child ended and what it left in the channel.
fault_description fault_of(const os::child_end& how_it_ended, const channel::block& b,
                           bool finished, const channel::sealed_verdict& sealed,
                           const limit_reached& limit) {
    using kind = fault_description::kind;
    const os::child_end end = seen_as_it_was(how_it_ended, b);
    fault_description f;
    f.phase = static_cast<channel::phase>(b.progress.phase.load());
    f.call = b.progress.calls.load();
    const uint32_t entry = b.progress.entry.load();
    f.entry = static_cast<simhost::entry>(entry < entry_count ? entry : 0);
    f.in_call =
        f.phase == channel::phase::running && b.progress.in_call.load() != 0 && entry < entry_count;
    const int64_t attached = b.progress.attached.load();
    // When the parent first saw the last call; never before the child began, had it not seen it.
    const int64_t began = b.progress.call_began.load();
    // The clock values are nanoseconds: attached at 5,000,000,000 and a call begun at
    // 5,250,000,000 give 250 ms. Otherwise at_ms keeps its initial value.
    if (f.call > 0 && attached != 0 && began > attached) f.at_ms = (began - attached) / 1000000;
    const auto recorded = static_cast<os::recorded_fault>(b.fault.kind.load());
    // Once the run has finished, the sealed verdict alone decides and the way the process ended is
    // not looked at. A fault found there is marked as in a call, so that same_as compares it by
    // entry and summary names that entry.
    if (finished) {
        const auto ended_by = static_cast<channel::fault_kind>(sealed.ended_by);
        if (ended_by == channel::fault_kind::exception) f.what = kind::exception;
        if (ended_by == channel::fault_kind::wrote_outside) f.what = kind::wrote_outside;
        if (ended_by == channel::fault_kind::out_of_memory) f.what = kind::out_of_memory;
        if (ended_by == channel::fault_kind::misused_heap) f.what = kind::misused_heap;
        // The session has left the call when it reports either.
        f.in_call = f.what != kind::none;
        return f;
    }
    switch (end.ended) {
    case os::child_end::how::not_started:
        break;
    case os::child_end::how::timed_out:
    case os::child_end::how::stopped:
        // A child that never attached ran nothing of the module, so no fault is set for it.
        if (attached == 0) break;
        // `hung` takes both an open call and the limit of one step. The same call cut off by the
        // limit of the whole run is only `stopped`, since it may have been slow and still moving.
        f.what = f.in_call && limit.what == limit_reached::which::step ? kind::hung : kind::stopped;
        break;
    case os::child_end::how::stopped_itself:
        f.what = kind::halted;
        break;
    case os::child_end::how::signalled:
        f.what = os::is_fault_signal(end.code)
                     ? (b.fault.memory_full != 0 ? kind::out_of_memory : kind::crashed)
                     : kind::killed;
        break;
    case os::child_end::how::exited:
        f.what = recorded == os::recorded_fault::abort ? kind::aborted : kind::exited;
        break;
    }
    return f;
}

// Call number and time are left out on purpose of matching: crashes in Elapse at call 12 and at
// call 5,000 are the same fault, one in Load is another. Outside a call the entry is only the last
// one made, so the phase is compared instead.
bool fault_description::same_as(const fault_description& other) const noexcept {
    if (what != other.what || in_call != other.in_call) return false;
    return in_call ? entry == other.entry : phase == other.phase;
}

// Uses only the kind, in_call and the entry or phase, the same values same_as compares, so two
// faults that match there also read the same here.
std::string fault_description::summary() const {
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
    case kind::misused_heap:
        how = "misused the heap";
        break;
    case kind::stopped:
        how = "did not finish";
        break;
    case kind::halted:
        how = "stopped itself";
        break;
    case kind::out_of_memory:
        how = "ran out of memory";
        break;
    case kind::forged:
        how = "forged simhost's verdict";
        break;
    case kind::damaged:
        how = "damaged simhost's results";
        break;
    case kind::lingered:
        how = "left a thread running";
        break;
    case kind::tool_found:
        // Its report says where: the run as a whole is the place.
        return "had errors the tool found";
    }
    // Comes before the phase switch because a fault taken from a sealed verdict has in_call set
    // although the phase may have moved on; the switch would then say "threw after the run" in
    // place of "threw in Elapse".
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

} // namespace simhost
