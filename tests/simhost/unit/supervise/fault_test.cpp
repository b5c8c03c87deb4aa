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

fault_description in_call(kind what, entry e, uint32_t call = 1) {
    fault_description f;
    f.what = what;
    f.in_call = true;
    f.entry = e;
    f.call = call;
    return f;
}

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
        EXPECT_EQ(c.a.same_as(c.b), c.same) << c.name;
        EXPECT_EQ(c.b.same_as(c.a), c.same) << c.name;
    }
}

TEST(FaultIdentity, OnlyFaultsADriveCanShowAgainReplay) {
    EXPECT_FALSE(fault_description{}.replayable());
    EXPECT_FALSE(outside(kind::stopped, phase::running).replayable());
    EXPECT_TRUE(in_call(kind::crashed, entry::Elapse).replayable());
    EXPECT_EQ(in_call(kind::crashed, entry::SetSignal).summary(), "crashed in SetSignal");
    EXPECT_EQ(outside(kind::exited, phase::unloading).summary(),
              "ended the process while unloading the module");
}

// A channel as a child leaves it, with the last call begun.
struct left_channel {
    std::unique_ptr<simhost::channel::block> b = std::make_unique<simhost::channel::block>();

    explicit left_channel(phase p, entry e = entry::Elapse, bool calling = true) {
        b->progress.attached.store(1);
        b->progress.phase.store(static_cast<uint32_t>(p));
        b->progress.entry.store(static_cast<uint32_t>(e));
        b->progress.in_call.store(calling ? 1 : 0);
        b->progress.calls.store(5);
        b->progress.frames.store(2);
    }
};

simhost::os::child_end ended(simhost::os::child_end::how how, int code) {
    simhost::os::child_end end;
    end.ended = how;
    end.code = code;
    return end;
}

TEST(FaultOf, TheWayTheChildEndedNamesTheFault) {
    using how = simhost::os::child_end::how;
    struct Case {
        const char* name;
        simhost::os::child_end end;
        bool calling;
        uint32_t recorded;
        kind expected;
    };
    const auto abort_record = static_cast<uint32_t>(simhost::os::recorded_fault::abort);
#if defined(_WIN32)
    const int crash = static_cast<int>(0xC0000005u);
    const int sent = crash; // every exception code that ended a process is a crash there
    const kind sent_kind = kind::crashed;
#else
    const int crash = SIGSEGV;
    const int sent = SIGTERM;
    const kind sent_kind = kind::killed;
#endif
    const Case cases[] = {
        {"a crash in a call", ended(how::signalled, crash), true, 0, kind::crashed},
        {"a signal sent to it", ended(how::signalled, sent), true, 0, sent_kind},
        {"status 0 without a verdict", ended(how::exited, 0), true, 0, kind::exited},
        {"abort()", ended(how::exited, 3), true, abort_record, kind::aborted},
        {"stopped in a call", ended(how::stopped, 0), true, 0, kind::hung},
        {"stopped between calls", ended(how::stopped, 0), false, 0, kind::stopped},
        {"out of time in a call", ended(how::timed_out, 0), true, 0, kind::hung},
    };
    for (const Case& c : cases) {
        left_channel left(phase::running, entry::KeyDown, c.calling);
        left.b->fault.kind.store(c.recorded);
        const fault_description f = simhost::fault_of(c.end, *left.b, false, false);
        EXPECT_EQ(f.what, c.expected) << c.name;
        EXPECT_EQ(f.in_call, c.calling) << c.name;
        EXPECT_EQ(f.call, 5u) << c.name;
        if (c.calling) {
            EXPECT_EQ(f.entry, entry::KeyDown) << c.name;
        }
    }
}

TEST(FaultOf, AFinishedChildWithAVerdictFaultedOnlyAsItSays) {
    left_channel left(phase::finished, entry::Elapse, false);
    const auto end = ended(simhost::os::child_end::how::exited, 0);
    EXPECT_EQ(simhost::fault_of(end, *left.b, true, true).what, kind::none);
    left.b->verdict.ended_by = static_cast<uint32_t>(simhost::channel::fault_kind::exception);
    const fault_description f = simhost::fault_of(end, *left.b, true, true);
    EXPECT_EQ(f.what, kind::exception);
    EXPECT_TRUE(f.in_call);
    // The same ending without the proof of a finished run is the module ending the process.
    EXPECT_EQ(simhost::fault_of(end, *left.b, false, true).what, kind::exited);
}

TEST(FaultOf, AnEntryPointNumberOutOfRangeIsNoCall) {
    left_channel left(phase::running);
    left.b->progress.entry.store(200); // written over by the module
    const auto f =
        simhost::fault_of(ended(simhost::os::child_end::how::timed_out, 0), *left.b, false, false);
    EXPECT_EQ(f.what, kind::stopped);
    EXPECT_FALSE(f.in_call);
}

TEST(DescribeEnd, SaysHowAndWhere) {
    using how = simhost::os::child_end::how;
    left_channel left(phase::running, entry::Elapse, true);
    const auto place = [](int32_t) { return std::string("long.scn:3"); };
    const std::string exited =
        simhost::describe_end(ended(how::exited, 0), *left.b, place, 20000, 0);
    EXPECT_EQ(exited, "ended the process with status 0 during Elapse (frame 2) (long.scn:3)");
    left.b->progress.phase.store(static_cast<uint32_t>(phase::unloading));
    EXPECT_EQ(simhost::describe_end(ended(how::exited, 0), *left.b, {}, 20000, 0),
              "ended the process with status 0 while unloading the module");
    left.b->progress.phase.store(static_cast<uint32_t>(phase::running));
    left.b->progress.in_call.store(0);
    EXPECT_EQ(simhost::describe_end(ended(how::stopped, 0), *left.b, {}, 2000, 0),
              "did not finish in 2,000 ms: stopped between calls, after Elapse (frame 2)");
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
        int32_t access;
        simhost::channel::heap_fault_record heap;
        const char* words;
    };
    const auto panel = simhost::channel::array_id::panel;
    const auto heap = simhost::channel::array_id::heap;
    const auto load = static_cast<uint8_t>(entry::Load);
    const auto dispose = static_cast<uint8_t>(entry::Dispose);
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
        left.b->job.panel_size = 256;
        left.b->fault.array = static_cast<int32_t>(c.array);
        left.b->fault.index = c.index;
        left.b->fault.access = c.access;
        left.b->heap_fault = c.heap;
        const std::string found = simhost::describe_end(crash, *left.b, {}, 20000, 0);
        EXPECT_NE(found.find(c.words), std::string::npos) << c.name << ": " << found;
    }
}

TEST(DescribeEnd, TheRunsLimitReachedInACallJustBegunIsSlowNotHung) {
    using how = simhost::os::child_end::how;
    const int64_t now = int64_t{100} * 1000000000;
    struct Case {
        const char* name;
        int64_t call_began;
        const char* words;
        kind what;
    };
    const Case cases[] = {
        {"a call of 10 ms", now - 10000000,
         "did not finish in 20,000 ms: too slow, 5 calls in that time (4000.0 ms each; see "
         "frame-time), stopped in KeyDown (call 5)",
         kind::stopped},
        {"a call of 19 s", now - int64_t{19} * 1000000000, "hung in KeyDown: no return in 19 s",
         kind::hung},
    };
    for (const Case& c : cases) {
        left_channel left(phase::running, entry::KeyDown, true);
        left.b->job.timeout_ms = 20000;
        left.b->progress.attached.store(now - int64_t{20100} * 1000000);
        left.b->progress.call_began.store(c.call_began);
        const std::string found =
            simhost::describe_end(ended(how::stopped, 0), *left.b, {}, 20000, now);
        EXPECT_NE(found.find(c.words), std::string::npos) << c.name << ": " << found;
    }
}

} // namespace
