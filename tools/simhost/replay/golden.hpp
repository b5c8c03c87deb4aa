// A drive's CSV against a stored one, the golden file: the first differing row and column, with
// the reals of each column compared to its tolerance so that a build on another compiler or
// platform can match it, and every other field (the handles, the elements) exactly. Columns are
// matched by name; a column one side has and the other lacks is a difference of the header.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simhost {

struct csv_difference {
    std::size_t line = 0; // the golden file's line (1 is the header)
    std::string column;   // the column's name; empty when a whole row or columns differ
    std::string expected; // the golden file's value
    std::string got;      // the drive's
    std::string first;    // the row's first value (the time), to find it by; empty for the header
    std::optional<double> tolerance; // the column's, when it holds reals
    std::string columns;             // the header: "panel[30] is in the golden file only; ..."
};

// How far a column's reals may be from the golden file's: relative above 1, absolute below.
struct csv_tolerance {
    std::vector<std::string> real_columns; // the columns that hold reals
    double reals = 1e-6;                   // for each of them, unless it has its own
    std::vector<std::pair<std::string, double>> own;

    // The column's tolerance; none for a column compared exactly.
    std::optional<double> of(std::string_view column) const;
};

// Gives the golden file's next line (without its line end), valid until the next call; false
// after the last.
using golden_lines = std::function<bool(std::string_view& line)>;

// The drive's lines, one at a time, against the golden file's read alongside them: memory that
// does not grow with the rows.
class csv_comparison {
public:
    csv_comparison(golden_lines golden, csv_tolerance tolerance);
    // Against a golden file held whole.
    csv_comparison(std::string_view golden, csv_tolerance tolerance);

    // The drive's next line (without its line end); false once a difference has been found.
    bool add(std::string_view line);
    // After the drive's last line: the first difference, or none.
    std::optional<csv_difference> finish();

private:
    bool header(std::string_view want, std::string_view line);
    bool row(std::string_view want, std::string_view line);

    golden_lines golden_;
    csv_tolerance tolerance_;
    std::vector<std::string> names_;        // the golden file's columns
    std::vector<std::size_t> drive_column_; // each one's place in the drive's rows
    std::vector<std::optional<double>> tolerances_;
    std::size_t locator_ = 0; // the column a row is found by
    std::size_t line_ = 0;    // the drive's lines so far
    std::optional<csv_difference> difference_;
};

// Both whole, for short ones.
std::optional<csv_difference> compare_csv(std::string_view golden, std::string_view drive,
                                          const csv_tolerance& tolerance);

} // namespace simhost
