// The options the commands share, and the pieces of reading them: the module given by --plugin
// or as the first argument, names in lists, --color, the array sizes, durations, the limits on a
// run and --under.
#pragma once

#include "tools/simhost/cli/command_paths.hpp"
#include "tools/simhost/report/palette.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simhost {

// The module a command is given: by --plugin, or as its first argument (`first`, which it then
// takes). simhost has no module of its own to fall back on.
bool module_given(std::string& plugin, std::string& first);

// "a,b" and repeated options alike.
std::vector<std::string> names_of(const std::vector<std::string>& given);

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

void add_color_option(CLI::App* command, color_mode& mode);

// --format's default, as the table of formats names it.
std::string default_format_name();

// The names a --report file of drive's may end in to be the page of --plot: ".html, .htm".
std::string plot_suffixes();

// --panel-size and --sound-size, the same for every command.
void add_array_sizes(CLI::App* command, int32_t& panel_size, int32_t& sound_size);

// A duration: "10m", "30s", "500ms", "1.5h"; a plain number is seconds.
CLI::Option* add_duration(CLI::App* command, const std::string& name, double& seconds,
                          const std::string& help);

int64_t milliseconds(double seconds);

// --timeout-ms, --total-timeout and --memory-limit: the parent's limits on each run of module
// code, the same options for every command. `run` names what one run is: "a check".
void add_limits(CLI::App* command, run_limits& limits, const std::string& run);

// --under "TOOL ARGS": the command's children run under a tool.
void add_under(CLI::App* command, std::string& text);

// The tool --under names, and the limits scaled for it; false when it names none to be found.
bool take_tool(CLI::App* command, const std::string& text, run_limits& limits, run_tool& tool);

// The folder scenarios are written to: the one given, or one to be made in the temporary folder.
void trace_folder_of(command_paths& paths, const std::string& option, const std::string& folder);

} // namespace simhost
