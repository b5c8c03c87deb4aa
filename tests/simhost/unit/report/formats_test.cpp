// The one table of report formats: what a --report name picks for each command, and the manual's
// table of formats, which must say what the table says.
#include "tools/simhost/report/formats.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using simhost::report_command;
using simhost::report_format;

TEST(ReportFormats, ANameEndingPicksAFormatTheCommandWrites) {
    struct Case {
        report_command command;
        const char* file;
        std::optional<report_format> picked;
    };
    // The same ending can be valid for one command and not for the other: .html picks a format for
    // check but none for drive. Endings are matched with their case, so .XML picks nothing.
    const Case cases[] = {
        {report_command::check, "out/check.xml", report_format::junit},
        {report_command::check, "check.htm", report_format::html},
        {report_command::check, "check.txt", report_format::text},
        {report_command::check, "check.csv", std::nullopt}, // check writes no CSV
        {report_command::drive, "drive.csv", report_format::csv},
        {report_command::drive, "drive.json", report_format::json},
        {report_command::drive, "drive.html", std::nullopt}, // --plot's page, not a --format
        {report_command::drive, "drive.log", std::nullopt},
        {report_command::drive, ".xml", std::nullopt}, // the suffix alone names no file
        {report_command::drive, "drive.XML", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::format_of_name(c.command, c.file), c.picked) << c.file;
}

TEST(ReportFormats, CheckAndDriveHaveAWriterOfEachFormatTheyWriteAtTheEnd) {
    for (const simhost::format_row& row : simhost::report_formats()) {
        // A row that claims a format without a writer, or has a writer without the claim, fails
        // here, so a new format has to set both together.
        EXPECT_EQ(row.check, row.check_writer != nullptr) << row.name;
        // drive's text table is written as it plays; every other format it writes at the end.
        const bool written_at_end = row.drive && row.format != simhost::report_format::text;
        EXPECT_EQ(written_at_end, row.drive_writer != nullptr) << row.name;
        // Addresses are compared, not contents: row_of must hand back the row in the table itself,
        // which also shows that no earlier row has the same format.
        EXPECT_EQ(&simhost::row_of(row.format), &row) << row.name;
    }
    EXPECT_EQ(simhost::format_help(report_command::check),
              "text: a line per check; json; junit: JUnit XML for CI systems; html: a page with "
              "the pictures of the failures");
}

TEST(ReportFormats, TheSuffixesAreListedForEachCommandAsTheTableHasThem) {
    EXPECT_EQ(simhost::suffix_list(report_command::drive), ".txt, .csv, .json, .xml (JUnit)");
    EXPECT_EQ(simhost::suffix_list(report_command::check),
              ".txt, .json, .xml (JUnit), .html, .htm");
    EXPECT_EQ(simhost::suffixes_of(simhost::row_of(report_format::html)), ".html, .htm");
}

// The manual's rows under "The report formats": `name` | suffixes | check | drive.
std::vector<std::vector<std::string>> manual_rows() {
    // If the manual cannot be opened, both loops read nothing and the rows stay empty, which the
    // size check in the test then reports.
    std::ifstream manual(SIMHOST_MANUAL);
    std::string line;
    // The heading must match the whole line; any change to its wording leaves no rows at all.
    while (std::getline(manual, line) && line != "### The report formats") {}
    std::vector<std::vector<std::string>> rows;
    // The next heading of level two ends the search. A "### " heading does not, since its third
    // character is not a space.
    while (std::getline(manual, line) && !line.starts_with("## ")) {
        // Only rows whose first cell opens with a backquote are formats; this passes over the
        // table's header and its dashes.
        if (!line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        // The leading bar is dropped so that no empty cell comes first. "| `x` | `.x` | no | yes
        // |" then gives four cells, as nothing follows the last bar.
        std::stringstream cells_of(line.substr(1));
        for (std::string cell; std::getline(cells_of, cell, '|');) {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            // A blank cell has no first character to cut from, and substr would throw on npos, so
            // it is made an empty string.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(ReportFormats, TheManualsTableIsTheTable) {
    const auto rows = manual_rows();
    const auto formats = simhost::report_formats();
    ASSERT_EQ(rows.size(), formats.size()) << "the manual's table of report formats";
    // Rows are paired by position, so the manual must list the formats in the order of the table.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const simhost::format_row& f = formats[i];
        ASSERT_EQ(rows[i].size(), 4U);
        EXPECT_EQ(rows[i][0], "`" + std::string(f.name) + "`");
        std::string suffixes;
        for (const std::string_view suffix : f.suffixes) {
            // Suffix slots left empty are passed over; html, with two in use, gives "`.html`,
            // `.htm`".
            if (suffix.empty()) continue;
            suffixes += (suffixes.empty() ? "`" : ", `") + std::string(suffix) + "`";
        }
        EXPECT_EQ(rows[i][1], suffixes) << f.name;
        // Only the start of the cell is compared, so the manual may add words after the "yes".
        EXPECT_EQ(rows[i][2].starts_with("yes"), f.check) << f.name;
        EXPECT_EQ(rows[i][3].starts_with("yes"), f.drive) << f.name;
    }
}

} // namespace
