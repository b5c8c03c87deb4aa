// The reports for scripts, in JSON: a run of checks and a drive. The one place that writes JSON,
// so that only it pays for the library's header.
#pragma once

#include "tools/simhost/report/check_report.hpp"
#include "tools/simhost/report/drive_record.hpp"

#include <string>

namespace simhost {

// {"simhost": {"version"}, "module", "options", "checks": [...], "totals", "exit_status"}.
std::string json_report(const check_run& run);

// {"simhost": {"version"}, "module", "scenarios": [{"file", "frames", "expectations"}], "totals",
//  "faulted", "fault", "exit_status"}.
std::string json_report(const drive_record& drive);

} // namespace simhost
