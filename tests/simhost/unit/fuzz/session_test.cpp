// What a fuzzing session decides from what its runs say: which faults it saves (each distinct one
// once, with every call recorded) and the exit status it ends with. The runs and the saving are
// the test's own, so that each decision is seen apart from the children that make them.
#include "tools/simhost/fuzz/session.hpp"

#include "tools/simhost/checks/fuzz_calls.hpp"
#include "tools/simhost/os/stop_request.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using simhost::fault_description;
using simhost::job_report;
using simhost::job_request;

constexpr uint32_t calls_a_run = 5;

// A report of a run that made its calls and recorded `traced` of them; a fault of `kind` in
// `where`, unless none.
job_report report_of(fault_description::kind kind, simhost::entry where = simhost::entry::Elapse,
                     uint32_t traced = calls_a_run) {
    job_report r;
    r.calls = calls_a_run;
    r.traced = traced;
    r.trace.assign(traced, simhost::call::of(simhost::entry::KeyDown));
    r.fault.what = kind;
    if (kind == fault_description::kind::none) {
        r.outcome = simhost::channel::outcome::pass;
        return r;
    }
    r.outcome = simhost::channel::outcome::fault;
    r.faulted = true;
    r.fault.in_call = true;
    r.fault.entry = where;
    r.fault.call = calls_a_run;
    r.reason = "crashed (SIGSEGV) in " + std::string(simhost::name_of(where));
    return r;
}

// A session of `runs` runs whose reports `report(n, request)` makes for the n-th request it
// sends; the requests, and the reports it saves, are kept.
class fake_fuzzing {
public:
    using maker = std::function<job_report(std::size_t, const job_request&)>;

    explicit fake_fuzzing(maker report) : report_(std::move(report)) {
        options.plugin = "no-such-module"; // its constants unread: no error
        options.self = "simhost";
        options.jobs = 1;
        options.runs = 3;
        options.calls = calls_a_run;
        options.seed = 7;
    }

    int run() {
        simhost::fuzz_machinery m;
        m.run = [this](const job_request& request) {
            const std::lock_guard<std::mutex> lock(mutex_);
            requests.push_back({request.job, request.trace_capacity});
            return report_(requests.size() - 1, request);
        };
        m.save = [this](const job_report& failed, const std::string& name, const std::string&,
                        const simhost::replay_settings&, simhost::trace_folder&) {
            const std::lock_guard<std::mutex> lock(mutex_);
            saved.push_back(failed);
            saved_names.push_back(name);
            return simhost::saved_replay{};
        };
        return simhost::run_fuzz_session(options, m);
    }

    struct sent {
        simhost::channel::job_spec job;
        uint32_t trace_capacity;
    };
    simhost::fuzz_options options;
    std::vector<sent> requests;
    std::vector<job_report> saved;
    std::vector<std::string> saved_names;

private:
    maker report_;
    std::mutex mutex_;
};

struct status_case {
    const char* name;
    job_report report; // what every run says
    int status;
    std::size_t saved;
};

TEST(FuzzSession, ExitStatusAndSavedFaultsByWhatTheRunsSay) {
    job_report unusable;
    unusable.unusable = true;
    unusable.reason = "cannot load no-such-module: there is no such file";
    job_report simhost_failed;
    simhost_failed.simhost_failed = true;
    simhost_failed.reason = "simhost cannot make the channel";
    const status_case cases[] = {
        {"clean", report_of(fault_description::kind::none), 0, 0},
        {"found", report_of(fault_description::kind::crashed), 1, 1},
        {"hung", report_of(fault_description::kind::hung, simhost::entry::Load), 1, 1},
        {"unusable", unusable, 3, 0},
        {"simhost failed", simhost_failed, 2, 0},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_fuzzing f([&](std::size_t, const job_request&) { return c.report; });
        EXPECT_EQ(f.run(), c.status);
        EXPECT_EQ(f.saved.size(), c.saved);
        // A module that cannot be used, or simhost's own failure, ends the fuzzing at once.
        EXPECT_EQ(f.requests.size(), c.status >= 2 ? 1u : 3u);
    }
}

TEST(FuzzSession, EachDistinctFaultIsSavedOnceWithTheSeedOfTheRunThatFirstMetIt) {
    // Runs 0 and 2 crash in Elapse, run 1 in KeyDown: two faults, the first met twice.
    fake_fuzzing f([](std::size_t n, const job_request&) {
        return report_of(fault_description::kind::crashed,
                         n == 1 ? simhost::entry::KeyDown : simhost::entry::Elapse);
    });
    EXPECT_EQ(f.run(), 1);
    ASSERT_EQ(f.saved.size(), 2u);
    EXPECT_EQ(f.saved[0].fault.entry, simhost::entry::Elapse);
    EXPECT_EQ(f.saved[1].fault.entry, simhost::entry::KeyDown);
    EXPECT_EQ(f.saved_names[0], "crashed in Elapse-seed-7");
    EXPECT_EQ(f.saved_names[1],
              "crashed in KeyDown-seed-" + std::to_string(simhost::fuzz_seed(7, 1)));
    EXPECT_EQ(f.requests.size(), 3u);
}

TEST(FuzzSession, ANewFaultPastTheRecordedCallsIsPlayedAgainWithEveryCallRecorded) {
    // The first request records fewer calls than the run makes; the run played again by its seed
    // records them all, and its report is the one saved.
    fake_fuzzing f([](std::size_t n, const job_request& request) {
        const bool whole = request.trace_capacity >= calls_a_run + request.job.random_calls;
        return report_of(fault_description::kind::crashed, simhost::entry::Elapse,
                         n == 0 && !whole ? 2 : calls_a_run);
    });
    f.options.runs = 1;
    // Past what a corpus entry holds, so that the first request's trace stops short of the run.
    f.options.calls = 50000;
    EXPECT_EQ(f.run(), 1);
    ASSERT_EQ(f.requests.size(), 2u);
    EXPECT_EQ(f.requests[0].job.seed, f.requests[1].job.seed);
    EXPECT_LT(f.requests[0].trace_capacity, f.requests[1].trace_capacity);
    ASSERT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.saved[0].trace.size(), calls_a_run);
}

TEST(FuzzSession, BadInputEndsBeforeAnyRun) {
    fake_fuzzing values(
        [](std::size_t, const job_request&) { return report_of(fault_description::kind::none); });
    values.options.values = {"no-such-values.txt"};
    EXPECT_EQ(values.run(), 2);
    EXPECT_TRUE(values.requests.empty());

    // A corpus that is a file, not a folder.
    fake_fuzzing corpus(
        [](std::size_t, const job_request&) { return report_of(fault_description::kind::none); });
    corpus.options.corpus = SIMHOST_TEST_MODULE;
    EXPECT_EQ(corpus.run(), 2);
    EXPECT_TRUE(corpus.requests.empty());
}

// A stop by a signal, once a run has met a fault: the fault is saved, no run starts after it, and
// the status is the signal's. In a process of its own: a stop, once requested, stays.
void stop_after_a_fault(int signal) {
    fake_fuzzing f([signal](std::size_t n, const job_request&) {
        if (n == 0) return report_of(fault_description::kind::crashed);
        simhost::os::request_stop(signal);
        job_report stopped;
        stopped.cancelled = true;
        return stopped;
    });
    f.options.runs = 10;
    const int status = f.run();
    std::_Exit(f.saved.size() == 1 && f.requests.size() == 2 ? status : 99);
}

TEST(FuzzSessionDeathTest, AStopBySignalEndsWithItsStatusOnceTheFaultIsSaved) {
    EXPECT_EXIT(stop_after_a_fault(SIGINT), testing::ExitedWithCode(130), "");
    EXPECT_EXIT(stop_after_a_fault(SIGTERM), testing::ExitedWithCode(143), "");
}

} // namespace
