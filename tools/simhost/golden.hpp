// A drive's CSV against a stored one, the golden file: the first differing row and column, with
// reals compared to a tolerance so that a build on another compiler or platform can match it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace simhost {

struct csv_difference {
    std::size_t line = 0; // the golden file's line (1 is the header)
    std::string column;   // the column's name; empty when a whole row is missing or extra
    std::string expected; // the golden file's value
    std::string got;      // the drive's
    std::string first;    // the row's first value (the time), to find it by; empty for the header
};

// The first difference between two CSV texts. Fields that both read as numbers are equal when
// they differ by at most `tolerance` (relative above 1, absolute below), or are both NaN; others
// must be equal as text.
std::optional<csv_difference> compare_csv(std::string_view golden, std::string_view drive,
                                          double tolerance);

struct golden_options {
    std::string file;        // the golden CSV
    bool update = false;     // write the drive's CSV there instead of comparing
    double tolerance = 1e-6; // for reals
};

// Compares the drive's CSV with the golden file, or writes it there when the drive finished, and
// says on standard error what it found. Returns the exit status that asks for: 0, 1 for a
// difference, 2 when the file cannot be read or written.
int judge_golden(const golden_options& options, const std::string& csv, bool drive_finished);

} // namespace simhost
