// A run of checks as text for a person: a line as each check ends, the totals, and the whole run
// as a file holds it (check's text report).
#pragma once

#include "tools/simhost/report/check_report.hpp"
#include "tools/simhost/report/palette.hpp"

#include <string>

namespace simhost {

// "PASS  exports [7 ms]", with the seed and the command that reproduces a seeded failure, and the
// module's output, marked, when the check did not pass.
std::string text_line(const check_result& r, const palette& colors = palette::plain());

// "21 passed, 1 failed, 1 skipped" (and the warnings, when there are any).
std::string text_totals(const check_totals& t, const palette& colors = palette::plain());

// The text report of a whole run, as a file holds it: the lines, uncoloured, and the totals.
std::string text_report(const check_run& run);

} // namespace simhost
