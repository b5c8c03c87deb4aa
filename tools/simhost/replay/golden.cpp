/*
 * Compares a drive's CSV with the golden file line by line and keeps the first difference found.
 * Lines go in through `add`: the first of each side pairs the columns by name, and the later ones
 * are compared field by field through that pairing. Each `add` takes one golden line as well, so
 * the two sides stay in step, and `finish` must follow the last line because only it notices
 * golden rows left over. Once a difference is set, nothing more is read or compared.
 */
#include "tools/simhost/replay/golden.hpp"

#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace simhost {

namespace {

// A golden file kept with Windows line ends reads the same.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The views point into `text`, which must outlive them. A final line end adds no empty line, but
// one in the middle counts: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(without_cr(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The fields of a CSV row; a quoted field keeps its quotes, so that text compares as written.
std::vector<std::string_view> fields_of(std::string_view row) {
    // Each quote flips `quoted`, so a comma inside quotes does not split and a doubled quote flips
    // it back: `a,"b,c",d` gives three fields.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool quoted = false;
    // Runs one past the end so that the last field is pushed too; an empty row gives one empty
    // field.
    for (std::size_t i = 0; i <= row.size(); ++i) {
        if (i < row.size() && row[i] == '"') quoted = !quoted;
        if (i == row.size() || (row[i] == ',' && !quoted)) {
            fields.push_back(row.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

bool number_of(std::string_view text, double& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be a number: "1.5ms" stops short of the end and is refused.
    return error == std::errc() && end == text.data() + text.size();
}

bool same_real(std::string_view a, std::string_view b, double tolerance) {
    // Equal text passes before any parsing, so empty fields and words in a real column can still
    // match.
    if (a == b) return true;
    double x = 0.0;
    double y = 0.0;
    if (!number_of(a, x) || !number_of(b, y)) return false;
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // An infinity is near nothing but itself: its scale would make every difference small.
    if (std::isinf(x) || std::isinf(y)) return x == y;
    // With a tolerance of 1e-6, 2000 and 2000.001 match (0.001 against 0.002 allowed); near zero
    // the scale stays 1, so 0 and 0.0000005 match too.
    const double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
    return std::fabs(x - y) <= tolerance * scale;
}

// "panel[30], panel[31]": the names of `from` that `other` lacks.
std::string lacking(const std::vector<std::string_view>& from,
                    const std::vector<std::string_view>& other) {
    std::string names;
    for (const std::string_view name : from) {
        if (std::find(other.begin(), other.end(), name) != other.end()) continue;
        names += (names.empty() ? "" : ", ") + shown_field(name);
    }
    return names;
}

// Leaves `column` and `first` empty, which marks a difference of a whole row; `row` fills in the
// column itself for a surplus field.
csv_difference missing_row(std::size_t line, std::string expected, std::string got) {
    csv_difference d;
    d.line = line;
    d.expected = std::move(expected);
    d.got = std::move(got);
    return d;
}

} // namespace

// A column's own tolerance wins over the shared one, and makes the column a real one even when
// `real_columns` does not list it.
std::optional<double> csv_tolerance::of(std::string_view column) const {
    for (const auto& [name, value] : own) {
        if (name == column) return value;
    }
    if (std::find(real_columns.begin(), real_columns.end(), column) != real_columns.end())
        return reals;
    return std::nullopt;
}

csv_comparison::csv_comparison(golden_lines golden, csv_tolerance tolerance)
    : golden_(std::move(golden)), tolerance_(std::move(tolerance)) {}

csv_comparison::csv_comparison(std::string_view golden, csv_tolerance tolerance)
    : tolerance_(std::move(tolerance)) {
    // The lines are views into `golden`, so the caller's text must live as long as the comparison.
    // Sharing the vector keeps copies of the function from copying it.
    auto lines = std::make_shared<std::vector<std::string_view>>(lines_of(golden));
    golden_ = [lines, next = std::size_t{0}](std::string_view& line) mutable {
        if (next >= lines->size()) return false;
        line = (*lines)[next++];
        return true;
    };
}

bool csv_comparison::add(std::string_view line) {
    if (difference_) return false;
    line = without_cr(line);
    // `at` counts from 0 and picks out the header; `line_` is from here on the 1-based number of
    // the current line, which `row` reports.
    const std::size_t at = line_++;
    std::string_view want;
    if (!golden_(want)) {
        difference_ = missing_row(at + 1, "no more rows", std::string(line));
        return false;
    }
    want = without_cr(want);
    return at == 0 ? header(want, line) : row(want, line);
}

bool csv_comparison::header(std::string_view golden_header, std::string_view line) {
    const std::vector<std::string_view> want = fields_of(golden_header);
    const std::vector<std::string_view> got = fields_of(line);
    // Checked both ways, so a different column order passes while a missing or added name does
    // not.
    const std::string only_golden = lacking(want, got);
    const std::string only_drive = lacking(got, want);
    if (!only_golden.empty() || !only_drive.empty()) {
        csv_difference d;
        d.line = 1;
        d.expected = std::string(golden_header);
        d.got = std::string(line);
        if (!only_golden.empty()) d.columns = only_golden + " in the golden file only";
        if (!only_drive.empty())
            d.columns += (d.columns.empty() ? "" : "; ") + only_drive + " in the drive only";
        difference_ = d;
        return false;
    }
    for (const std::string_view name : want) {
        // Copied, since the golden line's view is valid only until the next one is read.
        names_.emplace_back(name);
        // The search cannot fail here, as every golden name was found above. For golden "a,b" and
        // drive "b,a" the places are 1 and 0.
        drive_column_.push_back(
            static_cast<std::size_t>(std::find(got.begin(), got.end(), name) - got.begin()));
        tolerances_.push_back(tolerance_.of(name));
    }
    // A row is found by its time where the CSV has one, else by its first value.
    const auto time = std::find(names_.begin(), names_.end(), "time_ms");
    locator_ = time == names_.end() ? 0 : static_cast<std::size_t>(time - names_.begin());
    return true;
}

bool csv_comparison::row(std::string_view want, std::string_view line) {
    const std::vector<std::string_view> a = fields_of(want);
    const std::vector<std::string_view> b = fields_of(line);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::size_t j = drive_column_[i];
        const std::string_view x = i < a.size() ? a[i] : std::string_view("(none)");
        const std::string_view y = j < b.size() ? b[j] : std::string_view("(none)");
        // The sizes are tested as well as the text, so a short row differs even where the other
        // side's field reads "(none)".
        const bool same = i < a.size() && j < b.size() &&
                          (tolerances_[i] ? same_real(x, y, *tolerances_[i]) : x == y);
        if (same) continue;
        csv_difference d;
        d.line = line_;
        d.column = names_[i];
        d.expected = std::string(x);
        d.got = std::string(y);
        d.tolerance = tolerances_[i];
        if (locator_ < a.size()) d.first = names_[locator_] + " " + std::string(a[locator_]);
        difference_ = d;
        return false;
    }
    // The loop visits only the paired columns, so surplus fields are caught here: with 3 columns,
    // a fourth field is reported as "column 4".
    if (b.size() > names_.size()) {
        difference_ = missing_row(line_, "(none)", std::string(b[names_.size()]));
        difference_->column = "column " + std::to_string(names_.size() + 1);
        return false;
    }
    return true;
}

std::optional<csv_difference> csv_comparison::finish() {
    std::string_view more;
    if (!difference_ && golden_(more)) {
        difference_ = missing_row(line_ + 1, std::string(without_cr(more)), "no more rows");
    }
    return difference_;
}

std::optional<csv_difference> compare_csv(std::string_view golden, std::string_view drive,
                                          const csv_tolerance& tolerance) {
    csv_comparison comparison(golden, tolerance);
    for (const std::string_view line : lines_of(drive)) {
        if (!comparison.add(line)) break;
    }
    return comparison.finish();
}

} // namespace simhost
