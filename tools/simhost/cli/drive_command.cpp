/*
 * Prepares a drive: it sorts the positional arguments into a module and scenarios, settles where
 * the output goes and in which format, and passes the result to drive_command. Options are bound
 * to one drive_command_line while registering, and run_drive later resolves how they affect each
 * other. The order there matters, because the path test at the end depends on the final module,
 * format, report and plot. Input that can't be resolved gives bad_input and no drive.
 */
#include "tools/simhost/cli/drive_command.hpp"

#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/options.hpp"
#include "tools/simhost/drive/drive_run.hpp"
#include "tools/simhost/module/records.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/formats.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

namespace {

using exit_status::bad_input;

// A scenario is named by its file, `.scn`, or is standard input.
bool names_a_scenario(const std::string& argument) {
    // The size test refuses a bare ".scn", which has no name before the ending; "a.scn", with five
    // characters, passes. The file itself isn't looked for.
    return argument == "-" || (argument.size() > 4 && argument.ends_with(".scn"));
}

// Parser references and the debug callbacks point into this object, so it must outlive parsing at
// a fixed address.
struct drive_command_line {
    CLI::App* command = nullptr;
    drive_options options;
    // run_drive asks its count() whether the user chose a format, in which case file names no
    // longer decide it.
    CLI::Option* format = nullptr;
    bool csv = false;
    std::vector<std::string> tolerances;
    std::string under;
    std::vector<std::string> arguments; // the whole command line
};

void add_drive_outputs(drive_command_line& d) {
    CLI::App* drive = d.command;
    d.format =
        add_choice(drive, "--format", d.options.format, format_choices(report_command::drive),
                   format_help(report_command::drive), default_format_name());
    // Giving both is a parse error, so run_drive can let --csv set the format without overriding
    // an explicit choice.
    drive->add_flag("--csv", d.csv, "The same as --format csv")->excludes(d.format);
    drive->add_option("--report", d.options.report,
                      "Write the --format output to this file (by default the format its name "
                      "ends in: " +
                          suffix_list(report_command::drive) + "; " + plot_suffixes() +
                          " the page of --plot) and the text table to standard output");
    // The field is a list, and such an option would otherwise go on taking the words after it.
    // With one value at a time, "--show panel:22 a.scn" leaves a.scn to the positional arguments.
    drive
        ->add_option("--show", d.options.show,
                     "The columns: panel:N, sound:N or a field of the vehicle state (location, "
                     "bc_pressure, ..., current), comma-separated (panel:30,31 is two elements); "
                     "by default every element the module writes")
        ->allow_extra_args(false);
    drive->add_option("--plot", d.options.plot,
                      "Write the drive as a page of charts to this HTML file (self-contained)");
    drive->add_flag("--changes", d.options.changes,
                    "Only the rows where an event happened or a returned value changed");
    drive->add_flag("-q,--quiet", d.options.quiet,
                    "No table: the failed expectations and the summary only");
    add_color_option(drive, d.options.color);
}

void add_drive_golden(drive_command_line& d) {
    CLI::App* drive = d.command;
    golden_options& golden = d.options.golden;
    drive->add_option("--golden", golden.file,
                      "Compare the drive's CSV with this one and report the first difference");
    // needs() makes the parser refuse --update-golden alone, so a set `update` comes with a
    // --golden option naming the file.
    drive
        ->add_flag("--update-golden", golden.update,
                   "Write the drive's CSV to the --golden file instead")
        ->needs("--golden");
    drive->add_option("--tolerance", d.tolerances,
                      "How far reals may differ from the golden file's (relative above 1): "
                      "1e-6 for every column of reals (the default), or COLUMN=1e-3 for one");
}

// "1e-6" for every column of reals, "speed=1e-3" for one; false, having said why, otherwise.
bool read_tolerances(const std::vector<std::string>& given, golden_options& golden) {
    // Stops at the first bad item, by which time earlier ones are already stored in `golden`; the
    // caller must give up on false. An empty list changes nothing and returns true.
    for (const std::string& item : given) {
        // "speed=1e-3" splits into "speed" and "1e-3". In "1e-6" there is no equals sign, so the
        // name is empty and the whole text is the number.
        const std::size_t equals = item.find('=');
        const std::string name = equals == std::string::npos ? "" : item.substr(0, equals);
        const std::string number = item.substr(equals == std::string::npos ? 0 : equals + 1);
        // from_chars leaves the value untouched when it can't parse, so starting below zero keeps
        // a failed item out of the accepted range as well.
        double value = -1.0;
        const auto [end, problem] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        const state_field* field = state_field_named(name);
        // An empty name stands for every column of reals. A given name must be a known state field
        // other than time.
        const bool real_column = name.empty() || (field != nullptr && field->id != state_id::time);
        // The end pointer catches trailing text such as "1e-3x", which from_chars would read as
        // 1e-3. Writing !(value >= 0.0) instead of value < 0.0 also refuses NaN, for which both
        // comparisons are false.
        if (problem != std::errc() || end != number.data() + number.size() || !(value >= 0.0) ||
            !real_column) {
            os::write_err("simhost: --tolerance: expected a number of 0 or more, or "
                          "COLUMN=number for a column of reals (speed, location, ..., "
                          "current), found \"" +
                          item + "\"\n");
            return false;
        }
        // A later plain number replaces an earlier one, while column tolerances are appended in
        // the order given.
        if (name.empty()) {
            golden.tolerance = value;
        } else {
            golden.column_tolerance.emplace_back(name, value);
        }
    }
    return true;
}

void add_drive_debug(drive_command_line& d) {
    CLI::App* drive = d.command;
    // The callback writes through a reference to `d` while the command line is parsed, which is
    // one more reason the object has to stay in place.
    drive->add_flag_callback(
        "--debug", [&d] { d.options.debug = debug_mode::terminal; },
        "Play the drive again with the module's process under gdb, stopped before the call that "
        "faults or the first failed expectation's frame (without a terminal: the command to run)");
    drive->add_flag_callback(
        "--debug-batch", [&d] { d.options.debug = debug_mode::batch; },
        "The same in gdb's batch mode: the call's arguments, then the backtrace at the fault");
    // Calls count from 1, so 0 is refused while parsing.
    drive
        ->add_option("--break-at", d.options.break_at,
                     "With --debug: stop before this call (1-based) instead")
        ->check(CLI::Range(1u, UINT32_MAX));
}

// d.command is set before the helpers, which read it. Within them, --format is added before --csv
// because excludes() needs the option it refers to.
void add_drive(CLI::App& command, drive_command_line& d) {
    d.options.self = os::executable_path();
    d.command = &command;
    // One list receives the module and the scenarios alike; run_drive takes the module out of its
    // front once it is known whether --plugin was given.
    d.command->add_option("SCENARIO", d.options.scenarios,
                          "The module unless --plugin names it, then scenario files (.scn), - "
                          "for standard input; the bundled demo drive when none");
    d.command->add_option("--plugin", d.options.plugin, "The module to load");
    add_drive_outputs(d);
    add_array_sizes(d.command, d.options.panel_size, d.options.sound_size);
    add_limits(d.command, d.options.limits, "the drive");
    add_under(d.command, d.under);
    add_drive_debug(d);
    add_drive_golden(d);
    d.command->add_flag("--ignore-expect", d.options.ignore_expect,
                        "Leave out the scenarios' expect lines: play them as plain input");
    d.command->footer(std::string("\nexamples:\n  simhost drive tests/scenarios/key_toggle.scn "
                                  "--plugin build/native/regen_cutout.so --show "
                                  "panel:22,sound:3\n  simhost drive my_plugin.so a.scn "
                                  "--report drive.xml\n\n") +
                      exit_status::table);
}

// What a drive reads and writes, looked at before it starts. --update-golden is the one rewrite
// of a file the user gave, and it too is whole or nothing.
bool drive_paths_ready(const drive_options& o) {
    // Reads the plugin, format, report and plot as run_drive leaves them, so it must be called
    // after those are settled.
    command_paths paths;
    paths.input("the module", o.plugin);
    for (const std::string& file : o.scenarios)
        paths.input("the scenario", file);
    // The golden file is written in one case and read in the other. Registered by its role, it is
    // protected both ways: "--golden g.csv --report g.csv" is refused with or without
    // --update-golden.
    if (o.golden.update) {
        paths.output("--golden", "the golden file", o.golden.file);
    } else {
        paths.input("--golden", o.golden.file);
    }
    paths.output("--report", "the report", o.report);
    paths.output("--plot", "the page", o.plot);
    // The frames wait in a file of the temporary folder for the CSV, the JSON and the golden file.
    if (row_of(o.format).drive_frames || !o.golden.file.empty()) {
        paths.temporary();
    }
    return paths.ready();
}

// Works from the raw arguments towards final options: module, then format and page, then
// tolerances and tool, and the paths last. It edits the options in place, so it is meant to run
// once for each parse.
int run_drive(drive_command_line& d) {
    drive_options& o = d.options;
    std::string first;
    // "my_plugin.so a.scn" yields the module my_plugin.so and the list {a.scn}. With --plugin
    // given, the list is left whole. With "a.scn" alone, `first` stays empty and module_given
    // reports the lack of a module.
    if (o.plugin.empty() && !o.scenarios.empty() && !names_a_scenario(o.scenarios.front())) {
        // Copied before the erase, which destroys the front element.
        first = o.scenarios.front();
        o.scenarios.erase(o.scenarios.begin());
    }
    if (!module_given(o.plugin, first)) return bad_input;
    if (d.csv) o.format = report_format::csv;
    // A page is the drive's plot: --report x.html is --plot x.html.
    if (o.plot.empty() && d.format->count() == 0 && !d.csv &&
        named_for(row_of(report_format::html), o.report)) {
        o.plot = std::exchange(o.report, std::string());
    }
    // An explicit format allows any file name. Otherwise the ending must name a format, and an
    // unknown one is refused, where the check command would fall back to text.
    if (!o.report.empty() && d.format->count() == 0 && !d.csv) {
        const auto named = format_of_name(report_command::drive, o.report);
        if (!named) {
            os::write_err("simhost: --report " + o.report +
                          ": the name says no format; end it in " +
                          suffix_list(report_command::drive) + " or " + plot_suffixes() +
                          " (the page of --plot), or give --format\n");
            return bad_input;
        }
        o.format = *named;
    }
    if (!read_tolerances(d.tolerances, o.golden)) return bad_input;
    // Asks which limits were given on the command line and scales only the others, so it relies on
    // parsing being finished.
    if (!take_tool(d.command, d.under, o.limits, o.tool)) return bad_input;
    o.command = d.arguments;
    // Splits at commas and keeps the order: "panel:30,31" becomes "panel:30" and "31". names_of
    // builds a new list, so assigning over its own argument does no harm.
    o.show = names_of(o.show);
    // The path test can create probe files, so it comes after the tests that only read options.
    return drive_paths_ready(o) ? drive_command(o) : bad_input;
}

} // namespace

command_run add_drive_command(CLI::App& command) {
    // Owned jointly by the copies of the returned function, so the references taken while
    // registering stay valid when the command runs.
    auto d = std::make_shared<drive_command_line>();
    add_drive(command, *d);
    return [d](const std::vector<std::string>& arguments) {
        // Stored before the run because run_drive copies the whole command line into o.command for
        // the drive.
        d->arguments = arguments;
        return run_drive(*d);
    };
}

} // namespace simhost
