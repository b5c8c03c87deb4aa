// The formats simhost writes its reports in, one table: each format's --format name, the file
// suffixes that pick it for --report, which commands write it, what --format's help says of it,
// and check's and drive's writers of it. `--format`, `--report`, their help and the manual's table
// of formats (a unit test compares the two) come from it.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace simhost {

struct check_run;
struct drive_ending;
class report_sink;

enum class report_format { text, csv, json, junit, html };

// The commands that write a report of their own.
enum class report_command { check, drive };

struct format_row {
    report_format format;
    std::string_view name;                    // --format's word
    std::array<std::string_view, 2> suffixes; // a --report name ending in one picks it
    std::string_view note;                    // said beside its suffix where the name is not enough
    bool check;                               // check writes it
    bool drive;                               // drive writes it
    std::string_view check_help;              // --format's help for check, after the name
    std::string_view drive_help;              // and for drive
    // check's report of the whole run in it (null where check does not write it).
    std::string (*check_writer)(const check_run& run);
    // drive's, written once the drive is over (null where drive writes none then: its text table
    // is written as the drive plays); false, with the reason, when its frames cannot be read.
    bool (*drive_writer)(const drive_ending& drive, report_sink& to, std::string& error);
    bool drive_frames;       // drive's writer reads the frames back: they are kept while it plays
    bool drive_expectations; // it lists every expectation with its result
};

std::span<const format_row> report_formats() noexcept;
const format_row& row_of(report_format f) noexcept;
bool writes(const format_row& row, report_command c) noexcept;

// --format's names for a command, each with its format.
std::map<std::string, report_format> format_choices(report_command c);
// --format's help: "text: a line per check; json; junit: JUnit XML for CI systems; ...".
std::string format_help(report_command c);
// The suffixes that pick a format for the command, as a list for a person: ".txt, .json, ...".
std::string suffix_list(report_command c);
// The row's own suffixes, as a list for a person: ".html, .htm".
std::string suffixes_of(const format_row& row);
// Whether `file` ends in one of the row's suffixes (and is more than the suffix).
bool named_for(const format_row& row, std::string_view file) noexcept;
// The format `file`'s name picks among those the command writes; none when it picks none.
std::optional<report_format> format_of_name(report_command c, std::string_view file);

} // namespace simhost
