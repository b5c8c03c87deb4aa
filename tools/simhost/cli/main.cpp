// simhost: a headless stand-in for the simulator that loads a plug-in module, plays drives
// against it and checks it for the faults that would take a simulator down. Module code only
// ever runs in supervised children; this process never loads a module.
#include "tools/simhost/checks/check.hpp"
#include "tools/simhost/child/child.hpp"
#include "tools/simhost/cli/check_command.hpp"
#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/diff_command.hpp"
#include "tools/simhost/cli/drive_command.hpp"
#include "tools/simhost/cli/fuzz_command.hpp"
#include "tools/simhost/cli/shrink_command.hpp"
#include "tools/simhost/module/records.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/library.hpp"
#include "tools/simhost/os/process_tree.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/formats.hpp"
#include "tools/simhost/report/json_report.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using simhost::exit_status::bad_input;

constexpr std::array<std::string_view, 6> command_names = {"drive", "check",  "diff",
                                                           "fuzz",  "shrink", "scenario-from-fuzz"};

// The module a command is given: by --plugin, or as its first argument (`first`, which it then
// takes). simhost has no module of its own to fall back on.
bool module_given(std::string& plugin, std::string& first) {
    if (plugin.empty()) plugin = std::exchange(first, std::string());
    if (plugin.empty()) {
        simhost::os::write_err(
            "simhost: no module: give --plugin PATH (or as the first argument)\n");
        return false;
    }
    return true;
}

// A scenario is named by its file, `.scn`, or is standard input.
bool names_a_scenario(const std::string& argument) {
    return argument == "-" || (argument.size() > 4 && argument.ends_with(".scn"));
}

// "a,b" and repeated options alike.
std::vector<std::string> names_of(const std::vector<std::string>& given) {
    std::vector<std::string> names;
    for (const std::string& item : given) {
        std::size_t start = 0;
        while (start <= item.size()) {
            std::size_t end = item.find(',', start);
            if (end == std::string::npos) end = item.size();
            if (end > start) names.push_back(item.substr(start, end - start));
            start = end + 1;
        }
    }
    return names;
}

// drive keeps its own enumeration of the formats it writes; each is the table's of that name.
simhost::drive_format drive_format_of(simhost::report_format format) {
    switch (format) {
    case simhost::report_format::csv:
        return simhost::drive_format::csv;
    case simhost::report_format::json:
        return simhost::drive_format::json;
    case simhost::report_format::junit:
        return simhost::drive_format::junit;
    case simhost::report_format::text:
    case simhost::report_format::html:
        break;
    }
    return simhost::drive_format::text;
}

std::map<std::string, simhost::drive_format> drive_formats() {
    std::map<std::string, simhost::drive_format> formats;
    for (const auto& [name, format] : simhost::format_choices(simhost::report_command::drive))
        formats.emplace(name, drive_format_of(format));
    return formats;
}

// An option that takes one of the names in `choices` and stores the value it stands for.
template <class Value>
CLI::Option* add_choice(CLI::App* command, const std::string& name, Value& value,
                        const std::map<std::string, Value>& choices, const std::string& help,
                        const std::string& default_name) {
    std::vector<std::string> names;
    names.reserve(choices.size());
    for (const auto& [choice, meaning] : choices)
        names.push_back(choice);
    return command
        ->add_option_function<std::string>(
            name, [&value, choices](const std::string& given) { value = choices.at(given); }, help)
        ->check(CLI::IsMember(names))
        ->default_str(default_name);
}

void add_color_option(CLI::App* command, simhost::color_mode& mode) {
    const std::map<std::string, simhost::color_mode> color_modes = {
        {"auto", simhost::color_mode::automatic},
        {"always", simhost::color_mode::always},
        {"never", simhost::color_mode::never}};
    add_choice(command, "--color", mode, color_modes,
               "Colour: auto (on a terminal, unless NO_COLOR is set), always or never", "auto");
}

// --panel-size and --sound-size, the same for every command.
void add_array_sizes(CLI::App* command, int32_t& panel_size, int32_t& sound_size) {
    command->add_option("--panel-size", panel_size, "Elements of the panel array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{ATS_PANEL_MIN_ELEMENTS}, int32_t{1} << 20));
    command->add_option("--sound-size", sound_size, "Elements of the sound array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{0}, int32_t{1} << 20));
}

// "10m", "30s", "500ms", "1.5h"; a plain number is seconds.
CLI::AsNumberWithUnit duration_units() {
    return CLI::AsNumberWithUnit(
        std::map<std::string, double>{{"ms", 0.001}, {"s", 1.0}, {"m", 60.0}, {"h", 3600.0}},
        CLI::AsNumberWithUnit::CASE_SENSITIVE);
}

CLI::Option* add_duration(CLI::App* command, const std::string& name, double& seconds,
                          const std::string& help) {
    return command->add_option(name, seconds, help)
        ->transform(duration_units())
        ->type_name("DURATION")
        ->capture_default_str();
}

int64_t milliseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1000.0));
}

// --timeout-ms, --total-timeout and --memory-limit: the parent's limits on each run of module
// code, the same options for every command. `run` names what one run is: "a check".
void add_limits(CLI::App* command, simhost::run_limits& limits, const std::string& run) {
    command
        ->add_option("--timeout-ms", limits.call_ms,
                     "The longest one call into the module may take, and loading it, unloading "
                     "it, or anything else the child does between calls")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    command
        ->add_option_function<double>(
            "--total-timeout",
            [&limits](double seconds) { limits.total_ms = milliseconds(seconds); },
            "The longest " + run + " may take as a whole (30m, 2h; 0 for no limit)")
        ->transform(duration_units())
        ->type_name("DURATION")
        ->check(CLI::NonNegativeNumber)
        ->default_str("30m");
    command
        ->add_option("--memory-limit", limits.memory_mb,
                     "The memory the module may use, in MB (default: a quarter of the "
                     "machine's, " +
                         std::to_string(simhost::default_memory_mb()) + " MB here)")
        ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 24));
}

// --under "TOOL ARGS": the command's children run under a tool.
void add_under(CLI::App* command, std::string& text) {
    command->add_option("--under", text,
                        "Run the module's child under a tool: \"valgrind --tool=callgrind\", "
                        "\"strace -f\", \"perf record\", \"rr record\"; the limits grow to "
                        "allow for it, unless given");
}

// The tool --under names, and the limits scaled for it; false when it names none to be found.
bool take_tool(CLI::App* command, const std::string& text, simhost::run_limits& limits,
               simhost::run_tool& tool) {
    if (command->count("--under") == 0) return true;
    std::string error;
#if defined(_WIN32)
    (void)limits;
    (void)tool;
    error = "runs the child under a tool on Linux only";
#else
    if (simhost::parse_tool(text, tool, error)) {
        tool.call_scaled = command->count("--timeout-ms") == 0;
        tool.total_scaled = command->count("--total-timeout") == 0;
        limits = simhost::scaled_limits(limits, tool, !tool.call_scaled, !tool.total_scaled);
        simhost::os::write_err(simhost::tool_notes(tool));
        return true;
    }
#endif
    simhost::os::write_err("simhost: --under \"" + text + "\": " + error + "\n");
    return false;
}

unsigned cores() {
    return simhost::os::usable_cores();
}

// ---- drive ----

struct drive_command_line {
    CLI::App* command = nullptr;
    simhost::drive_options options;
    CLI::Option* format = nullptr;
    bool csv = false;
    std::vector<std::string> tolerances;
    std::string under;
    std::vector<std::string> arguments; // the whole command line
};

void add_drive_outputs(drive_command_line& d) {
    CLI::App* drive = d.command;
    d.format = add_choice(drive, "--format", d.options.format, drive_formats(),
                          simhost::format_help(simhost::report_command::drive), "text");
    drive->add_flag("--csv", d.csv, "The same as --format csv")->excludes(d.format);
    drive->add_option("--report", d.options.report,
                      "Write the --format output to this file (by default the format its name "
                      "ends in: " +
                          simhost::suffix_list(simhost::report_command::drive) +
                          "; .html the page of --plot) and the text table to standard output");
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
    simhost::golden_options& golden = d.options.golden;
    drive->add_option("--golden", golden.file,
                      "Compare the drive's CSV with this one and report the first difference");
    drive
        ->add_flag("--update-golden", golden.update,
                   "Write the drive's CSV to the --golden file instead")
        ->needs("--golden");
    drive->add_option("--tolerance", d.tolerances,
                      "How far reals may differ from the golden file's (relative above 1): "
                      "1e-6 for every column of reals (the default), or COLUMN=1e-3 for one");
}

// "1e-6" for every column of reals, "speed=1e-3" for one; false, having said why, otherwise.
bool read_tolerances(const std::vector<std::string>& given, simhost::golden_options& golden) {
    for (const std::string& item : given) {
        const std::size_t equals = item.find('=');
        const std::string name = equals == std::string::npos ? "" : item.substr(0, equals);
        const std::string number = item.substr(equals == std::string::npos ? 0 : equals + 1);
        double value = -1.0;
        const auto [end, problem] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        const simhost::state_field* field = simhost::state_field_named(name);
        const bool real_column =
            name.empty() || (field != nullptr && field->id != simhost::state_id::time);
        if (problem != std::errc() || end != number.data() + number.size() || !(value >= 0.0) ||
            !real_column) {
            simhost::os::write_err("simhost: --tolerance: expected a number of 0 or more, or "
                                   "COLUMN=number for a column of reals (speed, location, ..., "
                                   "current), found \"" +
                                   item + "\"\n");
            return false;
        }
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
    drive->add_flag_callback(
        "--debug", [&d] { d.options.debug = simhost::debug_mode::terminal; },
        "Play the drive again with the module's process under gdb, stopped before the call that "
        "faults or the first failed expectation's frame (without a terminal: the command to run)");
    drive->add_flag_callback(
        "--debug-batch", [&d] { d.options.debug = simhost::debug_mode::batch; },
        "The same in gdb's batch mode: the call's arguments, then the backtrace at the fault");
    drive
        ->add_option("--break-at", d.options.break_at,
                     "With --debug: stop before this call (1-based) instead")
        ->check(CLI::Range(1u, UINT32_MAX));
}

void add_drive(CLI::App& app, drive_command_line& d) {
    d.options.self = simhost::os::executable_path();
    d.command = app.add_subcommand("drive", "Play scenarios against a module, frame by frame");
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
                      simhost::exit_status::table);
}

// What a drive reads and writes, looked at before it starts. --update-golden is the one rewrite
// of a file the user gave, and it too is whole or nothing.
bool drive_paths_ready(const simhost::drive_options& o) {
    simhost::command_paths paths;
    paths.input("the module", o.plugin);
    for (const std::string& file : o.scenarios)
        paths.input("the scenario", file);
    if (o.golden.update) {
        paths.output("--golden", "the golden file", o.golden.file);
    } else {
        paths.input("--golden", o.golden.file);
    }
    paths.output("--report", "the report", o.report);
    paths.output("--plot", "the page", o.plot);
    // The frames wait in a file of the temporary folder for the CSV, the JSON and the golden file.
    if (o.format == simhost::drive_format::csv || o.format == simhost::drive_format::json ||
        !o.golden.file.empty()) {
        paths.temporary();
    }
    return paths.ready();
}

// The folder scenarios are written to: the one given, or one to be made in the temporary folder.
void trace_folder_of(simhost::command_paths& paths, const std::string& option,
                     const std::string& folder) {
    if (folder.empty()) {
        paths.temporary();
    } else {
        paths.folder(option, folder);
    }
}

int run_drive(drive_command_line& d) {
    simhost::drive_options& o = d.options;
    std::string first;
    if (o.plugin.empty() && !o.scenarios.empty() && !names_a_scenario(o.scenarios.front())) {
        first = o.scenarios.front();
        o.scenarios.erase(o.scenarios.begin());
    }
    if (!module_given(o.plugin, first)) return bad_input;
    if (d.csv) o.format = simhost::drive_format::csv;
    // A page is the drive's plot: --report x.html is --plot x.html.
    if (o.plot.empty() && d.format->count() == 0 && !d.csv &&
        simhost::named_for(simhost::row_of(simhost::report_format::html), o.report)) {
        o.plot = std::exchange(o.report, std::string());
    }
    if (!o.report.empty() && d.format->count() == 0 && !d.csv) {
        const auto named = simhost::format_of_name(simhost::report_command::drive, o.report);
        if (!named) {
            simhost::os::write_err("simhost: --report " + o.report +
                                   ": the name says no format; end it in " +
                                   simhost::suffix_list(simhost::report_command::drive) +
                                   " or .html (the page of --plot), or give --format\n");
            return bad_input;
        }
        o.format = drive_format_of(*named);
    }
    if (!read_tolerances(d.tolerances, o.golden)) return bad_input;
    if (!take_tool(d.command, d.under, o.limits, o.tool)) return bad_input;
    o.command = d.arguments;
    o.show = names_of(o.show);
    return drive_paths_ready(o) ? simhost::drive_command(o) : bad_input;
}

// ---- check ----

struct check_command_line {
    CLI::App* command = nullptr;
    simhost::check_options options;
    simhost::report_options report;
    CLI::Option* format = nullptr;
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string module; // the first argument
    bool list = false;
    double shrink_seconds = 30.0;
    std::string under;
};

void add_check_choice(check_command_line& c) {
    CLI::App* check = c.command;
    check->add_flag("--list", c.list, "List the checks with their levels and descriptions");
    check->add_option("--only", c.only, "Run only these checks (names, comma-separated)");
    check->add_option("--skip", c.skip, "Leave these checks out (names, comma-separated)");
    check
        ->add_option("--level", c.options.level,
                     "1 the quick checks, 2 the default set, 3 also the strict ones")
        ->capture_default_str()
        ->check(CLI::Range(1, 3));
    check->add_option("-j,--jobs", c.options.jobs, "Checks run at once (default: the cores)")
        ->check(CLI::Range(1u, 256u));
    check->add_flag("--warnings-as-errors", c.options.warnings_as_errors,
                    "Exit 1 when a check warns, as when one fails");
    check->add_flag("--allow-incomplete", c.options.allow_incomplete,
                    "Exit 0 though a check could not be carried out (SKIP)");
    check->add_option("--seed", c.options.seed, "Seed of the random sequence; picked when omitted");
    check
        ->add_option("--random-calls", c.options.random_calls,
                     "Calls in the random sequence (1,000,000 at level 3)")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 31));
    check
        ->add_option(
            "--frame-limit-ms", c.options.frame_limit_ms,
            "frame-time fails when more than 1 call in 100 of an entry point takes longer: "
            "the simulator's frame")
        ->capture_default_str()
        ->check(CLI::Range(1u, 600000u));
    check
        ->add_option("--freeze-limit-ms", c.options.freeze_limit_ms,
                     "frame-time fails when a single call takes longer: a frozen picture")
        ->capture_default_str()
        ->check(CLI::Range(1u, 600000u));
}

void add_check_traces(check_command_line& c) {
    CLI::App* check = c.command;
    check->add_option("--trace-dir", c.options.trace_dir,
                      "Where the failing calls are written as scenarios (default: a new folder "
                      "under the temporary directory)");
    add_duration(check, "--shrink-time", c.shrink_seconds,
                 "The time to shrink each failing sequence (30s, 2m; 0 writes it as recorded)");
    check
        ->add_option("--trace-calls", c.options.trace_calls,
                     "Calls a check records for its scenario (default: enough for the longest)")
        ->check(CLI::Range(uint32_t{1}, uint32_t{1} << 22));
}

void add_check_report(check_command_line& c) {
    CLI::App* check = c.command;
    c.format = add_choice(check, "--format", c.report.format,
                          simhost::format_choices(simhost::report_command::check),
                          simhost::format_help(simhost::report_command::check), "text");
    check->add_option("--report", c.report.file,
                      "Write the --format report to this file (by default the format its name "
                      "ends in: " +
                          simhost::suffix_list(simhost::report_command::check) +
                          ") and the text lines to standard output");
    check->add_flag("-q,--quiet", c.report.quiet, "Only the failures and the totals");
    add_color_option(check, c.report.color);
}

void add_check(CLI::App& app, check_command_line& c) {
    c.options.self = simhost::os::executable_path();
    c.options.jobs = cores();
    c.command = app.add_subcommand(
        "check", "Check a module for conformance; each check runs in a child process");
    c.command->add_option("MODULE", c.module, "The module to check, unless --plugin names it");
    c.command->add_option("--plugin", c.options.plugin, "The module to check");
    add_check_choice(c);
    add_limits(c.command, c.options.limits, "one check");
    add_under(c.command, c.under);
    add_check_traces(c);
    add_array_sizes(c.command, c.options.panel_size, c.options.sound_size);
    add_check_report(c);
    c.command->footer(std::string("\nexample:\n  simhost check --plugin "
                                  "build/native/regen_cutout.so --level 3\n\n") +
                      simhost::exit_status::table);
}

int run_check(check_command_line& c) {
    if (c.list) {
        const simhost::report_format format = c.report.format;
        if (format != simhost::report_format::text && format != simhost::report_format::json) {
            simhost::os::write_err("simhost: check --list prints text or JSON (--format json)\n");
            return bad_input;
        }
        std::string error;
        const std::string list = format == simhost::report_format::json ? simhost::json_check_list()
                                                                        : simhost::check_list();
        return simhost::os::write_out(list, error) ? 0 : bad_input;
    }
    simhost::check_options& o = c.options;
    if (!o.plugin.empty() && !c.module.empty()) {
        simhost::os::write_err("simhost: two modules: " + o.plugin + " (--plugin) and " + c.module +
                               "; check one at a time\n");
        return bad_input;
    }
    if (!module_given(o.plugin, c.module)) return bad_input;
    // The strict level makes the random run longer, unless the user said how long.
    if (o.level >= 3 && c.command->count("--random-calls") == 0) o.random_calls = 1000000;
    o.shrink_ms = milliseconds(c.shrink_seconds);
    if (!take_tool(c.command, c.under, o.limits, o.tool)) return bad_input;
    o.only = names_of(c.only);
    o.skip = names_of(c.skip);
    for (const std::vector<std::string>* names : {&o.only, &o.skip}) {
        for (const std::string& name : *names) {
            if (simhost::find_check(name) != nullptr) continue;
            simhost::os::write_err("simhost: no check named \"" + name +
                                   "\"; simhost check --list shows them\n");
            return bad_input;
        }
    }
    if (!c.report.file.empty() && c.format->count() == 0) {
        c.report.format = simhost::format_of_name(simhost::report_command::check, c.report.file)
                              .value_or(simhost::report_format::text);
    }
    simhost::command_paths paths;
    paths.input("the module", o.plugin);
    paths.output("--report", "the report", c.report.file);
    trace_folder_of(paths, "--trace-dir", o.trace_dir);
    if (!paths.ready()) return bad_input;
    return simhost::check_command(o, c.report);
}

// ---- fuzz ----

struct fuzz_command_line {
    CLI::App* command = nullptr;
    simhost::fuzz_options options;
    double seconds = 600.0;
    double shrink_seconds = 30.0;
    std::string module; // the first argument
    bool list_values = false;
    std::string under;
};

void add_fuzz_inputs(fuzz_command_line& f) {
    CLI::App* fuzz = f.command;
    simhost::fuzz_options& o = f.options;
    fuzz->add_option("--values", o.values,
                     "A file of values to draw from besides the module's constants: one a line, "
                     "or name=value (repeatable)");
    fuzz->add_flag("--list-values", f.list_values,
                   "Print the values the runs draw from, and where each comes from, and exit");
    fuzz->add_option("--corpus", o.corpus,
                     "A folder of scenarios (or a coverage-guided fuzzer's inputs) to start from; "
                     "runs that reach new behaviour are kept there as scenarios");
    fuzz->add_flag("--status", o.status,
                   "Print the status line once a second also when the output is no terminal");
}

void add_fuzz(CLI::App& app, fuzz_command_line& f) {
    simhost::fuzz_options& o = f.options;
    o.self = simhost::os::executable_path();
    o.jobs = cores();
    CLI::App* fuzz = f.command = app.add_subcommand(
        "fuzz",
        "Seeded random runs drawing on the module's own constants, until the time, the "
        "count or Ctrl-C ends them; every distinct fault is shrunk and saved as a scenario");
    fuzz->add_option("MODULE", f.module, "The module to fuzz, unless --plugin names it");
    fuzz->add_option("--plugin", o.plugin, "The module to fuzz");
    fuzz->add_option("-j,--jobs", o.jobs, "Runs at once (default: the cores)")
        ->check(CLI::Range(1u, 256u));
    add_duration(fuzz, "--duration", f.seconds, "No run starts after this (10m, 30s)");
    fuzz->add_option("--runs", o.runs, "No more runs than this (default: no limit)");
    fuzz->add_option("--calls", o.calls, "Calls in each run")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 22));
    fuzz->add_option("--seed", o.seed, "The first run's seed; picked when omitted");
    fuzz->add_option("--out", o.out,
                     "Where the scenarios of the faults go (default: a new folder under the "
                     "temporary directory)");
    add_duration(fuzz, "--shrink-time", f.shrink_seconds, "The time to shrink each fault");
    add_limits(fuzz, o.limits, "one run");
    add_under(fuzz, f.under);
    add_array_sizes(fuzz, o.panel_size, o.sound_size);
    add_fuzz_inputs(f);
    add_color_option(fuzz, o.color);
    fuzz->footer(std::string("\nexit status: 0 no fault was found, 1 a fault was found, 2 bad "
                             "usage or output, or simhost could not run, 3 the module cannot be "
                             "used, 130 or 143 stopped by SIGINT or SIGTERM (after the summary)"
                             "\n\nexample:\n  simhost "
                             "fuzz --plugin build/native/regen_cutout.so -j 8 --duration 10m "
                             "--out faults --corpus corpus\n"));
}

int run_fuzz(fuzz_command_line& f) {
    if (!module_given(f.options.plugin, f.module)) return bad_input;
    f.options.duration_ms = milliseconds(f.seconds);
    f.options.shrink_ms = milliseconds(f.shrink_seconds);
    if (f.list_values) return simhost::list_values_command(f.options);
    if (!take_tool(f.command, f.under, f.options.limits, f.options.tool)) return bad_input;
    simhost::command_paths paths;
    paths.input("the module", f.options.plugin);
    for (const std::string& file : f.options.values)
        paths.input("--values", file);
    paths.folder("--corpus", f.options.corpus);
    trace_folder_of(paths, "--out", f.options.out);
    if (!paths.ready()) return bad_input;
    return simhost::fuzz_command(f.options);
}

// ---- scenario-from-fuzz ----

struct scenario_from_fuzz_command_line {
    CLI::App* command = nullptr;
    std::string file;
    simhost::color_mode color = simhost::color_mode::automatic; // taken, as by every command
};

void add_scenario_from_fuzz(CLI::App& app, scenario_from_fuzz_command_line& c) {
    c.command = app.add_subcommand(
        "scenario-from-fuzz",
        "Write a coverage-guided fuzzer's input (a crash file) as the scenario of its calls");
    c.command->add_option("FILE", c.file, "The fuzzer's input")->required();
    // A scenario is text for simhost, never painted; the option is taken so that a script may
    // give every command the same one.
    add_color_option(c.command, c.color);
    c.command->footer("\nexit status: 0 written, 2 the file cannot be read or written as a "
                      "scenario\n\nexample:\n  simhost scenario-from-fuzz crash-1f2e... > "
                      "found.scn && simhost drive found.scn --plugin my_plugin.so\n");
}

// ---- diff ----

struct diff_command_line {
    CLI::App* command = nullptr;
    simhost::diff_options options;
    double shrink_seconds = 30.0;
    std::string under;
};

void add_diff(CLI::App& app, diff_command_line& d) {
    simhost::diff_options& o = d.options;
    o.self = simhost::os::executable_path();
    CLI::App* diff = d.command = app.add_subcommand(
        "diff", "The same calls to two modules, every return and element written compared");
    diff->add_option("MODULE_A", o.module_a, "The first module")->required();
    diff->add_option("MODULE_B", o.module_b, "The module to compare with it")->required();
    diff->add_option("SCENARIO", o.scenario,
                     "The calls to make, - for standard input (default: a random sequence)");
    diff->add_option("--seed", o.seed, "Seed of the random sequence; picked when omitted");
    diff->add_option("--calls", o.calls, "Calls in the random sequence")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 22));
    diff->add_option("--trace-dir", o.trace_dir,
                     "Where the calls up to the divergence are written (default: a new folder "
                     "under the temporary directory)");
    add_duration(diff, "--shrink-time", d.shrink_seconds, "The time to shrink those calls");
    diff->add_option("--plot", o.plot,
                     "Write both runs, overlaid, as a page of charts to this HTML file");
    add_limits(diff, o.limits, "each module's run");
    add_under(diff, d.under);
    add_array_sizes(diff, o.panel_size, o.sound_size);
    add_color_option(diff, o.color);
    diff->footer(std::string("\nexample:\n  simhost diff old/regen_cutout.so "
                             "build/native/regen_cutout.so --seed 7\n\n") +
                 simhost::exit_status::table + "  diff: 0 the modules agree, 1 they diverge.\n");
}

int run_diff(diff_command_line& d) {
    const simhost::diff_options& o = d.options;
    d.options.shrink_ms = milliseconds(d.shrink_seconds);
    if (!take_tool(d.command, d.under, d.options.limits, d.options.tool)) return bad_input;
    simhost::command_paths paths;
    paths.input("MODULE_A", o.module_a);
    paths.input("MODULE_B", o.module_b);
    paths.input("the scenario", o.scenario);
    paths.output("--plot", "the page", o.plot);
    trace_folder_of(paths, "--trace-dir", o.trace_dir);
    if (!paths.ready()) return bad_input;
    return simhost::diff_command(d.options);
}

// ---- shrink ----

struct shrink_command_line {
    CLI::App* command = nullptr;
    simhost::shrink_options options;
    double shrink_seconds = 30.0;
    std::string module; // given as the first argument
    std::string under;
};

void add_shrink(CLI::App& app, shrink_command_line& c) {
    simhost::shrink_options& o = c.options;
    o.self = simhost::os::executable_path();
    CLI::App* shrink = c.command = app.add_subcommand(
        "shrink", "A scenario that shows a fault of the module's (a recording, say) reduced to "
                  "the few calls that still show it");
    shrink->add_option("MODULE_OR_SCENARIO", c.module,
                       "The module, unless --plugin names it; then the scenario");
    shrink->add_option("SCENARIO", o.scenario, "The scenario, - for standard input");
    shrink->add_option("--plugin", o.plugin, "The module to play it to");
    shrink->add_option("--trace-dir", o.trace_dir,
                       "Where the shrunk scenario is written (default: a new folder under the "
                       "temporary directory)");
    add_duration(shrink, "--shrink-time", c.shrink_seconds, "The time to shrink it");
    add_limits(shrink, o.limits, "the scenario's run");
    add_under(shrink, c.under);
    add_array_sizes(shrink, o.panel_size, o.sound_size);
    add_color_option(shrink, o.color);
    shrink->footer(
        std::string("\nexample:\n  simhost shrink recording.scn --plugin my_plugin.dll\n\n") +
        simhost::exit_status::table +
        "  shrink: 4 the scenario shows a fault (the shrunk scenario is written), 0 it "
        "shows none.\n");
}

int run_shrink(shrink_command_line& c) {
    simhost::shrink_options& o = c.options;
    // `shrink a.scn --plugin m.so` and `shrink m.so a.scn` alike.
    if (!o.plugin.empty() && o.scenario.empty())
        o.scenario = std::exchange(c.module, std::string());
    if (!module_given(o.plugin, c.module)) return bad_input;
    if (o.scenario.empty()) {
        simhost::os::write_err("simhost: shrink: no scenario: give the scenario to shrink\n");
        return bad_input;
    }
    c.options.shrink_ms = milliseconds(c.shrink_seconds);
    if (!take_tool(c.command, c.under, o.limits, o.tool)) return bad_input;
    simhost::command_paths paths;
    paths.input("the module", o.plugin);
    paths.input("the scenario", o.scenario);
    trace_folder_of(paths, "--trace-dir", o.trace_dir);
    if (!paths.ready()) return bad_input;
    return simhost::shrink_command(c.options);
}

// ---- simhost ----

bool known_command(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[1].empty() || arguments[1][0] == '-') return true;
    if (std::find(command_names.begin(), command_names.end(), arguments[1]) !=
        command_names.end()) {
        return true;
    }
    simhost::os::write_err("simhost: unknown command \"" + arguments[1] +
                           "\"; the commands are drive, check, diff, fuzz, shrink and "
                           "scenario-from-fuzz (simhost --help)\n");
    return false;
}

int run(std::vector<std::string> arguments) {
    if (!known_command(arguments)) return bad_input;
    CLI::App app{"simhost: a headless host that drives and checks train plug-in modules"};
    app.require_subcommand(1);
    // Paths start with '/' on Unix and under Wine; they are never options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "simhost " SIMHOST_VERSION);
    app.footer(std::string("\nexamples:\n  simhost drive my_drive.scn --plugin my_plugin.so\n"
                           "  simhost check --plugin my_plugin.so --report check.xml\n\n") +
               simhost::exit_status::table);
    drive_command_line drive;
    check_command_line check;
    fuzz_command_line fuzz;
    diff_command_line diff;
    shrink_command_line shrink;
    scenario_from_fuzz_command_line from_fuzz;
    add_drive(app, drive);
    add_check(app, check);
    add_fuzz(app, fuzz);
    add_diff(app, diff);
    add_shrink(app, shrink);
    add_scenario_from_fuzz(app, from_fuzz);

    std::vector<char*> argv;
    argv.reserve(arguments.size());
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? simhost::exit_status::ok : bad_input;
    }
    drive.arguments = arguments;
    if (drive.command->parsed()) return run_drive(drive);
    if (diff.command->parsed()) return run_diff(diff);
    if (fuzz.command->parsed()) return run_fuzz(fuzz);
    if (shrink.command->parsed()) return run_shrink(shrink);
    if (from_fuzz.command->parsed()) return simhost::scenario_from_fuzz_command(from_fuzz.file);
    return run_check(check);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = simhost::os::command_line(argc, argv);
    // A supervised child, and the reaper of a run's namespace: started by simhost itself, never
    // by a user.
    if (arguments.size() >= 2 && arguments[1] == "--child") {
        simhost::run_child({arguments.begin() + 2, arguments.end()}, simhost::run_in_child);
    }
    if (arguments.size() >= 2 && arguments[1] == "--reaper") {
        simhost::os::run_reaper({arguments.begin() + 2, arguments.end()});
    }
    simhost::os::prepare_console();
    simhost::os::hold_process_trees();
    try {
        return run(std::move(arguments));
    } catch (const std::bad_alloc&) {
        // simhost's own memory, never the module's: module code runs only in the children.
        simhost::os::write_err("simhost: no memory left for simhost's own structures "
                               "(std::bad_alloc)\n");
    } catch (const std::exception& e) {
        simhost::os::write_err(std::string("simhost: ") + e.what() + "\n");
    } catch (...) {
        simhost::os::write_err("simhost: unexpected failure\n");
    }
    return bad_input;
}
