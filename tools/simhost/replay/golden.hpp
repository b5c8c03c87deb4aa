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

} // namespace simhost
