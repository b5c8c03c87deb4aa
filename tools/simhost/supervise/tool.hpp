// A tool the module's child runs under, as --under names it: a memory checker or a profiler
// (valgrind's tools), a sampling profiler (perf record), a recorder of the run (rr record), a
// tracer of system calls (strace), or any other program that takes a command line after its
// own arguments. What the tool does to the child that simhost's checks would take for a module's
// doing is allowed for in that run only, and each such change is said.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct run_limits;

// The exit status simhost asks valgrind to end the child with when its tool found errors.
inline constexpr int valgrind_finding_status = 97;

struct run_tool {
    std::vector<std::string> command; // the program, found on PATH, then the arguments given
    std::string name;                 // the program's own name: "valgrind", "strace"...
    std::string valgrind_tool;        // under valgrind: its tool ("memcheck", "callgrind")
    // How many times slower than a plain run the child runs under it, by which the limits on
    // the module's calls and on the whole run are scaled unless given.
    int slowdown = 1;
    // The tool's allocator must own the module's blocks (a memory checker): simhost's heap does
    // not serve the module's imports.
    bool owns_heap = false;
    // The tool maps memory of its own beyond any limit simhost would set: no limit is set.
    bool unlimited_memory = false;
    // The exit status by which the tool says it found errors in a child that otherwise ended
    // well; 0 when it has none.
    int finding_status = 0;
    // Folders whose files the child maps for the tool (its own code, its preloaded library).
    std::vector<std::string> files;
    // The tool runs the child's code on a machine of its own, its signal mask too: the mask the
    // system shows is the tool's, and the look before the seal leaves it out.
    bool keeps_signal_mask = false;
    // The tool must see the system's pids: the run is not given a PID namespace of its own.
    bool system_pids = false;
    // The tool takes simhost's terminal while it runs (a debugger at its prompt).
    bool terminal = false;
    // Variables of the child's environment, "NAME=value" (a sanitizer's runtime to preload).
    std::vector<std::string> environment;
    // The sanitizer the module is built with, whose report is the run's finding; empty: none.
    std::string sanitizer;
    // What simhost does otherwise for the run, one line each, for the output.
    std::vector<std::string> notes;
    // The text --under was given, which the commands simhost prints to run the same again pass
    // on; empty for a tool of simhost's own choosing (the debugger).
    std::string given;
    // The limits scaled for the tool because none was given: a command that runs the same again
    // leaves them out, to be scaled again.
    bool call_scaled = false;
    bool total_scaled = false;

    bool empty() const noexcept { return command.empty(); }
    // Nothing at all is changed for the run: no tool, no sanitizer.
    bool changes_nothing() const noexcept { return command.empty() && sanitizer.empty(); }
};

// Splits a command as a shell would, without expanding anything: words between blanks, quotes
// ('...', "...") and backslashes keeping their text whole. False with the reason in `error`
// when a quote is not closed.
bool split_command(std::string_view text, std::vector<std::string>& words, std::string& error);

// The tool of `text` ("valgrind --tool=callgrind"), with what simhost knows of it; false with
// the reason in `error` when it names no program to be found.
bool parse_tool(std::string_view text, run_tool& tool, std::string& error);

// The tool's command line for one run named `run` ("drive", a check's name): the arguments
// given, and after them those simhost adds when they are not given, such as where a profiler's
// file goes, so that the runs of one command do not write over each other's.
std::vector<std::string> tool_command(const run_tool& tool, std::string_view run);

// The limits scaled by the tool's slowdown, but those the user gave.
run_limits scaled_limits(const run_limits& limits, const run_tool& tool, bool call_given,
                         bool total_given);

// The options of a command that runs the same again as a run with these limits under `tool`:
// the limits that are not the defaults, but those scaled for the tool, then `--under` with the
// tool's text (" --memory-limit 512 --under 'valgrind --tool=callgrind'"); the limits alone when
// there is no tool.
std::string rerun_options(const run_limits& limits, const run_tool& tool);

// gdb, stopped before the call a job's break_at names, with the call's arguments shown: at its
// prompt (`batch` false), or (`batch` true) going on to the fault and printing the backtrace
// there, for a log. False with the reason in `error` when there is no gdb.
bool debugger_tool(bool batch, run_tool& tool, std::string& error);

// "under valgrind (memcheck): ..." lines for the output, one for each thing simhost changes.
std::string tool_notes(const run_tool& tool);

} // namespace simhost
