// `simhost check`: the chosen checks, each in a supervised child, several at once, reported in
// the table's order as each ends.
#pragma once

#include "tools/simhost/checks/runner.hpp"
#include "tools/simhost/report/check_report.hpp"

namespace simhost {

// Runs the chosen checks and prints one line each as it ends, then the totals and the report
// asked for. Returns the exit status.
int check_command(const check_options& options, const report_options& how);

} // namespace simhost
