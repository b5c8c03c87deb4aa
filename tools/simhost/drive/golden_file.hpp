// `drive --golden`: the drive's CSV compared with a stored one, or stored.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simhost {

struct golden_options {
    std::string file;        // the golden CSV
    bool update = false;     // write the drive's CSV there instead of comparing
    double tolerance = 1e-6; // for the reals of every column that has none of its own
    std::vector<std::pair<std::string, double>> column_tolerance; // "speed=1e-3"
};

// Gives each line of the drive's CSV, with its line end, to `line`; false, with the reason, when
// the CSV cannot be made.
using csv_lines =
    std::function<bool(const std::function<void(std::string_view)>& line, std::string& error)>;

// Compares the drive's CSV with the golden file, or writes it there when the drive finished, and
// says on standard error what it found, with the tolerance of the reals. `real_columns` are the
// columns of the CSV that hold reals. Returns the exit status that asks for: 0, 1 for a
// difference, 2 when the file cannot be read or written.
int judge_golden(const golden_options& options, const std::vector<std::string>& real_columns,
                 const csv_lines& csv, bool drive_finished);

} // namespace simhost
