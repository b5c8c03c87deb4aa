/*
 * Keeps one constant table with a row for each report format and answers from it which formats a
 * command writes, how its help words them, and which format a file name picks. The lookups walk
 * the rows in table order, so that order also sets the order of the help and of the suffix lists.
 * The writes function is the filter by command that the choices, the help, the suffix list and the
 * name lookup share.
 */
#include "tools/simhost/report/formats.hpp"

#include "tools/simhost/report/check_report.hpp"
#include "tools/simhost/report/drive_writers.hpp"
#include "tools/simhost/report/html/check_page.hpp"
#include "tools/simhost/report/json/json_report.hpp"
#include "tools/simhost/report/junit/junit.hpp"
#include "tools/simhost/report/text/check_text.hpp"

namespace simhost {

namespace {

// A row with check set has a check_writer and the others have nullptr; for drive, the text row is
// set yet has no writer. The text row must stay first, since row_of falls back on it.
constexpr std::array<format_row, 5> table = {{
    {report_format::text,
     "text",
     {".txt", ""},
     "",
     true,
     true,
     "a line per check",
     "the table",
     text_report,
     nullptr,
     false,
     false},
    {report_format::csv,
     "csv",
     {".csv", ""},
     "",
     false,
     true,
     "",
     "the table as CSV, reals at full precision",
     nullptr,
     drive_csv,
     true,
     false},
    {report_format::json,
     "json",
     {".json", ""},
     "",
     true,
     true,
     "",
     "the frames, the expectations and their results",
     json_report,
     drive_json_report,
     true,
     true},
    {report_format::junit,
     "junit",
     {".xml", ""},
     "JUnit",
     true,
     true,
     "JUnit XML for CI systems",
     "each expect line a test case",
     junit_report,
     drive_junit_report,
     false,
     true},
    // drive's page is its plot: --plot, which a --report name ending so stands for.
    {report_format::html,
     "html",
     {".html", ".htm"},
     "",
     true,
     false,
     "a page with the pictures of the failures",
     "",
     html_check_report,
     nullptr,
     false,
     false},
}};

} // namespace

std::span<const format_row> report_formats() noexcept {
    return table;
}

const format_row& row_of(report_format f) noexcept {
    for (const format_row& row : table) {
        if (row.format == f) return row;
    }
    // Reached only for a value that no row carries; the text row stands in, so the reference is
    // valid.
    return table[0];
}

bool writes(const format_row& row, report_command c) noexcept {
    return c == report_command::check ? row.check : row.drive;
}

std::map<std::string, report_format> format_choices(report_command c) {
    // The map sorts by name, so drive's choices come as csv, json, junit, text and not in table
    // order.
    std::map<std::string, report_format> choices;
    for (const format_row& row : table) {
        if (writes(row, c)) choices.emplace(row.name, row.format);
    }
    return choices;
}

std::string format_help(report_command c) {
    std::string help;
    for (const format_row& row : table) {
        if (!writes(row, c)) continue;
        const std::string_view said = c == report_command::check ? row.check_help : row.drive_help;
        if (!help.empty()) help += "; ";
        help += row.name;
        if (!said.empty()) help += ": " + std::string(said);
    }
    return help;
}

std::string suffixes_of(const format_row& row) {
    std::string list;
    for (const std::string_view suffix : row.suffixes) {
        if (suffix.empty()) continue;
        if (!list.empty()) list += ", ";
        list += suffix;
    }
    return list;
}

std::string suffix_list(report_command c) {
    // For check this gives ".txt, .json, .xml (JUnit), .html, .htm".
    std::string list;
    for (const format_row& row : table) {
        if (!writes(row, c)) continue;
        if (!list.empty()) list += ", ";
        list += suffixes_of(row);
        if (!row.note.empty()) list += " (" + std::string(row.note) + ")";
    }
    return list;
}

bool named_for(const format_row& row, std::string_view file) noexcept {
    for (const std::string_view suffix : row.suffixes) {
        // An unused slot is empty and must be skipped, because every name ends with the empty
        // string. Case matters, and a file called just ".json" picks nothing.
        if (!suffix.empty() && file.size() > suffix.size() && file.ends_with(suffix)) return true;
    }
    return false;
}

std::optional<report_format> format_of_name(report_command c, std::string_view file) {
    for (const format_row& row : table) {
        if (writes(row, c) && named_for(row, file)) return row.format;
    }
    return std::nullopt;
}

} // namespace simhost
