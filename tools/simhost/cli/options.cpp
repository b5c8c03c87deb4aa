#include "tools/simhost/cli/options.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/formats.hpp"
#include "tools/simhost/supervise/tool.hpp"

#include <cmath>
#include <utility>

namespace simhost {

// The module a command is given: by --plugin, or as its first argument (`first`, which it then
// takes). simhost has no module of its own to fall back on.
bool module_given(std::string& plugin, std::string& first) {
    if (plugin.empty()) plugin = std::exchange(first, std::string());
    if (plugin.empty()) {
        os::write_err("simhost: no module: give --plugin PATH (or as the first argument)\n");
        return false;
    }
    return true;
}

// "a,b" and repeated options alike.
std::string default_format_name() {
    return std::string(row_of(report_format::text).name);
}

std::string plot_suffixes() {
    return suffixes_of(row_of(report_format::html));
}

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

void add_color_option(CLI::App* command, color_mode& mode) {
    const std::map<std::string, color_mode> color_modes = {{"auto", color_mode::automatic},
                                                           {"always", color_mode::always},
                                                           {"never", color_mode::never}};
    add_choice(command, "--color", mode, color_modes,
               "Colour: auto (on a terminal, unless NO_COLOR is set), always or never", "auto");
}

// --panel-size and --sound-size, the same for every command.
void add_array_sizes(CLI::App* command, int32_t& panel_size, int32_t& sound_size) {
    command->add_option("--panel-size", panel_size, "Elements of the panel array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{ATS_PANEL_MIN_ELEMENTS}, int32_t{1} << 20));
    command->add_option("--sound-size", sound_size, "Elements of the sound array")
        ->capture_default_str()
        ->check(CLI::Range(int32_t{0}, int32_t{1} << 20));
}

namespace {

// The units of a duration.
CLI::AsNumberWithUnit duration_units() {
    return CLI::AsNumberWithUnit(
        std::map<std::string, double>{{"ms", 0.001}, {"s", 1.0}, {"m", 60.0}, {"h", 3600.0}},
        CLI::AsNumberWithUnit::CASE_SENSITIVE);
}

} // namespace

CLI::Option* add_duration(CLI::App* command, const std::string& name, double& seconds,
                          const std::string& help) {
    return command->add_option(name, seconds, help)
        ->transform(duration_units())
        ->type_name("DURATION")
        ->capture_default_str();
}

int64_t milliseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1000.0));
}

// --timeout-ms, --total-timeout and --memory-limit: the parent's limits on each run of module
// code, the same options for every command. `run` names what one run is: "a check".
void add_limits(CLI::App* command, run_limits& limits, const std::string& run) {
    command
        ->add_option("--timeout-ms", limits.call_ms,
                     "The longest one call into the module may take, and loading it, unloading "
                     "it, or anything else the child does between calls")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    command
        ->add_option_function<double>(
            "--total-timeout",
            [&limits](double seconds) { limits.total_ms = milliseconds(seconds); },
            "The longest " + run + " may take as a whole (30m, 2h; 0 for no limit)")
        ->transform(duration_units())
        ->type_name("DURATION")
        ->check(CLI::NonNegativeNumber)
        ->default_str("30m");
    command
        ->add_option("--memory-limit", limits.memory_mb,
                     "The memory the module may use, in MB (default: a quarter of the "
                     "machine's, " +
                         std::to_string(default_memory_mb()) + " MB here)")
        ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 24));
}

// --under "TOOL ARGS": the command's children run under a tool.
void add_under(CLI::App* command, std::string& text) {
    command->add_option("--under", text,
                        "Run the module's child under a tool: \"valgrind --tool=callgrind\", "
                        "\"strace -f\", \"perf record\", \"rr record\"; the limits grow to "
                        "allow for it, unless given");
}

// The tool --under names, and the limits scaled for it; false when it names none to be found.
bool take_tool(CLI::App* command, const std::string& text, run_limits& limits, run_tool& tool) {
    if (command->count("--under") == 0) return true;
    std::string error;
#if defined(_WIN32)
    (void)limits;
    (void)tool;
    error = "runs the child under a tool on Linux only";
#else
    if (parse_tool(text, tool, error)) {
        tool.call_scaled = command->count("--timeout-ms") == 0;
        tool.total_scaled = command->count("--total-timeout") == 0;
        limits = scaled_limits(limits, tool, !tool.call_scaled, !tool.total_scaled);
        os::write_err(tool_notes(tool));
        return true;
    }
#endif
    os::write_err("simhost: --under \"" + text + "\": " + error + "\n");
    return false;
}

// The folder scenarios are written to: the one given, or one to be made in the temporary folder.
void trace_folder_of(command_paths& paths, const std::string& option, const std::string& folder) {
    if (folder.empty()) {
        paths.temporary();
    } else {
        paths.folder(option, folder);
    }
}

} // namespace simhost
