#include "tools/simhost/replay/golden.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace simhost {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A golden file kept with Windows line ends reads the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The fields of a CSV row; a quoted field keeps its quotes, so that text compares as written.
std::vector<std::string_view> fields_of(std::string_view row) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool quoted = false;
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
    return error == std::errc() && end == text.data() + text.size();
}

bool same_field(std::string_view a, std::string_view b, double tolerance) {
    if (a == b) return true;
    double x = 0.0;
    double y = 0.0;
    if (!number_of(a, x) || !number_of(b, y)) return false;
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // An infinity is near nothing but itself: its scale would make every difference small.
    if (std::isinf(x) || std::isinf(y)) return x == y;
    const double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
    return std::fabs(x - y) <= tolerance * scale;
}

} // namespace

std::optional<csv_difference> compare_csv(std::string_view golden, std::string_view drive,
                                          double tolerance) {
    const std::vector<std::string_view> want = lines_of(golden);
    const std::vector<std::string_view> got = lines_of(drive);
    const std::vector<std::string_view> names =
        want.empty() ? std::vector<std::string_view>{} : fields_of(want.front());
    // A row is found by its time where the CSV has one, else by its first value.
    const auto time_column = static_cast<std::size_t>(
        std::find(names.begin(), names.end(), std::string_view("time_ms")) - names.begin());
    const std::size_t locator = time_column < names.size() ? time_column : 0;
    for (std::size_t line = 0; line < std::max(want.size(), got.size()); ++line) {
        csv_difference d;
        d.line = line + 1;
        if (line >= want.size() || line >= got.size()) {
            d.expected = line < want.size() ? std::string(want[line]) : "no more rows";
            d.got = line < got.size() ? std::string(got[line]) : "no more rows";
            return d;
        }
        const std::vector<std::string_view> a = fields_of(want[line]);
        const std::vector<std::string_view> b = fields_of(got[line]);
        if (line > 0 && locator < a.size() && !names.empty()) {
            d.first = std::string(names[locator]) + " " + std::string(a[locator]);
        }
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const std::string_view x = i < a.size() ? a[i] : std::string_view("(none)");
            const std::string_view y = i < b.size() ? b[i] : std::string_view("(none)");
            if (i < a.size() && i < b.size() && same_field(x, y, line == 0 ? 0.0 : tolerance)) {
                continue;
            }
            d.column = i < names.size() ? std::string(names[i]) : "column " + std::to_string(i + 1);
            d.expected = std::string(x);
            d.got = std::string(y);
            return d;
        }
    }
    return std::nullopt;
}

} // namespace simhost
