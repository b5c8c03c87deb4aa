#include "tools/simhost/cli/golden_file.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/golden.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <optional>

namespace simhost {

int judge_golden(const golden_options& o, const std::string& csv, bool drive_finished) {
    std::string error;
    if (o.update) {
        if (!drive_finished) {
            os::write_err(o.file + ": not written: the drive did not play to its end\n");
            return exit_status::failed;
        }
        if (!os::write_file(o.file, csv, error)) {
            os::write_err(o.file + ": cannot write the golden file: " + error + "\n");
            return exit_status::bad_input;
        }
        const auto rows = static_cast<uint64_t>(std::count(csv.begin(), csv.end(), '\n'));
        os::write_err("wrote " + o.file + " (" + counted(rows > 0 ? rows - 1 : 0, "row") + ")\n");
        return exit_status::ok;
    }
    std::string golden;
    if (!os::read_file(o.file, golden, error)) {
        os::write_err(o.file + ": cannot read the golden file: " + error + "\n");
        return exit_status::bad_input;
    }
    const std::optional<csv_difference> d = compare_csv(golden, csv, o.tolerance);
    if (!d) {
        os::write_err("the drive matches " + o.file + "\n");
        return exit_status::ok;
    }
    std::string message = o.file + ":" + std::to_string(d->line) + ": ";
    if (d->column.empty()) {
        message += "expected \"" + d->expected + "\", the drive has \"" + d->got + "\"";
    } else {
        message += d->column + (d->first.empty() ? "" : ", " + d->first) + ": expected " +
                   d->expected + ", got " + d->got;
    }
    os::write_err(message + "\n");
    return exit_status::failed;
}

} // namespace simhost
