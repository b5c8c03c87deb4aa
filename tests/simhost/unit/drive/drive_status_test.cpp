// The exit status of a drive when several things went wrong: the highest applies; and what the
// drive tells of its expectations once it is over.
#include "tools/simhost/drive/drive_run.hpp"

#include <gtest/gtest.h>

namespace {

simhost::job_report ended(simhost::channel::outcome o, bool faulted, bool unusable = false) {
    simhost::job_report r;
    r.outcome = o;
    r.faulted = faulted;
    r.unusable = unusable;
    r.reason = "the reason";
    return r;
}

TEST(DriveStatus, TheHighestApplies) {
    using simhost::channel::outcome;
    struct Case {
        const char* name;
        simhost::job_report report;
        std::size_t failed;
        int status;
    };
    const Case cases[] = {
        {"everything held", ended(outcome::pass, false), 0, 0},
        {"an expectation failed", ended(outcome::pass, false), 2, 1},
        {"the module faulted", ended(outcome::fault, true), 0, 4},
        {"an expectation failed, then the module faulted", ended(outcome::fault, true), 1, 4},
        {"the module wrote over the results", ended(outcome::fail, false), 0, 1},
        {"the module could not be loaded", ended(outcome::fail, false, true), 0, 3},
        {"it ended the process while loading", ended(outcome::fault, true, true), 0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::drive_status(c.report, c.failed), c.status) << c.name;
}

TEST(DriveVerdict, SaysWhatFailedAndWhatTheFaultLeftUnreached) {
    using simhost::channel::outcome;
    simhost::job_report simhost_failed = ended(outcome::fail, false);
    simhost_failed.simhost_failed = true;
    struct Case {
        const char* name;
        simhost::job_report report;
        std::size_t failed;
        std::size_t not_reached;
        int status;
        std::string told;
    };
    const Case cases[] = {
        {"every expectation held", ended(outcome::pass, false), 0, 0, 0, ""},
        {"two failed", ended(outcome::pass, false), 2, 0, 1, "2 expectations failed\n"},
        {"one failed, then the module crashed before the last three", ended(outcome::fault, true),
         1, 3, 4,
         "1 expectation failed\nsimhost: the module faulted: the reason\n"
         "3 expectations not reached\n"},
        {"the module crashed before any was looked at", ended(outcome::fault, true), 0, 1, 4,
         "simhost: the module faulted: the reason\n1 expectation not reached\n"},
        {"the module could not be loaded: none was played", ended(outcome::fail, false, true), 0, 2,
         3, "the reason\n"},
        {"simhost could not run it: nothing is said of the module", simhost_failed, 0, 2, 2,
         "the reason: the drive did not run\n"},
    };
    for (const Case& c : cases) {
        const simhost::drive_verdict v = simhost::judge_drive(c.report, c.failed, c.not_reached);
        EXPECT_EQ(v.status, c.status) << c.name;
        EXPECT_EQ(v.told, c.told) << c.name;
    }
}

} // namespace
