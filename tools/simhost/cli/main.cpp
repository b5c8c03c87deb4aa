// simhost: a headless stand-in for the simulator that loads a plug-in module, plays drives
// against it and checks it for the faults that would take a simulator down. Module code only
// ever runs in supervised children; this process never loads a module.
#include "tools/simhost/checks/check.hpp"
#include "tools/simhost/child/child.hpp"
#include "tools/simhost/cli/check_command.hpp"
#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/commands.hpp"
#include "tools/simhost/cli/diff_command.hpp"
#include "tools/simhost/cli/drive_command.hpp"
#include "tools/simhost/cli/fuzz_command.hpp"
#include "tools/simhost/cli/options.hpp"
#include "tools/simhost/cli/shrink_command.hpp"
#include "tools/simhost/fuzz/session.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/library.hpp"
#include "tools/simhost/os/process_tree.hpp"
#include "tools/simhost/report/exit_status.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using simhost::add_array_sizes;
using simhost::add_color_option;
using simhost::add_duration;
using simhost::add_limits;
using simhost::add_under;
using simhost::milliseconds;
using simhost::module_given;
using simhost::take_tool;
using simhost::trace_folder_of;
using simhost::exit_status::bad_input;

unsigned cores() {
    return simhost::os::usable_cores();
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

void add_fuzz(CLI::App& command, fuzz_command_line& f) {
    simhost::fuzz_options& o = f.options;
    o.self = simhost::os::executable_path();
    o.jobs = cores();
    CLI::App* fuzz = f.command = &command;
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

void add_scenario_from_fuzz(CLI::App& command, scenario_from_fuzz_command_line& c) {
    c.command = &command;
    c.command->add_option("FILE", c.file, "The fuzzer's input")->required();
    // A scenario is text for simhost, never painted; the option is taken so that a script may
    // give every command the same one.
    add_color_option(c.command, c.color);
    c.command->footer("\nexit status: 0 written, 2 the file cannot be read or written as a "
                      "scenario\n\nexample:\n  simhost scenario-from-fuzz crash-1f2e... > "
                      "found.scn && simhost drive found.scn --plugin my_plugin.so\n");
}

simhost::command_run add_fuzz_command(CLI::App& command) {
    auto f = std::make_shared<fuzz_command_line>();
    add_fuzz(command, *f);
    return [f](const std::vector<std::string>&) { return run_fuzz(*f); };
}

simhost::command_run add_scenario_from_fuzz_command(CLI::App& command) {
    auto c = std::make_shared<scenario_from_fuzz_command_line>();
    add_scenario_from_fuzz(command, *c);
    return [c](const std::vector<std::string>&) {
        return simhost::scenario_from_fuzz_command(c->file);
    };
}

// ---- simhost ----

// The commands, in the order --help lists them.
constexpr std::array<simhost::command_row, 6> commands = {{
    {"drive", "Play scenarios against a module, frame by frame", simhost::add_drive_command},
    {"check", "Check a module for conformance; each check runs in a child process",
     simhost::add_check_command},
    {"diff", "The same calls to two modules, every return and element written compared",
     simhost::add_diff_command},
    {"fuzz",
     "Seeded random runs drawing on the module's own constants, until the time, the count or "
     "Ctrl-C ends them; every distinct fault is shrunk and saved as a scenario",
     add_fuzz_command},
    {"shrink",
     "A scenario that shows a fault of the module's (a recording, say) reduced to the few calls "
     "that still show it",
     simhost::add_shrink_command},
    {"scenario-from-fuzz",
     "Write a coverage-guided fuzzer's input (a crash file) as the scenario of its calls",
     add_scenario_from_fuzz_command},
}};

// "drive, check, ... and scenario-from-fuzz".
std::string command_list() {
    std::string list;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) list += i + 1 == commands.size() ? " and " : ", ";
        list += commands[i].name;
    }
    return list;
}

bool known_command(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[1].empty() || arguments[1][0] == '-') return true;
    if (std::any_of(commands.begin(), commands.end(),
                    [&](const simhost::command_row& c) { return c.name == arguments[1]; })) {
        return true;
    }
    simhost::os::write_err("simhost: unknown command \"" + arguments[1] + "\"; the commands are " +
                           command_list() + " (simhost --help)\n");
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
    std::vector<std::pair<CLI::App*, simhost::command_run>> added;
    for (const simhost::command_row& c : commands) {
        CLI::App* command = app.add_subcommand(std::string(c.name), std::string(c.help));
        added.emplace_back(command, c.add(*command));
    }

    std::vector<char*> argv;
    argv.reserve(arguments.size());
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? simhost::exit_status::ok : bad_input;
    }
    for (const auto& [command, run_command] : added) {
        if (command->parsed()) return run_command(arguments);
    }
    return bad_input;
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
