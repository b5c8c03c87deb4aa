// The exit status of a drive when several things went wrong: the highest applies.
#include "tools/simhost/drive/drive_run.hpp"

#include <gtest/gtest.h>

namespace {

simhost::job_report ended(simhost::channel::outcome o, bool faulted, bool unusable = false) {
    simhost::job_report r;
    r.outcome = o;
    r.faulted = faulted;
    r.unusable = unusable;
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

} // namespace
