// The reports for scripts, in JSON: a run of checks and a drive. The one place that writes JSON,
// so that only it pays for the library's header.
#pragma once

#include "tools/simhost/report/check_report.hpp"
#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/frame_view.hpp"

#include <string>
#include <vector>

namespace simhost {

// {"simhost": {"version"}, "module", "options", "checks": [...], "totals", "exit_status"}.
std::string json_report(const check_run& run);

// `check --list --format json`: {"simhost": {"version"}, "checks": [{"name", "level",
// "description"}...]}, in the table's order.
std::string json_check_list();

// A drive's document, written around its frames so that a drive of any length can be written
// as it is read back: {"simhost": {"version"}, "module", "columns", "frames": [{"scenario",
// "time_ms", "speed", "driver", "returned", "elements", "events", "failed"}...], "scenarios":
// [{"file", "frames", "expectations"}], "totals", "faulted", "fault", "exit_status"}.
class drive_json {
public:
    drive_json(const drive_record& drive, std::vector<column> columns);
    const std::string& head() const noexcept { return head_; }
    std::string frame(const std::string& file, const frame_view& v);
    const std::string& tail() const noexcept { return tail_; }

private:
    std::vector<column> columns_;
    std::string head_;
    std::string tail_;
    bool first_ = true;
};

} // namespace simhost
