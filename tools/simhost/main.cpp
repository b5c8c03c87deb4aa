// simhost: a headless stand-in for the simulator that loads a plug-in module, plays drives
// against it and checks it for the faults that would take a simulator down.
#include "tools/simhost/check.hpp"
#include "tools/simhost/drive.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/plugin.hpp"
#include "tools/simhost/scenario.hpp"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Exit statuses scripts can tell apart.
constexpr int status_ok = 0;
constexpr int status_failed = 1;    // an expectation or a check failed
constexpr int status_bad_input = 2; // the command line or the scenario is malformed
constexpr int status_no_module = 3; // the module to drive cannot be loaded or lacks an export

std::string default_plugin() {
    return simhost::platform::executable_directory() + simhost::platform::module_file_name();
}

int drive_command(const std::string& file, const std::string& plugin_path, bool csv) {
    std::string text;
    std::string name = "demo.scn";
    if (file.empty()) {
        text = simhost::demo_scenario;
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << file << ": cannot read the scenario\n";
            return status_bad_input;
        }
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
        name = file;
    }
    const simhost::parse_result parsed = simhost::parse_scenario(text, name);
    if (!parsed.parsed) {
        std::cerr << parsed.error << '\n';
        return status_bad_input;
    }
    const simhost::plugin module(plugin_path);
    if (!module.loaded()) {
        std::cerr << module.error() << '\n';
        return status_no_module;
    }
    std::cout << (csv ? "" : "plug-in " + plugin_path + "\n");
    return simhost::drive(*parsed.parsed, module.api(), std::cout, std::cerr,
                          csv ? simhost::table_format::csv : simhost::table_format::text);
}

int run(int argc, char** argv) {
    CLI::App app{"simhost: a headless host that drives and checks train plug-in modules"};
    app.require_subcommand(1);
    // Paths start with '/' on Unix and under Wine; they are never options.
    app.allow_windows_style_options(false);

    std::string scenario_file;
    std::string drive_plugin = default_plugin();
    bool csv = false;
    CLI::App* drive =
        app.add_subcommand("drive", "Play a scenario against a module, frame by frame");
    drive->add_option("SCENARIO", scenario_file,
                      "Scenario file; the bundled demo drive when omitted");
    drive->add_option("--plugin", drive_plugin, "The module to load")->capture_default_str();
    drive->add_flag("--csv", csv, "Print the table as CSV with a header row");

    simhost::check_options options;
    options.plugin = default_plugin();
    options.self = simhost::platform::executable_path();
    std::string only;
    CLI::App* check = app.add_subcommand(
        "check", "Check a module for conformance; each check runs in a child process");
    check->add_option("--plugin", options.plugin, "The module to check")->capture_default_str();
    check->add_option("--only", only, "Run this one check in this process and print its reason")
        ->check(CLI::IsMember(simhost::check_names()));
    check->add_option("--seed", options.seed, "Seed of the random sequence; picked when omitted");
    check->add_option("--random-calls", options.random_calls, "Calls in the random sequence")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
    check->add_option("--timeout-ms", options.timeout_ms, "Time limit of each check")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? status_ok : status_bad_input;
    }

    if (drive->parsed()) return drive_command(scenario_file, drive_plugin, csv);
    if (!only.empty()) return simhost::run_one_check(only, options, std::cout);
    // The module is never loaded here: a module that crashes must not take simhost down.
    std::cout << "checking " << options.plugin << '\n';
    return simhost::run_checks(options, std::cout) == 0 ? status_ok : status_failed;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "simhost: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "simhost: unexpected failure\n";
    }
    return status_bad_input;
}
