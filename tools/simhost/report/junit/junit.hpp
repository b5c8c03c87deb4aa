// JUnit XML, for CI systems: the one writer of it, for check and for drive, one <testsuite> of
// cases for the module in each.
#pragma once

#include "tools/simhost/report/check_report.hpp"
#include "tools/simhost/report/drive_record.hpp"

#include <string>

namespace simhost {

// check: a case per check; failures and skips marked the JUnit way, a warning on the case's
// output (and a failure when warnings fail the run).
std::string junit_report(const check_run& run);

// drive: each expect line a case, failed with what was found or in error when the drive never
// reached it, and one case for the drive playing to its end.
std::string drive_junit(const drive_record& drive);

} // namespace simhost
