#include "tools/simhost/cli/fuzz_command.hpp"

#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/options.hpp"
#include "tools/simhost/fuzz/corpus.hpp"
#include "tools/simhost/fuzz/session.hpp"
#include "tools/simhost/fuzz/values.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/exit_status.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simhost {

namespace {

using exit_status::bad_input;

unsigned cores() {
    return os::usable_cores();
}

// ---- fuzz ----

struct fuzz_command_line {
    CLI::App* command = nullptr;
    fuzz_options options;
    double seconds = 600.0;
    double shrink_seconds = 30.0;
    std::string module; // the first argument
    bool list_values = false;
    std::string under;
};

void add_fuzz_inputs(fuzz_command_line& f) {
    CLI::App* fuzz = f.command;
    fuzz_options& o = f.options;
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
    fuzz_options& o = f.options;
    o.self = os::executable_path();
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
    if (f.list_values) return list_values(f.options.plugin, f.options.values);
    if (!take_tool(f.command, f.under, f.options.limits, f.options.tool)) return bad_input;
    command_paths paths;
    paths.input("the module", f.options.plugin);
    for (const std::string& file : f.options.values)
        paths.input("--values", file);
    paths.folder("--corpus", f.options.corpus);
    trace_folder_of(paths, "--out", f.options.out);
    if (!paths.ready()) return bad_input;
    return run_fuzz_session(f.options);
}

// ---- scenario-from-fuzz ----

struct scenario_from_fuzz_command_line {
    CLI::App* command = nullptr;
    std::string file;
    color_mode color = color_mode::automatic; // taken, as by every command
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

} // namespace

command_run add_fuzz_command(CLI::App& command) {
    auto f = std::make_shared<fuzz_command_line>();
    add_fuzz(command, *f);
    return [f](const std::vector<std::string>&) { return run_fuzz(*f); };
}

command_run add_scenario_from_fuzz_command(CLI::App& command) {
    auto c = std::make_shared<scenario_from_fuzz_command_line>();
    add_scenario_from_fuzz(command, *c);
    return [c](const std::vector<std::string>&) { return write_scenario_of_input(c->file); };
}

} // namespace simhost
