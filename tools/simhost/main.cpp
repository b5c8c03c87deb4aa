// simhost: a headless stand-in for the simulator that loads a plug-in module, plays drives
// against it and checks it for the faults that would take a simulator down. Module code only
// ever runs in supervised children; this process never loads a module.
#include "tools/simhost/check.hpp"
#include "tools/simhost/diff.hpp"
#include "tools/simhost/drive.hpp"
#include "tools/simhost/fuzz.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/session.hpp"
#include "tools/simhost/supervisor.hpp"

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
    return simhost::platform::executable_directory() + simhost::platform::module_file_name();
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
        simhost::platform::write_err(
            "simhost: unknown command \"" + arguments[1] +
            "\"; the commands are drive, check, diff and fuzz (simhost --help)\n");
        return bad_input;
    }

    CLI::App app{"simhost: a headless host that drives and checks train plug-in modules"};
    app.require_subcommand(1);
    // Paths start with '/' on Unix and under Wine; they are never options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "simhost " SIMHOST_VERSION);
    app.footer(std::string("\n") + simhost::exit_status_table);

    simhost::drive_options drive_options;
    drive_options.plugin = default_plugin();
    drive_options.self = simhost::platform::executable_path();
    CLI::App* drive =
        app.add_subcommand("drive", "Play scenarios against a module, frame by frame");
    drive->add_option("SCENARIO", drive_options.scenarios,
                      "Scenario files, - for standard input; the bundled demo drive when none");
    drive->add_option("--plugin", drive_options.plugin, "The module to load")
        ->capture_default_str();
    drive->add_flag("--csv", drive_options.csv, "Print the table as CSV with a header row");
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
                              "build/native/regen_cutout.so\n\n") +
                  simhost::exit_status_table);

    simhost::check_options options;
    options.plugin = default_plugin();
    options.self = simhost::platform::executable_path();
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
    check->add_option("--seed", options.seed, "Seed of the random sequence; picked when omitted");
    check->add_option("--random-calls", options.random_calls, "Calls in the random sequence")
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
    check->footer(std::string("\nexample:\n  simhost check --plugin build/native/regen_cutout.so "
                              "--level 3\n\n") +
                  simhost::exit_status_table);

    simhost::fuzz_options fuzz_options;
    fuzz_options.plugin = default_plugin();
    fuzz_options.self = simhost::platform::executable_path();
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
    diff_options.self = simhost::platform::executable_path();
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
                 simhost::exit_status_table + "  diff: 0 the modules agree, 1 they diverge.\n");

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

    if (drive->parsed()) return simhost::drive_command(drive_options);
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
        return simhost::platform::write_out(simhost::check_list(), error) ? 0 : bad_input;
    }
    options.shrink_ms = milliseconds(shrink_seconds);
    options.only = names_of(only);
    options.skip = names_of(skip);
    for (const std::vector<std::string>* names : {&options.only, &options.skip}) {
        for (const std::string& name : *names) {
            if (simhost::find_check(name) == nullptr) {
                simhost::platform::write_err("simhost: no check named \"" + name +
                                             "\"; simhost check --list shows them\n");
                return bad_input;
            }
        }
    }
    return simhost::run_checks(options);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = simhost::platform::command_line(argc, argv);
    // A supervised child: started by simhost itself, never by a user.
    if (arguments.size() >= 2 && arguments[1] == "--child") {
        simhost::run_child({arguments.begin() + 2, arguments.end()});
    }
    simhost::platform::prepare_console();
    simhost::platform::become_reaper();
    try {
        return run(std::move(arguments));
    } catch (const std::exception& e) {
        simhost::platform::write_err(std::string("simhost: ") + e.what() + "\n");
    } catch (...) {
        simhost::platform::write_err("simhost: unexpected failure\n");
    }
    return bad_input;
}
