/*
 * Turns the text given to --under into a run_tool, then derives from it what a single run needs.
 * parse_tool splits the text, finds the program and sets the allowances for it; debugger_tool
 * starts from the same parse and builds a gdb session on top. tool_command, scaled_limits,
 * rerun_options and tool_notes read a run_tool that is already filled, so parsing has to come
 * first, and they return new values without changing it. Nothing is kept between calls, and a
 * failed parse comes back as false with the reason in `error`.
 */
#include "tools/simhost/supervise/tool.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

namespace {

// True when one of `arguments` is `option` or starts with it and '='.
bool given(const std::vector<std::string>& arguments, std::string_view option) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) {
        // The character after the prefix must be '=', so an option that merely begins alike does
        // not count: `--vgdb-error=0` is not taken for `--vgdb`.
        return a == option || (a.size() > option.size() &&
                               a.compare(0, option.size(), option) == 0 && a[option.size()] == '=');
    });
}

// The folder a program's file lies in, and that folder's parent (the prefix of its install).
std::string prefix_of(const std::string& program) {
    // "/usr/bin/valgrind" gives "/usr/bin" here and "/usr" on the next line. Without a slash rfind
    // returns npos, and substr then keeps the whole string.
    std::string folder = program.substr(0, program.rfind('/'));
    return folder.substr(0, folder.rfind('/'));
}

// What valgrind needs of simhost: its tools' code and preloaded libraries mapped in the child,
// the module's symbols kept after it is unloaded (the leak records name its functions), the
// module's blocks its allocator's, and an exit status that says it found errors.
void know_valgrind(run_tool& tool) {
    const std::vector<std::string>& a = tool.command;
    tool.valgrind_tool = "memcheck";
    for (const std::string& argument : a) {
        // The loop runs on after a match, so the last --tool= wins; memcheck stands when there is
        // none. The 7 is the length of "--tool=".
        if (argument.rfind("--tool=", 0) == 0) tool.valgrind_tool = argument.substr(7);
    }
    const std::string prefix = prefix_of(tool.command.front());
    tool.files = {prefix + "/libexec/valgrind/", prefix + "/lib/valgrind/",
                  prefix + "/lib/x86_64-linux-gnu/valgrind/",
                  prefix + "/lib/i386-linux-gnu/valgrind/"};
    tool.slowdown = 50;
    tool.owns_heap = true;
    tool.unlimited_memory = true;
    // tool_command passes this same constant to valgrind as --error-exitcode; the two have to
    // agree for the status to be recognized.
    tool.finding_status = valgrind_finding_status;
    tool.keeps_signal_mask = true;
    tool.notes.push_back("the module's allocations are valgrind's: simhost's heap does not serve "
                         "them, so blocks freed twice, written past their end or after they were "
                         "freed, and blocks left allocated, are valgrind's to report");
}

} // namespace

bool split_command(std::string_view text, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    // Kept apart from word.empty() so that an empty pair of quotes still makes an argument: `a 'b
    // c'd ""` splits into "a", "b cd" and an empty word.
    bool in_word = false;
    char quote = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != '\0') {
            // Only the quote character that opened the text closes it, so the other kind is
            // ordinary text inside. A backslash escapes within double quotes but stays literal
            // within single ones.
            if (c == quote) {
                quote = '\0';
            } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
                word += text[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            // The character after the backslash is taken as it is, so a blank or a quote can be
            // part of a word. A backslash that ends the text has nothing to escape and falls
            // through to the last branch, which keeps it.
            word += text[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != '\0') {
        error = std::string("a ") + quote + " is not closed";
        return false;
    }
    // The last word has no blank after it to push it.
    if (in_word) words.push_back(word);
    return true;
}

bool parse_tool(std::string_view text, run_tool& tool, std::string& error) {
    // Clears whatever an earlier parse left, so after a failure the caller holds a run_tool whose
    // empty() is true.
    tool = run_tool{};
    std::vector<std::string> words;
    if (!split_command(text, words, error)) return false;
    if (words.empty()) {
        error = "no tool is named";
        return false;
    }
    const std::string program = os::find_program(words.front());
    if (program.empty()) {
        error = "there is no program " + words.front() + " on PATH";
        return false;
    }
    // Without a slash, npos + 1 wraps to 0 and the whole word is the name. It comes from the word
    // as typed, not from the path found, and the branches below and in tool_command match on it.
    tool.name = words.front().substr(words.front().rfind('/') + 1);
    tool.given = std::string(text);
    tool.command = words;
    tool.command.front() = program;
    if (tool.name == "valgrind") {
        know_valgrind(tool);
    } else if (tool.name == "rr") {
        const std::string prefix = prefix_of(program);
        tool.files = {prefix + "/lib/rr/", prefix + "/lib/x86_64-linux-gnu/rr/"};
        tool.slowdown = 5;
        tool.unlimited_memory = true;
        tool.system_pids = true;
    } else if (tool.name == "perf" || tool.name == "gdb") {
        tool.slowdown = 5;
        tool.system_pids = true;
    } else if (tool.name == "strace" || tool.name == "ltrace") {
        tool.slowdown = 5;
    } else {
        tool.slowdown = 10;
    }
    return true;
}

bool debugger_tool(bool batch, run_tool& tool, std::string& error) {
    if (!parse_tool("gdb", tool, error)) return false;
    // With no text, rerun_options leaves out --under, as this session was not asked for by that
    // option.
    tool.given.clear();
    // These run in order. Pending breakpoints must be on before `break`, or gdb would ask about a
    // function it cannot find yet, and `info args` and `print` need the stop that `run` leads to.
    std::vector<std::string> commands = {"set pagination off",
                                         "set startup-with-shell off",
                                         "set breakpoint pending on",
                                         "break simhost_before_call",
                                         "run",
                                         "info args",
                                         "print *state"};
    if (batch) commands.insert(commands.end(), {"continue", "backtrace"});
    // Keeps only the path parse_tool found. -nx makes gdb skip its init files, so a developer's
    // own settings do not alter the session.
    tool.command = {tool.command.front(), "-q", "-nx"};
    if (batch) tool.command.emplace_back("-batch");
    for (const std::string& c : commands)
        tool.command.insert(tool.command.end(), {"-ex", c});
    // Has to come last: gdb takes what follows as the program to debug and that program's
    // arguments.
    tool.command.emplace_back("--args");
    // A process at a breakpoint waits for its developer: no limit ends it.
    tool.slowdown = 0;
    tool.system_pids = true;
    tool.terminal = !batch;
    return true;
}

std::vector<std::string> tool_command(const run_tool& tool, std::string_view run) {
    std::vector<std::string> command = tool.command;
    const std::string name(run);
    if (tool.name == "valgrind") {
        std::vector<std::string> added;
        // Each default is added only when the user has not set that option, so a choice made in
        // --under stands.
        if (!given(command, "--keep-debuginfo")) added.emplace_back("--keep-debuginfo=yes");
        // Its gdb server's file would be a file mapped that simhost does not know.
        if (!given(command, "--vgdb")) added.emplace_back("--vgdb=no");
        if (!given(command, "--error-exitcode")) {
            added.push_back("--error-exitcode=" + std::to_string(valgrind_finding_status));
        }
        if (tool.valgrind_tool == "memcheck" && !given(command, "--leak-check")) {
            added.emplace_back("--leak-check=full");
        }
        // Named after the run, so that two runs of one command keep separate profiles: run "drive"
        // writes callgrind.out.drive.
        if (tool.valgrind_tool == "callgrind" && !given(command, "--callgrind-out-file")) {
            added.push_back("--callgrind-out-file=callgrind.out." + name);
        }
        // Goes right after the program and ahead of the arguments given.
        command.insert(command.begin() + 1, added.begin(), added.end());
    } else if (tool.name == "perf" && command.size() > 1 && command[1] == "record" &&
               !given(command, "-o") && !given(command, "--output")) {
        // -o belongs to the `record` subcommand, so it goes in behind it: `perf record -g` for run
        // "drive" becomes `perf record -o perf.data.drive -g`.
        command.insert(command.begin() + 2, {"-o", "perf.data." + name});
    }
    return command;
}

run_limits scaled_limits(const run_limits& limits, const run_tool& tool, bool call_given,
                         bool total_given) {
    run_limits scaled = limits;
    // A slowdown of 0, as debugger_tool sets, stands for no scaling: a call gets a day and the
    // total becomes 0, whatever the user gave.
    if (tool.slowdown == 0) {
        scaled.call_ms = 24 * 3600 * 1000;
        scaled.total_ms = 0;
        return scaled;
    }
    if (!call_given) {
        // Multiplied in 64 bits and capped at a day (86,400,000 ms), so the result fits an int
        // again. A limit of 2,000 ms under valgrind's slowdown of 50 becomes 100,000 ms.
        scaled.call_ms = static_cast<int>(
            std::min<int64_t>(int64_t{limits.call_ms} * tool.slowdown, int64_t{24} * 3600 * 1000));
    }
    // A total of 0 stays 0. `tool` is const here, so call_scaled and total_scaled, which
    // rerun_options reads, are left for the caller to set.
    if (!total_given && limits.total_ms > 0) scaled.total_ms = limits.total_ms * tool.slowdown;
    return scaled;
}

std::string rerun_options(const run_limits& limits, const run_tool& tool) {
    run_limits given = limits;
    const run_limits defaults;
    // Putting the default back makes limit_options leave the limit out. Printing the scaled value
    // instead would make the next run take it as given by the user.
    if (tool.call_scaled) given.call_ms = defaults.call_ms;
    if (tool.total_scaled) given.total_ms = defaults.total_ms;
    std::string options = limit_options(given);
    // Quoted so that a text with blanks reaches --under as one argument.
    if (!tool.given.empty()) options += " --under " + os::shell_quoted(tool.given);
    return options;
}

std::string tool_notes(const run_tool& tool) {
    const std::string what =
        tool.name + (tool.valgrind_tool.empty() ? "" : " (" + tool.valgrind_tool + ")");
    // What simhost does otherwise for this run, each a line of its own.
    std::vector<std::string> notes = {"the limits are " + std::to_string(tool.slowdown) +
                                      " times longer, but those given (--timeout-ms, "
                                      "--total-timeout)"};
    const std::pair<bool, const char*> adjusted[] = {
        {!tool.files.empty(), "files the child maps of the tool's are not taken for a module's "
                              "left mapped when simhost seals its verdict"},
        {tool.system_pids, "the child is held as a process group, not in a PID namespace of its "
                           "own (the tool must see the system's pids)"},
        {tool.keeps_signal_mask, "the child's signal mask is the tool's to keep, and is not "
                                 "looked at when simhost seals its verdict"},
        {tool.unlimited_memory, "the module's memory is not limited (the tool maps more than any "
                                "limit would allow)"},
    };
    for (const auto& [applies, note] : adjusted) {
        if (applies) notes.emplace_back(note);
    }
    // The tool's own notes follow the general ones, and the loop below gives each the same
    // "simhost: under ..." start.
    notes.insert(notes.end(), tool.notes.begin(), tool.notes.end());
    std::string text;
    for (const std::string& note : notes)
        text.append("simhost: under ").append(what).append(": ").append(note).append("\n");
    return text;
}

} // namespace simhost
