// A fault's identity, which the shrinker and fuzz rely on to keep "the same fault", and how a
// child's ending and the channel it left become one.
#include "tools/simhost/supervise/fault.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using simhost::entry;
using simhost::fault_description;
using kind = fault_description::kind;
using simhost::channel::phase;

// A fault during a call is placed by its entry point. The call number is carried along for
// messages and must not count towards the fault's identity.
fault_description in_call(kind what, entry e, uint32_t call = 1) {
    fault_description f;
    f.what = what;
    f.in_call = true;
    f.entry = e;
    f.call = call;
    return f;
}

// A fault outside a call is placed by its phase. in_call is left at its default, and the entry
// point and the call number then say nothing about the fault.
fault_description outside(kind what, phase p) {
    fault_description f;
    f.what = what;
    f.phase = p;
    return f;
}

TEST(FaultIdentity, SameKindInTheSameEntryPointOrPhase) {
    struct Case {
        const char* name;
        fault_description a, b;
        bool same;
    };
    // The first case has the same crash at call 3 and at call 900. A shortened scenario moves a
    // fault to an earlier call, so the two must count as one. Apart from that, a different kind, a
    // different entry point or phase, or being in a call on one side only makes two faults.
    const Case cases[] = {
        {"the same crash at another call", in_call(kind::crashed, entry::Elapse, 3),
         in_call(kind::crashed, entry::Elapse, 900), true},
        {"a crash and a hang", in_call(kind::crashed, entry::Elapse),
         in_call(kind::hung, entry::Elapse), false},
        {"two entry points", in_call(kind::crashed, entry::Elapse),
         in_call(kind::crashed, entry::KeyDown), false},
        {"in a call and outside", in_call(kind::exited, entry::Load),
         outside(kind::exited, phase::loading), false},
        {"the same phase", outside(kind::exited, phase::unloading),
         outside(kind::exited, phase::unloading), true},
        {"two phases", outside(kind::exited, phase::loading),
         outside(kind::exited, phase::unloading), false},
        {"an exception and an abort", in_call(kind::exception, entry::Elapse),
         in_call(kind::aborted, entry::Elapse), false},
    };
    for (const Case& c : cases) {
        // Asked both ways, so that a comparison which looks at one side only is found.
        EXPECT_EQ(c.a.same_as(c.b), c.same) << c.name;
        EXPECT_EQ(c.b.same_as(c.a), c.same) << c.name;
    }
}

TEST(FaultIdentity, OnlyFaultsADriveCanShowAgainReplay) {
    // A default description is no fault, and one that a limit stopped is not tied to anything a
    // second drive would show again, so neither is replayable.
    EXPECT_FALSE(fault_description{}.replayable());
    EXPECT_FALSE(outside(kind::stopped, phase::running).replayable());
    EXPECT_TRUE(in_call(kind::crashed, entry::Elapse).replayable());
    // The summary names the kind and the place but no call number, in line with what makes two
    // faults the same.
    EXPECT_EQ(in_call(kind::crashed, entry::SetSignal).summary(), "crashed in SetSignal");
    EXPECT_EQ(outside(kind::exited, phase::unloading).summary(),
              "ended the process while unloading the module");
}

// A channel as a child leaves it, with the last call begun.
struct left_channel {
    // The block is held on the heap, and make_unique value-initialises it, so a test sets only the
    // fields it is about.
    std::unique_ptr<simhost::channel::block> b = std::make_unique<simhost::channel::block>();

    // The numbers are fixed: five calls begun and two frames, which is where "call 5" and "frame
    // 2" in the expected texts come from. With calling false the child is between calls, and the
    // entry point is the last one it made.
    explicit left_channel(phase p, entry e = entry::Elapse, bool calling = true) {
        b->progress.attached.store(1);
        b->progress.phase.store(static_cast<uint32_t>(p));
        b->progress.entry.store(static_cast<uint32_t>(e));
        b->progress.in_call.store(calling ? 1 : 0);
        b->progress.calls.store(5);
        b->progress.frames.store(2);
    }
};

// What the code means depends on how the child ended: an exit status for one that exited, a signal
// or an exception code for one that crashed.
simhost::os::child_end ended(simhost::os::child_end::how how, int code) {
    simhost::os::child_end end;
    end.ended = how;
    end.code = code;
    return end;
}

using simhost::limit_reached;
// Limits are in milliseconds: 2000 shows as "2.0 s" and 600000 as "10 min" in the texts below. The
// default one says that no limit was reached.
const limit_reached no_limit{};
const limit_reached step_limit{limit_reached::which::step, 2000};
const limit_reached total_limit{limit_reached::which::total, 600000};
// A verdict with nothing in it, for children that left no proof of a finished run.
const simhost::channel::sealed_verdict no_seal{};

TEST(FaultOf, TheWayTheChildEndedNamesTheFault) {
    using how = simhost::os::child_end::how;
    struct Case {
        const char* name;
        simhost::os::child_end end;
        bool calling;
        uint32_t recorded;
        limit_reached limit;
        kind expected;
        // The default lets the rows leave this out. Only the last one sets it, to show that a
        // crash with the memory used up is named after the memory.
        bool memory_full = false;
    };
    const auto abort_record = static_cast<uint32_t>(simhost::os::recorded_fault::abort);
    const auto signal_record = static_cast<uint32_t>(simhost::os::recorded_fault::signal);
#if defined(_WIN32)
    // The code is larger than the largest int, so it is written as unsigned and cast, which keeps
    // its bits.
    const int crash = static_cast<int>(0xC0000005u);
    const int sent = crash; // every exception code that ended a process is a crash there
    const kind sent_kind = kind::crashed;
#else
    const int crash = SIGSEGV;
    // Elsewhere a signal such as SIGTERM comes from outside the module, so it counts as killed and
    // not as a crash.
    const int sent = SIGTERM;
    const kind sent_kind = kind::killed;
#endif
    // Exit status 0 is still a fault, because a child that ends without a verdict did not finish
    // its run. Status 3 becomes an abort through the recorder's note. A step's limit is a hang
    // only inside a call; between calls, or when the total limit or the backstop ended the child,
    // no single call is to blame and the kind is stopped.
    const Case cases[] = {
        {"a crash in a call", ended(how::signalled, crash), true, 0, no_limit, kind::crashed},
        {"a signal sent to it", ended(how::signalled, sent), true, 0, no_limit, sent_kind},
        {"status 0 without a verdict", ended(how::exited, 0), true, 0, no_limit, kind::exited},
        {"abort()", ended(how::exited, 3), true, abort_record, no_limit, kind::aborted},
        {"a step's limit in a call", ended(how::stopped, 0), true, 0, step_limit, kind::hung},
        {"a step's limit between calls", ended(how::stopped, 0), false, 0, step_limit,
         kind::stopped},
        {"the total limit in a call", ended(how::stopped, 0), true, 0, total_limit, kind::stopped},
        {"the backstop in a call", ended(how::timed_out, 0), true, 0, no_limit, kind::stopped},
        {"it stopped itself", ended(how::stopped_itself, 19), true, 0, no_limit, kind::halted},
        {"a crash with its memory used up", ended(how::signalled, crash), true, signal_record,
         no_limit, kind::out_of_memory, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh channel, so a recorded fault or a full memory does not carry over
        // to the next one.
        left_channel left(phase::running, entry::KeyDown, c.calling);
        left.b->fault.kind.store(c.recorded);
        left.b->fault.memory_full = c.memory_full ? 1 : 0;
        const fault_description f = simhost::fault_of(c.end, *left.b, false, no_seal, c.limit);
        EXPECT_EQ(f.what, c.expected) << c.name;
        EXPECT_EQ(f.in_call, c.calling) << c.name;
        EXPECT_EQ(f.call, 5u) << c.name;
        // The entry point belongs to the fault only when the child was in a call, so it is not
        // checked for the others.
        if (c.calling) {
            EXPECT_EQ(f.entry, entry::KeyDown) << c.name;
        }
    }
}

#if defined(_WIN32)
// An exit status that is the code of an exception the recorder saw go by is that exception's
// doing, whatever its value: a module's own code (RaiseException), or a warning's.
TEST(FaultOf, AnExitStatusThatIsARecordedExceptionIsACrash) {
    using how = simhost::os::child_end::how;
    // The codes differ in their top bits: only the first is at or above 0xC0000000. While the
    // recorder holds the same code as the exit status, all three are crashes.
    for (const uint32_t code : {0xE0001234u, 0x80000003u, 0x12345678u}) {
        left_channel left(phase::running, entry::Elapse, true);
        left.b->fault.kind.store(static_cast<uint32_t>(simhost::os::recorded_fault::signal));
        left.b->fault.code = static_cast<int32_t>(code);
        const auto end = ended(how::exited, static_cast<int>(code));
        EXPECT_EQ(simhost::fault_of(end, *left.b, false, no_seal, no_limit).what, kind::crashed)
            << code;
        // The recorded code no longer matches the status, so the status has to speak for itself.
        // 0xE0001234 is still a crash by its top bits and 0x80000003 by the table, but 0x12345678
        // is then an ordinary exit.
        left.b->fault.code = 7;
        // Not recorded: an exception's still when the table names it or its severity is error.
        const kind unrecorded =
            code == 0x80000003u || code >= 0xC0000000u ? kind::crashed : kind::exited;
        EXPECT_EQ(simhost::fault_of(end, *left.b, false, no_seal, no_limit).what, unrecorded)
            << code;
    }
}
#endif

// The third argument of fault_of says whether the finished run was proved, and the fourth is the
// sealed verdict. With the proof, an empty seal means no fault. The module runs in the process
// that writes the channel, so the channel's own verdict must not change the answer.
TEST(FaultOf, AFinishedChildFaultedOnlyAsItsSealSays) {
    left_channel left(phase::finished, entry::Elapse, false);
    const auto end = ended(simhost::os::child_end::how::exited, 0);
    simhost::channel::sealed_verdict sealed{};
    EXPECT_EQ(simhost::fault_of(end, *left.b, true, sealed, no_limit).what, kind::none);
    // What the channel's unsealed verdict says does not count.
    left.b->verdict.ended_by = static_cast<uint32_t>(simhost::channel::fault_kind::exception);
    EXPECT_EQ(simhost::fault_of(end, *left.b, true, sealed, no_limit).what, kind::none);
    sealed.ended_by = static_cast<uint32_t>(simhost::channel::fault_kind::exception);
    const fault_description f = simhost::fault_of(end, *left.b, true, sealed, no_limit);
    EXPECT_EQ(f.what, kind::exception);
    // The channel says that no call is under way, so being in a call comes from the sealed verdict
    // here.
    EXPECT_TRUE(f.in_call);
    // The same ending without the proof of a finished run is the module ending the process.
    EXPECT_EQ(simhost::fault_of(end, *left.b, false, sealed, no_limit).what, kind::exited);
}

// The number must be checked before it is used as an entry point. The channel still says that a
// call is under way, but with no entry point to blame, the step's limit gives stopped and not
// hung.
TEST(FaultOf, AnEntryPointNumberOutOfRangeIsNoCall) {
    left_channel left(phase::running);
    left.b->progress.entry.store(200); // written over by the module
    const auto f = simhost::fault_of(ended(simhost::os::child_end::how::stopped, 0), *left.b, false,
                                     no_seal, step_limit);
    EXPECT_EQ(f.what, kind::stopped);
    EXPECT_FALSE(f.in_call);
}

// The wording depends on the phase, on whether a call was under way and on which limit was
// reached. The frame and the place appear only while calls are being made, so the texts for
// loading, unloading and the exit do without them. Between calls, the text names the last call as
// the one before the stall.
TEST(DescribeEnd, SaysHowAndWhere) {
    using how = simhost::os::child_end::how;
    struct Case {
        const char* name;
        phase in;
        bool calling;
        simhost::os::child_end end;
        limit_reached limit;
        const char* expected;
    };
    const Case cases[] = {
        {"an exit in a call", phase::running, true, ended(how::exited, 0), no_limit,
         "ended the process with status 0 during Elapse (frame 2) (long.scn:3)"},
        {"an exit while unloading", phase::unloading, false, ended(how::exited, 0), no_limit,
         "ended the process with status 0 while unloading the module"},
        {"a hang in a call", phase::running, true, ended(how::stopped, 0), step_limit,
         "hung in Elapse: no return in 2.0 s (frame 2) (long.scn:3)"},
        {"a hang while loading", phase::loading, false, ended(how::stopped, 0), step_limit,
         "hung while loading the module: no end in 2.0 s"},
        {"a hang while unloading", phase::unloading, false, ended(how::stopped, 0), step_limit,
         "hung while unloading the module: no end in 2.0 s"},
        {"a hang at the exit", phase::finished, false, ended(how::stopped, 0), step_limit,
         "hung after the check had ended: no exit in 2.0 s"},
        {"a stall between calls", phase::running, false, ended(how::stopped, 0), step_limit,
         "stalled between calls, after Elapse (frame 2) (long.scn:3): no next call in 2.0 s"},
        {"the whole run's limit between calls", phase::running, false, ended(how::stopped, 0),
         total_limit,
         "did not finish in 10 min: stopped between calls, after Elapse (frame 2) (long.scn:3)"},
        {"stopped itself", phase::running, true, ended(how::stopped_itself, 19), no_limit, nullptr},
    };
    // Stands in for the plan's lookup of a call's place. It gives the same text for any tag, so
    // the table can hold complete messages.
    const auto place = [](int32_t) { return std::string("long.scn:3"); };
    for (const Case& c : cases) {
        left_channel left(c.in, entry::Elapse, c.calling);
        const std::string found = simhost::describe_end(c.end, *left.b, place, c.limit, 0);
        // The one row without an expected text contains a platform's name for the signal. Only the
        // parts before and after that name are compared.
        if (c.expected != nullptr) {
            EXPECT_EQ(found, c.expected) << c.name;
        } else {
            EXPECT_EQ(found.rfind("stopped itself (", 0), 0u) << found;
            EXPECT_NE(found.find(") during Elapse (frame 2) (long.scn:3); simhost ended it"),
                      std::string::npos)
                << found;
        }
    }
}

// The description needs both the channel's mark that the memory was full and the limit in
// megabytes. With the mark set and a limit of 0, the second check gets the plain text of a crash.
TEST(DescribeEnd, ACrashWithItsMemoryUsedUpSaysHowMuchItHad) {
    left_channel left(phase::running, entry::Elapse, true);
    left.b->fault.memory_full = 1;
#if defined(_WIN32)
    const int crash = static_cast<int>(0xC0000005u);
#else
    const int crash = SIGSEGV;
#endif
    const auto end = ended(simhost::os::child_end::how::signalled, crash);
    // The place function is empty, so the text has no place in brackets.
    const std::string found = simhost::describe_end(end, *left.b, {}, no_limit, 64);
    EXPECT_EQ(found.rfind("used more than 64 MB in Elapse, frame 2, and crashed (", 0), 0u)
        << found;
    // Without a limit there is nothing to have used up.
    EXPECT_EQ(simhost::describe_end(end, *left.b, {}, no_limit, 0).rfind("crashed (", 0), 0u);
}

TEST(DescribeEnd, NamesAnElementThroughAKeptPointerAndAHeapBlock) {
    using how = simhost::os::child_end::how;
#if defined(_WIN32)
    const auto crash = ended(how::signalled, static_cast<int>(0xC0000005u));
#else
    const auto crash = ended(how::signalled, SIGSEGV);
#endif
    struct Case {
        const char* name;
        simhost::channel::array_id array;
        int64_t index;
        // 1 is a write and 0 a read, as the words "wrote" and "read" in the table show. The index
        // counts elements of the panel but bytes of a heap block.
        int32_t access;
        simhost::channel::heap_fault_record heap;
        const char* words;
    };
    const auto panel = simhost::channel::array_id::panel;
    const auto heap = simhost::channel::array_id::heap;
    const auto load = static_cast<uint8_t>(entry::Load);
    const auto dispose = static_cast<uint8_t>(entry::Dispose);
    // The panel has 256 elements, so 256 is the first index past it and -1 lies before it. Index
    // 30 is inside, but a KeyDown is given no panel, so the write must have gone through a pointer
    // kept from a frame. A heap record starts with the block's size; its third and fourth numbers
    // are the calls that allocated and freed it, followed by their entry points. The second block
    // was not freed, so its text names only the allocation.
    const Case cases[] = {
        {"in the array, between frames",
         panel,
         30,
         1,
         {},
         ": wrote panel[30] during KeyDown, through a pointer kept from Elapse"},
        {"past the array", panel, 256, 1, {}, ": wrote panel[256], outside the array it was given"},
        {"before the array", panel, -1, 0, {}, ": read panel[-1], outside the array it was given"},
        {"a freed block",
         heap,
         4,
         0,
         {16, 4, 1, 3, load, dispose, 1, 0},
         ": read byte 4 of a 16-byte heap block after it was freed (freed during Dispose (call "
         "3), allocated during Load (call 1))"},
        {"past a live block",
         heap,
         16,
         1,
         {16, 16, 1, 0, load, 0xFF, 0, 0},
         ": wrote byte 16 of a 16-byte heap block, past its end (allocated during Load (call 1))"},
    };
    for (const Case& c : cases) {
        left_channel left(phase::running, entry::KeyDown, true);
        // The size comes from the job in the channel, and an index is judged inside or outside
        // against it.
        left.b->job.panel_size = 256;
        left.b->fault.array = static_cast<int32_t>(c.array);
        left.b->fault.index = c.index;
        left.b->fault.access = c.access;
        left.b->heap_fault = c.heap;
        const std::string found = simhost::describe_end(crash, *left.b, {}, no_limit, 0);
        // The text before these words names the crash in the platform's terms, so only the part
        // about the memory is searched for.
        EXPECT_NE(found.find(c.words), std::string::npos) << c.name << ": " << found;
    }
}

// Both cases leave the same channel and the same 20 seconds, and differ only in which limit was
// reached. The total limit gives an average, 20000 ms over 5 calls or 4000.0 ms each, and calls
// the run slow. The limit of one step blames the call that did not return.
TEST(DescribeEnd, TheRunsLimitReachedInACallIsSlowNotHung) {
    using how = simhost::os::child_end::how;
    struct Case {
        const char* name;
        limit_reached limit;
        const char* words;
    };
    const Case cases[] = {
        {"the whole run's limit",
         {limit_reached::which::total, 20000},
         "did not finish in 20 s: too slow, 5 calls in that time (4000.0 ms each; see "
         "frame-time), stopped in KeyDown (call 5)"},
        {"one call's limit",
         {limit_reached::which::step, 20000},
         "hung in KeyDown: no return in 20 s (call 5)"},
    };
    for (const Case& c : cases) {
        left_channel left(phase::running, entry::KeyDown, true);
        // The call is a KeyDown and no place function is given, so the text counts calls and not
        // frames.
        const std::string found =
            simhost::describe_end(ended(how::stopped, 0), *left.b, {}, c.limit, 0);
        EXPECT_NE(found.find(c.words), std::string::npos) << c.name << ": " << found;
    }
}

} // namespace
