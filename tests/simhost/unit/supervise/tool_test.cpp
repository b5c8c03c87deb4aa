// What --under makes of a tool's command, and how a sanitized module is told from its file.
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/supervise/job.hpp"
#include "tools/simhost/supervise/sanitizer.hpp"
#include "tools/simhost/supervise/tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using simhost::run_tool;

// Quotes group and are dropped, and a quoted part joins the text it touches: 'a b'c is the one
// word "a bc". A backslash keeps a quote inside double quotes and a space outside them, and ""
// still makes a word, an empty one.
TEST(Tool, SplitsACommandAsAShellWould) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"valgrind --tool=callgrind", {"valgrind", "--tool=callgrind"}},
        {"  strace\t-f  -e trace=openat ", {"strace", "-f", "-e", "trace=openat"}},
        {R"(perf record -o "my data" 'a b'c)", {"perf", "record", "-o", "my data", "a bc"}},
        {R"(gdb -ex "print \"x\"" a\ b)", {"gdb", "-ex", R"(print "x")", "a b"}},
        {R"(tool "")", {"tool", ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(simhost::split_command(c.text, words, error)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
    std::vector<std::string> words;
    std::string error;
    // A quote left open fails the split and the error names the quote character, rather than the
    // rest of the text being taken as one word.
    EXPECT_FALSE(simhost::split_command("valgrind --log-file='x", words, error));
    EXPECT_EQ(error, "a ' is not closed");
}

// The program is looked up when the command is parsed, so a misspelt name is reported before any
// child is started. A command of blanks names no program and is refused as well.
TEST(Tool, RefusesAProgramThatIsNotThere) {
    run_tool tool;
    std::string error;
    EXPECT_FALSE(simhost::parse_tool("no-such-tool-of-simhosts --x", tool, error));
    EXPECT_EQ(error, "there is no program no-such-tool-of-simhosts on PATH");
    EXPECT_FALSE(simhost::parse_tool("   ", tool, error));
}

// valgrind's tool, as simhost knows it, without valgrind: the command is made, not run.
run_tool valgrind_with(std::vector<std::string> arguments) {
    run_tool tool;
    tool.name = "valgrind";
    tool.command = {"/usr/bin/valgrind"};
    // The program stays first and the given arguments follow in their order; tool_command is
    // expected to put its additions between the two.
    tool.command.insert(tool.command.end(), arguments.begin(), arguments.end());
    tool.valgrind_tool = "memcheck";
    for (const std::string& a : arguments) {
        // rfind with position 0 tests for a prefix, and substr(7) drops the seven characters of
        // "--tool=". The last such argument wins; without one the tool stays memcheck.
        if (a.rfind("--tool=", 0) == 0) tool.valgrind_tool = a.substr(7);
    }
    return tool;
}

// Options are added right after the program, before those given, and an option already given is
// not added a second time. The second argument of tool_command names the output file, as in
// callgrind.out.soak.
TEST(Tool, AddsWhatValgrindNeedsUnlessGiven) {
    const std::vector<std::string> memcheck = simhost::tool_command(valgrind_with({}), "drive");
    EXPECT_EQ(memcheck,
              (std::vector<std::string>{"/usr/bin/valgrind", "--keep-debuginfo=yes", "--vgdb=no",
                                        "--error-exitcode=97", "--leak-check=full"}));
    // The given --vgdb=yes keeps --vgdb=no out, and --error-exitcode counts as given although its
    // value is a separate word. The leak check is expected for memcheck only, the output file for
    // callgrind.
    const std::vector<std::string> callgrind = simhost::tool_command(
        valgrind_with({"--tool=callgrind", "--vgdb=yes", "--error-exitcode", "3"}), "soak");
    EXPECT_EQ(callgrind, (std::vector<std::string>{"/usr/bin/valgrind", "--keep-debuginfo=yes",
                                                   "--callgrind-out-file=callgrind.out.soak",
                                                   "--tool=callgrind", "--vgdb=yes",
                                                   "--error-exitcode", "3"}));
    run_tool perf;
    perf.name = "perf";
    perf.command = {"/usr/bin/perf", "record", "-g"};
    // The output option belongs to perf's record subcommand, so it goes after that word and not
    // straight after the program.
    EXPECT_EQ(simhost::tool_command(perf, "drive"),
              (std::vector<std::string>{"/usr/bin/perf", "record", "-o", "perf.data.drive", "-g"}));
    // The long form --output= counts as naming the file too, so the command comes back unchanged.
    perf.command = {"/usr/bin/perf", "record", "--output=p.data"};
    EXPECT_EQ(simhost::tool_command(perf, "drive"), perf.command);
}

// The two flags say whether the call limit and the total, in that order, were given by the user.
// One not given is multiplied by the slowdown: 1000 ms becomes 50000, and 60000 becomes 3000000.
// One given is kept.
TEST(Tool, ScalesTheLimitsNotGiven) {
    run_tool tool;
    tool.slowdown = 50;
    simhost::run_limits limits;
    limits.call_ms = 1000;
    limits.total_ms = 60000;
    const simhost::run_limits both = simhost::scaled_limits(limits, tool, false, false);
    EXPECT_EQ(both.call_ms, 50000);
    EXPECT_EQ(both.total_ms, 3000000);
    const simhost::run_limits given = simhost::scaled_limits(limits, tool, true, true);
    EXPECT_EQ(given.call_ms, 1000);
    EXPECT_EQ(given.total_ms, 60000);
    // A total of 0 means no limit, and the scaling must not turn it into one.
    limits.total_ms = 0;
    EXPECT_EQ(simhost::scaled_limits(limits, tool, false, false).total_ms, 0) << "none stays none";
    // A debugger's process waits at a breakpoint for as long as its developer takes.
    run_tool debugger;
    std::string error;
    // Where debugger_tool finds nothing to use it returns false, and these checks are passed over.
    if (simhost::debugger_tool(true, debugger, error)) {
        const simhost::run_limits off = simhost::scaled_limits(limits, debugger, true, true);
        // A day, 86,400,000 ms, which still fits in an int. It replaces the 1000 ms even though
        // the flag says that limit was given.
        EXPECT_EQ(off.call_ms, 24 * 3600 * 1000);
        EXPECT_EQ(off.total_ms, 0);
    }
}

// The options have to bring a second run to the same limits. Default limits and no tool need none,
// so the text is empty; otherwise each option comes with a leading space, ready to be appended to
// a command.
TEST(Tool, RerunsWithTheLimitsGivenAndTheToolsText) {
    run_tool plain;
    simhost::run_limits limits;
    EXPECT_EQ(simhost::rerun_options(limits, plain), "");
    run_tool callgrind;
    callgrind.given = "valgrind --tool=callgrind";
    callgrind.slowdown = 50;
    // These tell rerun_options that the limits it receives are already multiplied. Printed all the
    // same, a call limit of 1000 ms would go out as 50000 and be scaled by the rerun to 2,500,000.
    callgrind.call_scaled = true;
    callgrind.total_scaled = true;
    // Scaled for the tool, the limits are left for the rerun to scale again.
    const simhost::run_limits scaled = simhost::scaled_limits(limits, callgrind, false, false);
    // Quoted for the platform's shell.
    const std::string under = " --under " + simhost::os::shell_quoted(callgrind.given);
    EXPECT_EQ(simhost::rerun_options(scaled, callgrind), under);
    // Given, they are passed on as given; the memory limit is never scaled.
    callgrind.call_scaled = false;
    limits.call_ms = 500;
    limits.memory_mb = 512;
    // Only the call limit counts as given here, so 500 comes through unscaled and is printed,
    // while the total, still marked as scaled, is left out.
    EXPECT_EQ(
        simhost::rerun_options(simhost::scaled_limits(limits, callgrind, true, false), callgrind),
        " --timeout-ms 500 --memory-limit 512" + under);
    // The debugger is simhost's own choice, which --debug makes again.
    run_tool debugger;
    std::string error;
    if (simhost::debugger_tool(true, debugger, error)) {
        EXPECT_EQ(simhost::rerun_options(simhost::run_limits{}, debugger), "");
    }
}

// A 64-bit ELF module described by hand: needs are the shared libraries it names, imports the
// symbols it leaves to others. No file is read for it.
simhost::module_file elf(std::vector<std::string> needs, std::vector<std::string> imports) {
    simhost::module_file file;
    file.kind = simhost::module_file::format::elf;
    file.bits = 64;
    file.needs = std::move(needs);
    file.imports = std::move(imports);
    return file;
}

// Either a needed runtime library or an imported symbol with a sanitizer's prefix is enough, and
// the sign records which one decided. With both present, as in gcc's address case, the library is
// the one named. Ordinary imports such as malloc are passed over.
TEST(Sanitizer, IsToldFromTheModulesFile) {
    struct Case {
        const char* name;
        simhost::module_file file;
        const char* sanitizer;
        const char* sign;
    };
    const Case cases[] = {
        {"plain", elf({"libc.so.6"}, {"malloc", "free"}), "", ""},
        {"gcc's address", elf({"libasan.so.8", "libc.so.6"}, {"__asan_init"}), "AddressSanitizer",
         "needs libasan.so.8"},
        {"clang's shared", elf({"libclang_rt.asan-x86_64.so"}, {}), "AddressSanitizer",
         "needs libclang_rt.asan-x86_64.so"},
        {"clang's static", elf({"libc.so.6"}, {"malloc", "__asan_report_load8"}),
         "AddressSanitizer", "imports __asan_report_load8"},
        {"gcc's undefined", elf({"libubsan.so.1"}, {}), "UndefinedBehaviorSanitizer",
         "needs libubsan.so.1"},
        {"clang's undefined", elf({}, {"__ubsan_handle_add_overflow"}),
         "UndefinedBehaviorSanitizer", "imports __ubsan_handle_add_overflow"},
        {"coverage", elf({}, {"__sanitizer_cov_8bit_counters_init"}), "libFuzzer's coverage",
         "imports __sanitizer_cov_8bit_counters_init"},
    };
    for (const Case& c : cases) {
        const simhost::sanitizer_runtime r = simhost::sanitizer_of(c.file, "/m/module.so");
        EXPECT_EQ(r.name, c.sanitizer) << c.name;
        EXPECT_EQ(r.sign, c.sign) << c.name;
    }
    // The same needed library in a PE file must give no result: these signs count only for ELF.
    simhost::module_file pe = elf({"libasan.so.8"}, {});
    pe.kind = simhost::module_file::format::pe;
    EXPECT_TRUE(simhost::sanitizer_of(pe, "/m/module.dll").empty());
}

// The runtime has to be loaded ahead of the module, which LD_PRELOAD does in the child's
// environment. The child is therefore started directly, and the command stays empty.
TEST(Sanitizer, RunsTheRuntimeFirstAndTakesTheHeap) {
    simhost::sanitizer_runtime runtime{"AddressSanitizer", "/usr/lib/libasan.so.8", "needs x"};
    run_tool tool;
    simhost::run_with_sanitizer(runtime, tool);
    EXPECT_TRUE(tool.owns_heap);
    EXPECT_TRUE(tool.unlimited_memory);
    EXPECT_EQ(tool.sanitizer, "AddressSanitizer");
    EXPECT_EQ(tool.files, std::vector<std::string>{"/usr/lib/libasan.so.8"});
    // An assertion that ends the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(tool.environment.empty());
    // Only the beginning is compared, so more may follow the library's path.
    EXPECT_EQ(tool.environment.front().rfind("LD_PRELOAD=/usr/lib/libasan.so.8", 0), 0u);
    EXPECT_TRUE(tool.command.empty()) << "no program runs the child";
}

// The finding is one whole line without its newline. AddressSanitizer's SUMMARY line is chosen
// over the ERROR line before it; a "runtime error" line is taken as it stands, even when the
// output ends without a newline. Output with neither gives an empty string.
TEST(Sanitizer, FindsTheReportInTheOutput) {
    struct Case {
        const char* output;
        const char* finding;
    };
    const Case cases[] = {
        {"==2==ERROR: AddressSanitizer: heap-buffer-overflow\n    #0 0x7f in f a.c:3\n"
         "SUMMARY: AddressSanitizer: heap-buffer-overflow a.c:3:5 in f\nShadow bytes\n",
         "SUMMARY: AddressSanitizer: heap-buffer-overflow a.c:3:5 in f"},
        {"hello\nb.c:7:9: runtime error: signed integer overflow: 2147483647 + 1\nmore\n",
         "b.c:7:9: runtime error: signed integer overflow: 2147483647 + 1"},
        {"b.c:7:9: runtime error: shift exponent 40", "b.c:7:9: runtime error: shift exponent 40"},
        {"an ordinary module's chatter\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::sanitizer_finding(c.output), c.finding) << c.output;
}

} // namespace
