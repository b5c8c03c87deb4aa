/*
 * Gathers two modules, an optional scenario and the limits for a comparison, then passes them to
 * diff_command. Parsing fills one diff_command_line through references, and run_diff converts the
 * raw fields, applies the tool and tests the paths. A bad tool or path returns bad_input before
 * either module is run.
 */
#include "tools/simhost/cli/diff_command.hpp"

#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/options.hpp"
#include "tools/simhost/drive/diff_run.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/exit_status.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

namespace {

using exit_status::bad_input;

// Referenced by the parser from add_diff onwards, so it must not be moved or copied between
// registration and the run.
struct diff_command_line {
    CLI::App* command = nullptr;
    diff_options options;
    // Held in seconds as parsed; run_diff stores it in the options as milliseconds, 30.0 becoming
    // 30000.
    double shrink_seconds = 30.0;
    std::string under;
};

void add_diff(CLI::App& command, diff_command_line& d) {
    diff_options& o = d.options;
    o.self = os::executable_path();
    CLI::App* diff = d.command = &command;
    diff->add_option("MODULE_A", o.module_a, "The first module")->required();
    diff->add_option("MODULE_B", o.module_b, "The module to compare with it")->required();
    diff->add_option("SCENARIO", o.scenario,
                     "The calls to make, - for standard input (default: a random sequence)");
    diff->add_option("--seed", o.seed, "Seed of the random sequence; picked when omitted");
    // The limit of 2^22 is 4,194,304 calls, and zero is refused. It applies to --calls only, not
    // to the length of a scenario.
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
                 exit_status::table + "  diff: 0 the modules agree, 1 they diverge.\n");
}

int run_diff(diff_command_line& d) {
    // A read-only view of d.options, not a copy: the changes made below through d.options are
    // visible in `o` too.
    const diff_options& o = d.options;
    d.options.shrink_ms = milliseconds(d.shrink_seconds);
    if (!take_tool(d.command, d.under, d.options.limits, d.options.tool)) return bad_input;
    command_paths paths;
    // The modules and the scenario are all inputs, and inputs are never held against each other,
    // so comparing a module with itself is accepted. What is refused is a --plot file that is one
    // of them.
    paths.input("MODULE_A", o.module_a);
    paths.input("MODULE_B", o.module_b);
    // Without a scenario this is empty and is dropped, leaving nothing to compare.
    paths.input("the scenario", o.scenario);
    paths.output("--plot", "the page", o.plot);
    trace_folder_of(paths, "--trace-dir", o.trace_dir);
    if (!paths.ready()) return bad_input;
    return diff_command(d.options);
}

} // namespace

command_run add_diff_command(CLI::App& command) {
    // Shared with the returned function, which keeps the parsed values alive after this function
    // has returned.
    auto c = std::make_shared<diff_command_line>();
    add_diff(command, *c);
    return [c](const std::vector<std::string>&) { return run_diff(*c); };
}

} // namespace simhost
