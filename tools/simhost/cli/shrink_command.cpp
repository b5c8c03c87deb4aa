/*
 * Declares the options of `simhost shrink` and, once they are parsed, turns them into the
 * shrink_options that shrink_command runs on. Both steps work on one shrink_command_line:
 * add_shrink binds the options to its fields, and run_shrink settles which argument is the module,
 * then the limits and the paths, returning bad_input before anything is played if one of these
 * fails.
 */
#include "tools/simhost/cli/shrink_command.hpp"

#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/options.hpp"
#include "tools/simhost/drive/shrink_run.hpp"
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

// The fields outside `options` hold raw values that run_shrink must still convert or sort out
// after parsing.
struct shrink_command_line {
    CLI::App* command = nullptr;
    shrink_options options;
    double shrink_seconds = 30.0;
    std::string module; // given as the first argument
    std::string under;
};

void add_shrink(CLI::App& command, shrink_command_line& c) {
    shrink_options& o = c.options;
    o.self = os::executable_path();
    CLI::App* shrink = c.command = &command;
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
        exit_status::table +
        "  shrink: 4 the scenario shows a fault (the shrunk scenario is written), 0 it "
        "shows none.\n");
}

// With `--plugin m.so a.scn` the parser puts a.scn in c.module, so it is moved to o.scenario and
// c.module is left empty for module_given. With `m.so a.scn` both are in place and module_given
// takes m.so.
int run_shrink(shrink_command_line& c) {
    shrink_options& o = c.options;
    // `shrink a.scn --plugin m.so` and `shrink m.so a.scn` alike.
    if (!o.plugin.empty() && o.scenario.empty())
        o.scenario = std::exchange(c.module, std::string());
    if (!module_given(o.plugin, c.module)) return bad_input;
    // `shrink m.so` alone ends here: its one argument went to the module.
    if (o.scenario.empty()) {
        os::write_err("simhost: shrink: no scenario: give the scenario to shrink\n");
        return bad_input;
    }
    c.options.shrink_ms = milliseconds(c.shrink_seconds);
    // Scales o.limits for the tool, so it has to come before shrink_command reads them.
    if (!take_tool(c.command, c.under, o.limits, o.tool)) return bad_input;
    command_paths paths;
    paths.input("the module", o.plugin);
    paths.input("the scenario", o.scenario);
    trace_folder_of(paths, "--trace-dir", o.trace_dir);
    if (!paths.ready()) return bad_input;
    return shrink_command(c.options);
}

} // namespace

// CLI11 writes to the bound fields while parsing, after this function has returned; the callback's
// shared_ptr keeps them alive until then.
command_run add_shrink_command(CLI::App& command) {
    auto c = std::make_shared<shrink_command_line>();
    add_shrink(command, *c);
    return [c](const std::vector<std::string>&) { return run_shrink(*c); };
}

} // namespace simhost
