// What diff concludes of two runs: a divergence fails, a fault is the higher status, and a fault
// after a divergence is told beside it; a fault both runs show where they agree is the finding.
#include "tools/simhost/drive/diff_run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kind = simhost::fault_description::kind;

simhost::job_report passed() {
    simhost::job_report r;
    r.outcome = simhost::channel::outcome::pass;
    return r;
}

simhost::job_report crashed(uint32_t call, const char* reason) {
    simhost::job_report r;
    r.outcome = simhost::channel::outcome::fault;
    r.faulted = true;
    r.fault.what = kind::crashed;
    r.fault.in_call = true;
    r.fault.call = call;
    r.reason = reason;
    return r;
}

// A run that ended well, in which the tool it ran under found errors, as the job reports it.
simhost::job_report tool_found() {
    simhost::job_report r;
    r.outcome = simhost::channel::outcome::fail;
    r.fault.what = kind::tool_found;
    r.reason = "memcheck found 2 errors";
    return r;
}

std::vector<std::string> told(const simhost::diff_verdict& v) {
    std::vector<std::string> out;
    for (const auto& f : v.faults)
        out.push_back(f.label + ": " + f.reason);
    return out;
}

TEST(DiffVerdict, StatusAndTheFaultsToldAfterTheFinding) {
    struct Case {
        const char* name;
        simhost::job_report a;
        simhost::job_report b;
        bool diverged;
        int status;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"they agree", passed(), passed(), false, 0, {}},
        {"they diverge, neither faults", passed(), passed(), true, 1, {}},
        {"B crashes after they diverged",
         passed(),
         crashed(12, "crashed in Elapse"),
         true,
         4,
         {"B: crashed in Elapse"}},
        {"both crash after they diverged",
         crashed(9, "a"),
         crashed(12, "b"),
         true,
         4,
         {"A: a", "B: b"}},
        {"they agree up to a crash both show", crashed(7, "a"), crashed(7, "b"), false, 4, {}},
        {"they agree, and a tool found errors in B",
         passed(),
         tool_found(),
         false,
         4,
         {"B: memcheck found 2 errors"}},
    };
    for (const Case& c : cases) {
        const simhost::diff_verdict v = simhost::judge_diff(c.a, c.b, c.diverged);
        EXPECT_EQ(v.status, c.status) << c.name;
        EXPECT_EQ(told(v), c.faults) << c.name;
    }
}

} // namespace
