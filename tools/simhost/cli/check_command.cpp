/*
 * Turns the parsed options of the check command into a check_options and a report_options, and
 * hands both to check_command. Registration binds each option to a field of one
 * check_command_line, so parsing fills that object before run_check reads it. run_check then
 * settles what depends on several options together, such as which module is meant, how long the
 * random run is and which report format applies. A name, tool or path that doesn't hold ends it
 * with bad_input before any check starts.
 */
#include "tools/simhost/cli/check_command.hpp"

#include "tools/simhost/checks/check.hpp"
#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/cli/options.hpp"
#include "tools/simhost/drive/check_run.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/formats.hpp"
#include "tools/simhost/report/json/json_report.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

namespace {

using exit_status::bad_input;

// The parser keeps references to these fields, so the object must stay at one address from
// registration until the run is over. Fields beside `options` and `report` are raw input that
// run_check still converts or tests.
struct check_command_line {
    CLI::App* command = nullptr;
    check_options options;
    report_options report;
    // Kept for its count(): the format value alone can't tell a --format the user typed from the
    // default of the same value.
    CLI::Option* format = nullptr;
    std::vector<std::string> only;
    std::vector<std::string> skip;
    std::string module; // the first argument
    bool list = false;
    // In seconds, because add_duration scales the units: "2m" is stored as 120.0, which
    // milliseconds() later turns into 120000.
    double shrink_seconds = 30.0;
    std::string under;
};

void add_check_choice(check_command_line& c) {
    CLI::App* check = c.command;
    check->add_flag("--list", c.list, "List the checks with their levels and descriptions");
    check->add_option("--only", c.only, "Run only these checks (names, comma-separated)");
    check->add_option("--skip", c.skip, "Leave these checks out (names, comma-separated)");
    // capture_default_str copies the field's present value into the help, so the default shown
    // follows the initial value in check_options. A level of 0 or 4 is refused while parsing.
    check
        ->add_option("--level", c.options.level,
                     "1 the quick checks, 2 the default set, 3 also the strict ones")
        ->capture_default_str()
        ->check(CLI::Range(1, 3));
    // When the option is omitted, the core count that add_check stored stays in the field. The
    // range is tested only on a value the user gives.
    check->add_option("-j,--jobs", c.options.jobs, "Checks run at once (default: the cores)")
        ->check(CLI::Range(1u, 256u));
    check->add_flag("--warnings-as-errors", c.options.warnings_as_errors,
                    "Exit 1 when a check warns, as when one fails");
    check->add_flag("--allow-incomplete", c.options.allow_incomplete,
                    "Exit 0 though a check could not be carried out (SKIP)");
    check->add_option("--seed", c.options.seed, "Seed of the random sequence; picked when omitted");
    // The captured default is the one for the lower levels; run_check raises it at level 3. The
    // upper bound is 2^31, or 2,147,483,648 calls, written as uint64_t so that the shift can't
    // overflow an int.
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
    // The upper bound is 2^22, or 4,194,304 recorded calls. Without the option the field keeps its
    // initial value.
    check
        ->add_option("--trace-calls", c.options.trace_calls,
                     "Calls a check records for its scenario (default: enough for the longest)")
        ->check(CLI::Range(uint32_t{1}, uint32_t{1} << 22));
}

void add_check_report(check_command_line& c) {
    CLI::App* check = c.command;
    // The returned option goes into c.format, which run_check needs to decide whether the report's
    // file name may choose the format.
    c.format = add_choice(check, "--format", c.report.format, format_choices(report_command::check),
                          format_help(report_command::check), default_format_name());
    check->add_option("--report", c.report.file,
                      "Write the --format report to this file (by default the format its name "
                      "ends in: " +
                          suffix_list(report_command::check) +
                          ") and the text lines to standard output");
    check->add_flag("-q,--quiet", c.report.quiet, "Only the failures and the totals");
    add_color_option(check, c.report.color);
}

// Sets c.command before calling the helpers, since they read it to find where to add their
// options. The defaults taken from the machine are also stored first, so that a parsed option
// overwrites them and not the reverse.
void add_check(CLI::App& command, check_command_line& c) {
    c.options.self = os::executable_path();
    c.options.jobs = os::usable_cores();
    c.command = &command;
    // The positional module has a field of its own, apart from --plugin's. If both wrote to one
    // field, run_check couldn't notice that two modules were given.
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
                      exit_status::table);
}

// Must run after parsing, because it asks the command how often options were given. It changes `c`
// in place, and each step relies on those before it: the paths, for one, are tested only once the
// module has settled in o.plugin.
int run_check(check_command_line& c) {
    // Answered before a module is asked for, so that "simhost check --list" works by itself. Only
    // --format counts here; the ending of a --report name is not looked at.
    if (c.list) {
        const report_format format = c.report.format;
        if (format != report_format::text && format != report_format::json) {
            os::write_err("simhost: check --list prints text or JSON (--format json)\n");
            return bad_input;
        }
        std::string error;
        const std::string list = format == report_format::json ? json_check_list() : check_list();
        return os::write_out(list, error) ? 0 : bad_input;
    }
    check_options& o = c.options;
    // Has to come before module_given, which takes the positional argument only when --plugin is
    // empty. With both set it would return true and the second module would be ignored without a
    // word.
    if (!o.plugin.empty() && !c.module.empty()) {
        os::write_err("simhost: two modules: " + o.plugin + " (--plugin) and " + c.module +
                      "; check one at a time\n");
        return bad_input;
    }
    if (!module_given(o.plugin, c.module)) return bad_input;
    // The strict level makes the random run longer, unless the user said how long.
    if (o.level >= 3 && c.command->count("--random-calls") == 0) o.random_calls = 1000000;
    o.shrink_ms = milliseconds(c.shrink_seconds);
    // Without --under this returns true and leaves the limits alone. With it, the limits are
    // scaled for the tool, except those the user set.
    if (!take_tool(c.command, c.under, o.limits, o.tool)) return bad_input;
    // Splits at commas and drops empty pieces, so {"a,,b", "c"} becomes a, b, c. The lookup below
    // needs single names.
    o.only = names_of(c.only);
    o.skip = names_of(c.skip);
    // Both lists are tested, since a misspelt name in --skip would otherwise leave its check
    // running unnoticed. The first unknown name ends the command.
    for (const std::vector<std::string>* names : {&o.only, &o.skip}) {
        for (const std::string& name : *names) {
            if (find_check(name) != nullptr) continue;
            os::write_err("simhost: no check named \"" + name +
                          "\"; simhost check --list shows them\n");
            return bad_input;
        }
    }
    // An explicit --format wins over the file name. A name whose ending stands for no format falls
    // back to text instead of being refused.
    if (!c.report.file.empty() && c.format->count() == 0) {
        c.report.format =
            format_of_name(report_command::check, c.report.file).value_or(report_format::text);
    }
    // Empty paths are dropped on registration, so --report needs no test here. Without --trace-dir
    // it is the temporary folder that gets tested for writing.
    command_paths paths;
    paths.input("the module", o.plugin);
    paths.output("--report", "the report", c.report.file);
    trace_folder_of(paths, "--trace-dir", o.trace_dir);
    if (!paths.ready()) return bad_input;
    return check_command(o, c.report);
}

} // namespace

// The struct lives on the heap, owned by the returned function. std::function copies its target,
// and a shared pointer lets each copy use the same struct, the one the parser's references point
// into.
command_run add_check_command(CLI::App& command) {
    auto c = std::make_shared<check_command_line>();
    add_check(command, *c);
    return [c](const std::vector<std::string>&) { return run_check(*c); };
}

} // namespace simhost
