// simhost: a headless stand-in for the simulator that loads a plug-in module, plays drives
// against it and checks it for the faults that would take a simulator down. Module code only
// ever runs in supervised children; this process never loads a module.
#include "tools/simhost/checks/check.hpp"
#include "tools/simhost/child/child.hpp"
#include "tools/simhost/cli/check_command.hpp"
#include "tools/simhost/cli/commands.hpp"
#include "tools/simhost/cli/diff_command.hpp"
#include "tools/simhost/cli/drive_command.hpp"
#include "tools/simhost/cli/fuzz_command.hpp"
#include "tools/simhost/cli/shrink_command.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/library.hpp"
#include "tools/simhost/os/process_tree.hpp"
#include "tools/simhost/report/exit_status.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using simhost::exit_status::bad_input;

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
     simhost::add_fuzz_command},
    {"shrink",
     "A scenario that shows a fault of the module's (a recording, say) reduced to the few calls "
     "that still show it",
     simhost::add_shrink_command},
    {"scenario-from-fuzz",
     "Write a coverage-guided fuzzer's input (a crash file) as the scenario of its calls",
     simhost::add_scenario_from_fuzz_command},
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
    // A supervised child, the reaper of a run's namespace and the server that makes reapers:
    // started by simhost itself, never by a user.
    const simhost::os::child_entry child = [](const std::vector<std::string>& link) {
        simhost::run_child(link, simhost::run_in_child);
    };
    if (arguments.size() >= 2 && arguments[1] == "--child") {
        child({arguments.begin() + 2, arguments.end()});
    }
    if (arguments.size() >= 2 && arguments[1] == "--reaper") {
        simhost::os::run_reaper({arguments.begin() + 2, arguments.end()}, child);
    }
    if (arguments.size() >= 2 && arguments[1] == "--start-server") {
        // The bytes of its arguments, which the system lays one after the other.
        const auto first = reinterpret_cast<uintptr_t>(argv[0]);
        const auto end =
            reinterpret_cast<uintptr_t>(argv[argc - 1]) + std::strlen(argv[argc - 1]) + 1;
        simhost::os::serve_starts(child, argv[0], end > first ? end - first : 0);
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
