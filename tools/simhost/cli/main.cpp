// simhost: a headless stand-in for the simulator that loads a plug-in module, plays drives
// against it and checks it for the faults that would take a simulator down. Module code only
// ever runs in supervised children; this process never loads a module.
#include "tools/simhost/checks/check.hpp"
#include "tools/simhost/child/child.hpp"
#include "tools/simhost/cli/check_command.hpp"
#include "tools/simhost/cli/diff_command.hpp"
#include "tools/simhost/cli/drive_command.hpp"
#include "tools/simhost/cli/fuzz_command.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/library.hpp"
#include "tools/simhost/report/exit_status.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using simhost::exit_status::bad_input;

std::string default_plugin() {
    return simhost::os::executable_directory() + simhost::os::module_file_name();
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

// The format a report file's name suggests, when --format does not say.
template <class Format>
bool format_from_name(const std::string& file, const std::map<std::string, Format>& suffixes,
                      Format& format) {
    for (const auto& [suffix, named] : suffixes) {
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            format = named;
            return true;
        }
    }
    return false;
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

// "10m", "30s", "500ms", "1.5h"; a plain number is seconds.
CLI::Validator duration() {
    return CLI::AsNumberWithUnit(
        std::map<std::string, double>{{"ms", 0.001}, {"s", 1.0}, {"m", 60.0}, {"h", 3600.0}},
        CLI::AsNumberWithUnit::CASE_SENSITIVE);
}

int64_t milliseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1000.0));
}

int run(std::vector<std::string> arguments) {
    const std::vector<std::string> commands = {"drive", "check", "diff", "fuzz"};
    if (arguments.size() > 1 && !arguments[1].empty() && arguments[1][0] != '-' &&
        std::find(commands.begin(), commands.end(), arguments[1]) == commands.end()) {
        simhost::os::write_err(
            "simhost: unknown command \"" + arguments[1] +
            "\"; the commands are drive, check, diff and fuzz (simhost --help)\n");
        return bad_input;
    }

    CLI::App app{"simhost: a headless host that drives and checks train plug-in modules"};
    app.require_subcommand(1);
    // Paths start with '/' on Unix and under Wine; they are never options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "simhost " SIMHOST_VERSION);
    app.footer(std::string("\nexamples:\n  simhost drive my_drive.scn --plugin my_plugin.so\n"
                           "  simhost check --plugin my_plugin.so --report check.xml\n\n") +
               simhost::exit_status::table);

    simhost::drive_options drive_options;
    drive_options.plugin = default_plugin();
    drive_options.self = simhost::os::executable_path();
    CLI::App* drive =
        app.add_subcommand("drive", "Play scenarios against a module, frame by frame");
    drive->add_option("SCENARIO", drive_options.scenarios,
                      "Scenario files, - for standard input; the bundled demo drive when none");
    drive->add_option("--plugin", drive_options.plugin, "The module to load")
        ->capture_default_str();
    const std::map<std::string, simhost::drive_format> drive_formats = {
        {"text", simhost::drive_format::text},
        {"csv", simhost::drive_format::csv},
        {"json", simhost::drive_format::json}};
    CLI::Option* drive_format =
        add_choice(drive, "--format", drive_options.format, drive_formats,
                   "text: the table; csv: the table as CSV, reals at full precision; json: the "
                   "expectations and their results",
                   "text");
    bool csv = false;
    drive->add_flag("--csv", csv, "The same as --format csv")->excludes(drive_format);
    drive->add_option("--report", drive_options.report,
                      "Write the --format output to this file (by default the format its name "
                      "ends in: .json, .csv) and the text table to standard output");
    drive
        ->add_option("--show", drive_options.show,
                     "The columns: panel:N, sound:N or a field of the vehicle state (location, "
                     "bc_pressure, ..., current), comma-separated; by default panel 22 and each "
                     "element the module writes, eight at most")
        ->allow_extra_args(false);
    drive->add_flag("--changes", drive_options.changes,
                    "Only the rows where an event happened or a returned value changed");
    drive->add_flag("-q,--quiet", drive_options.quiet,
                    "No table: the failed expectations and the summary only");
    add_color_option(drive, drive_options.color);
    drive->add_option("--panel-size", drive_options.panel_size, "Elements of the panel array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{ATS_PANEL_MIN_ELEMENTS}, int32_t{1} << 20));
    drive->add_option("--sound-size", drive_options.sound_size, "Elements of the sound array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{0}, int32_t{1} << 20));
    drive
        ->add_option("--timeout-ms", drive_options.timeout_ms,
                     "The longest one call into the module may take")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    drive->add_option("--golden", drive_options.golden.file,
                      "Compare the drive's CSV with this one and report the first difference");
    drive
        ->add_flag("--update-golden", drive_options.golden.update,
                   "Write the drive's CSV to the --golden file instead")
        ->needs("--golden");
    drive
        ->add_option("--tolerance", drive_options.golden.tolerance,
                     "How far reals may differ from the golden file's (relative above 1)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    drive->footer(std::string("\nexample:\n  simhost drive tests/scenarios/key_toggle.scn --plugin "
                              "build/native/regen_cutout.so --show panel:22,sound:3\n\n") +
                  simhost::exit_status::table);

    simhost::check_options options;
    options.plugin = default_plugin();
    options.self = simhost::os::executable_path();
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> only;
    std::vector<std::string> skip;
    bool list = false;
    CLI::App* check = app.add_subcommand(
        "check", "Check a module for conformance; each check runs in a child process");
    check->add_option("--plugin", options.plugin, "The module to check")->capture_default_str();
    check->add_flag("--list", list, "List the checks with their levels and descriptions");
    check->add_option("--only", only, "Run only these checks (names, comma-separated)");
    check->add_option("--skip", skip, "Leave these checks out (names, comma-separated)");
    check
        ->add_option("--level", options.level,
                     "1 the quick checks, 2 the default set, 3 also the strict ones")
        ->capture_default_str()
        ->check(CLI::Range(1, 3));
    check->add_option("-j,--jobs", options.jobs, "Checks run at once (default: the cores)")
        ->check(CLI::Range(1u, 256u));
    check->add_flag("--warnings-as-errors", options.warnings_as_errors,
                    "Exit 1 when a check warns, as when one fails");
    check->add_option("--seed", options.seed, "Seed of the random sequence; picked when omitted");
    check
        ->add_option("--random-calls", options.random_calls,
                     "Calls in the random sequence (1,000,000 at level 3)")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 31));
    check->add_option("--timeout-ms", options.timeout_ms, "Wall-clock limit of each check")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    check->add_option("--trace-dir", options.trace_dir,
                      "Where the failing calls are written as scenarios (default: a new folder "
                      "under the temporary directory)");
    double shrink_seconds = 30.0;
    check
        ->add_option("--shrink-time", shrink_seconds,
                     "The time to shrink each failing sequence (30s, 2m; 0 writes it as recorded)")
        ->transform(duration())
        ->type_name("DURATION")
        ->capture_default_str();
    check
        ->add_option("--trace-calls", options.trace_calls,
                     "Calls a check records for its scenario (default: enough for the longest)")
        ->check(CLI::Range(uint32_t{1}, uint32_t{1} << 22));
    check->add_option("--panel-size", options.panel_size, "Elements of the panel array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{ATS_PANEL_MIN_ELEMENTS}, int32_t{1} << 20));
    check->add_option("--sound-size", options.sound_size, "Elements of the sound array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{0}, int32_t{1} << 20));
    simhost::report_options report;
    const std::map<std::string, simhost::report_format> report_formats = {
        {"text", simhost::report_format::text},
        {"json", simhost::report_format::json},
        {"junit", simhost::report_format::junit}};
    CLI::Option* report_format =
        add_choice(check, "--format", report.format, report_formats,
                   "text: a line per check; json; junit: JUnit XML for CI systems", "text");
    check->add_option("--report", report.file,
                      "Write the --format report to this file (by default the format its name "
                      "ends in: .json, .xml) and the text lines to standard output");
    check->add_flag("-q,--quiet", report.quiet, "Only the failures and the totals");
    add_color_option(check, report.color);
    check->footer(std::string("\nexample:\n  simhost check --plugin build/native/regen_cutout.so "
                              "--level 3\n\n") +
                  simhost::exit_status::table);

    simhost::fuzz_options fuzz_options;
    fuzz_options.plugin = default_plugin();
    fuzz_options.self = simhost::os::executable_path();
    fuzz_options.jobs = std::max(1u, std::thread::hardware_concurrency());
    double fuzz_seconds = 600.0;
    double fuzz_shrink_seconds = 30.0;
    CLI::App* fuzz = app.add_subcommand(
        "fuzz", "Seeded random runs until the time or the count runs out; every distinct fault "
                "is shrunk and saved as a scenario");
    fuzz->add_option("--plugin", fuzz_options.plugin, "The module to fuzz")->capture_default_str();
    fuzz->add_option("-j,--jobs", fuzz_options.jobs, "Runs at once (default: the cores)")
        ->check(CLI::Range(1u, 256u));
    fuzz->add_option("--duration", fuzz_seconds, "No run starts after this (10m, 30s)")
        ->transform(duration())
        ->type_name("DURATION")
        ->capture_default_str();
    fuzz->add_option("--runs", fuzz_options.runs, "No more runs than this (default: no limit)");
    fuzz->add_option("--calls", fuzz_options.calls, "Calls in each run")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 22));
    fuzz->add_option("--seed", fuzz_options.seed, "The first run's seed; picked when omitted");
    fuzz->add_option("--out", fuzz_options.out,
                     "Where the scenarios of the faults go (default: a new folder under the "
                     "temporary directory)");
    fuzz->add_option("--shrink-time", fuzz_shrink_seconds, "The time to shrink each fault")
        ->transform(duration())
        ->type_name("DURATION")
        ->capture_default_str();
    fuzz->add_option("--timeout-ms", fuzz_options.timeout_ms, "Wall-clock limit of each run")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    fuzz->add_option("--panel-size", fuzz_options.panel_size, "Elements of the panel array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{ATS_PANEL_MIN_ELEMENTS}, int32_t{1} << 20));
    fuzz->add_option("--sound-size", fuzz_options.sound_size, "Elements of the sound array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{0}, int32_t{1} << 20));
    fuzz->footer(std::string("\nexit status: 0 no fault was found, 1 a fault was found, 2 bad "
                             "usage or output, 3 the module cannot be used\n\nexample:\n  simhost "
                             "fuzz --plugin build/native/regen_cutout.so -j 8 --duration 10m "
                             "--out faults\n"));

    simhost::diff_options diff_options;
    diff_options.self = simhost::os::executable_path();
    double diff_shrink_seconds = 30.0;
    CLI::App* diff = app.add_subcommand(
        "diff", "The same calls to two modules, every return and element written compared");
    diff->add_option("MODULE_A", diff_options.module_a, "The first module")->required();
    diff->add_option("MODULE_B", diff_options.module_b, "The module to compare with it")
        ->required();
    diff->add_option("SCENARIO", diff_options.scenario,
                     "The calls to make, - for standard input (default: a random sequence)");
    diff->add_option("--seed", diff_options.seed,
                     "Seed of the random sequence; picked when omitted");
    diff->add_option("--calls", diff_options.calls, "Calls in the random sequence")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 22));
    diff->add_option("--trace-dir", diff_options.trace_dir,
                     "Where the calls up to the divergence are written (default: a new folder "
                     "under the temporary directory)");
    diff->add_option("--shrink-time", diff_shrink_seconds, "The time to shrink those calls")
        ->transform(duration())
        ->type_name("DURATION")
        ->capture_default_str();
    diff->add_option("--timeout-ms", diff_options.timeout_ms,
                     "The longest one call into a module may take")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    diff->add_option("--panel-size", diff_options.panel_size, "Elements of the panel array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{ATS_PANEL_MIN_ELEMENTS}, int32_t{1} << 20));
    diff->add_option("--sound-size", diff_options.sound_size, "Elements of the sound array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{0}, int32_t{1} << 20));
    diff->footer(std::string("\nexample:\n  simhost diff old/regen_cutout.so "
                             "build/native/regen_cutout.so --seed 7\n\n") +
                 simhost::exit_status::table + "  diff: 0 the modules agree, 1 they diverge.\n");

    std::vector<char*> argv;
    argv.reserve(arguments.size());
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? simhost::exit_status::ok : bad_input;
    }

    if (drive->parsed()) {
        if (csv) drive_options.format = simhost::drive_format::csv;
        if (!drive_options.report.empty() && drive_format->count() == 0 && !csv &&
            !format_from_name(
                drive_options.report,
                {{".json", simhost::drive_format::json}, {".csv", simhost::drive_format::csv}},
                drive_options.format)) {
            drive_options.format = simhost::drive_format::text;
        }
        drive_options.show = names_of(drive_options.show);
        return simhost::drive_command(drive_options);
    }
    if (diff->parsed()) {
        diff_options.shrink_ms = milliseconds(diff_shrink_seconds);
        return simhost::diff_command(diff_options);
    }
    if (fuzz->parsed()) {
        fuzz_options.duration_ms = milliseconds(fuzz_seconds);
        fuzz_options.shrink_ms = milliseconds(fuzz_shrink_seconds);
        return simhost::fuzz_command(fuzz_options);
    }
    if (list) {
        std::string error;
        return simhost::os::write_out(simhost::check_list(), error) ? 0 : bad_input;
    }
    // The strict level makes the random run longer, unless the user said how long.
    if (options.level >= 3 && check->count("--random-calls") == 0) options.random_calls = 1000000;
    options.shrink_ms = milliseconds(shrink_seconds);
    options.only = names_of(only);
    options.skip = names_of(skip);
    for (const std::vector<std::string>* names : {&options.only, &options.skip}) {
        for (const std::string& name : *names) {
            if (simhost::find_check(name) == nullptr) {
                simhost::os::write_err("simhost: no check named \"" + name +
                                       "\"; simhost check --list shows them\n");
                return bad_input;
            }
        }
    }
    if (!report.file.empty() && report_format->count() == 0) {
        format_from_name(
            report.file,
            {{".json", simhost::report_format::json}, {".xml", simhost::report_format::junit}},
            report.format);
    }
    return simhost::check_command(options, report);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = simhost::os::command_line(argc, argv);
    // A supervised child: started by simhost itself, never by a user.
    if (arguments.size() >= 2 && arguments[1] == "--child") {
        simhost::run_child({arguments.begin() + 2, arguments.end()}, simhost::run_in_child);
    }
    simhost::os::prepare_console();
    simhost::os::become_reaper();
    try {
        return run(std::move(arguments));
    } catch (const std::exception& e) {
        simhost::os::write_err(std::string("simhost: ") + e.what() + "\n");
    } catch (...) {
        simhost::os::write_err("simhost: unexpected failure\n");
    }
    return bad_input;
}
