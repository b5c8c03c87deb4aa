// A module's file read without loading it: its kind, machine, exports, needs and functions; and
// what it says of a module that cannot be used.
#include "tools/simhost/module/load_hints.hpp"
#include "tools/simhost/module/module_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using simhost::module_file;

// Matches the whole name, so a decorated export such as _Elapse@52 does not count as Elapse.
bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A module of the tests, built for this platform: base.c with needs_helper.c, linked with a library
// of its own.
TEST(ModuleFile, ReadsAModuleOfThisPlatform) {
    module_file file;
    std::string error;
    // An assertion rather than an expectation, since every check below reads what this call filled
    // in; on failure the reader's own message is printed.
    ASSERT_TRUE(simhost::read_module_file(SIMHOST_TEST_MODULE, file, error)) << error;
    // The kind, bits and machine to expect come from the running build, so the test needs no
    // constants for each platform.
    const module_file own = simhost::own_module_kind();
    EXPECT_EQ(file.kind, own.kind);
    EXPECT_EQ(file.bits, own.bits);
    EXPECT_EQ(file.machine, own.machine);
    EXPECT_TRUE(has(file.exports, "Elapse"));
    EXPECT_TRUE(has(file.exports, "SetBeaconData"));
    // Looks for part of the name, because a library's file name carries a prefix or suffix that
    // differs between platforms.
    EXPECT_TRUE(std::any_of(file.needs.begin(), file.needs.end(), [](const std::string& n) {
        return n.find("missing_helper") != std::string::npos;
    }));
    // The function a place in it lies in, by the file's addresses.
    const auto hook =
        std::find_if(file.functions.begin(), file.functions.end(),
                     [](const module_file::symbol& s) { return s.name == "broken_hook"; });
    // Must stop the test when the symbol is absent, as the next line dereferences the iterator.
    ASSERT_NE(hook, file.functions.end());
    EXPECT_EQ(file.function_at(hook->address + 3), "broken_hook+0x3");
    // An address that no function covers gives an empty string, not the nearest function.
    EXPECT_EQ(file.function_at(0), "");
}

TEST(ModuleFile, RefusesWhatIsNotAModuleOrIsCutShort) {
    std::string bytes;
    std::string error;
    module_file file;
    EXPECT_FALSE(simhost::parse_module_file("plain text, long enough to be a header of a module "
                                            "but not one",
                                            file, error));
    EXPECT_EQ(error, "neither an ELF shared object nor a Windows DLL");
    // An ELF header whose section table lies far past the end.
    bytes.assign(64, '\0');
    // The literal is in two pieces because a hex escape takes every hex digit after it: in one
    // piece, the E of ELF would become part of the escape. Four bytes replace four, so the size
    // stays 64, exactly one 64-bit ELF header.
    bytes.replace(0, 4,
                  "\x7F"
                  "ELF");
    // Marks the file as 64-bit, which decides where the header fields set below lie.
    bytes[4] = 2;
    // Little-endian, so the single byte set at 0x28 is the low one and the section table's offset
    // reads as 127, beyond the 64 bytes there are.
    bytes[5] = 1;
    bytes[0x28] = '\x7F';
    // Three section headers, so the table is not taken as empty and its offset matters.
    bytes[0x3C] = 3;
    EXPECT_FALSE(simhost::parse_module_file(bytes, file, error));
    EXPECT_EQ(error, "its headers point past its end: the file is cut short or damaged");
}

// Sets only what tells one platform's modules from another's; exports, needs and functions stay
// empty.
module_file made(module_file::format kind, int bits, uint32_t machine) {
    module_file f;
    f.kind = kind;
    f.bits = bits;
    f.machine = machine;
    return f;
}

TEST(LoadHints, SayWhatTheFileIsAndWhatToDo) {
    using format = module_file::format;
    const module_file linux64 = made(format::elf, 64, 62);
    const module_file win32 = made(format::pe, 32, 0x14C);
    struct Case {
        const char* name;
        module_file file;
        module_file own;
        // The system loader's own message. It can name the library that was not found, as in the
        // libfoo.so.1 rows.
        std::string reason;
        // Libraries found missing by other means, for a reason such as "error 126" that names
        // none.
        std::vector<std::string> missing;
        // The whole text expected, compared exactly; empty where no hint is to be given.
        std::string hint;
    };
    // Several rows differ from the host in more than one way, which fixes what is reported first:
    // the DLL on Linux differs in kind, bits and machine, and the hint speaks of the kind.
    const Case cases[] = {
        {"a DLL on Linux",
         win32,
         linux64,
         "invalid ELF header",
         {},
         "cannot load m: a Windows DLL (32-bit x86); check it with simhost.exe, on Windows or "
         "under Wine"},
        {"32-bit on 64-bit Linux",
         made(format::elf, 32, 3),
         linux64,
         "wrong ELF class",
         {},
         "cannot load m: a module for 32-bit x86, and this simhost loads x86-64 modules: build it "
         "for x86-64"},
        {"64-bit on 32-bit Windows",
         made(format::pe, 64, 0x8664),
         win32,
         "error 193",
         {},
         "cannot load m: a 64-bit module; use the 64-bit simhost"},
        {"ARM on x86-64",
         made(format::elf, 64, 183),
         linux64,
         "wrong machine",
         {},
         "cannot load m: a module for AArch64, and this simhost loads x86-64 modules: build it "
         "for x86-64"},
        {"a library not found",
         linux64,
         linux64,
         "libfoo.so.1: cannot open shared object file: No such file or directory",
         {},
         "cannot load m: it needs libfoo.so.1, which this system cannot find: install it, or link "
         "it into the module"},
        {"a library not found, after the module's name",
         linux64,
         linux64,
         "cannot load m: libfoo.so.1: cannot open shared object file: No such file or directory",
         {},
         "cannot load m: it needs libfoo.so.1, which this system cannot find: install it, or link "
         "it into the module"},
        {"DLLs not found",
         win32,
         win32,
         "error 126",
         {"libstdc++-6.dll", "libgcc_s_dw2-1.dll"},
         "cannot load m: it needs libstdc++-6.dll and libgcc_s_dw2-1.dll, which this system "
         "cannot find: put the DLL beside the module, or link the runtime into the module "
         "(MinGW's -static)"},
        {"nothing the file says more", linux64, linux64, "m: undefined symbol: frobnicate", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(simhost::load_failure_hint("m", c.reason, &c.file, c.own, c.missing), c.hint)
            << c.name;
    }
    // Without a file to describe, and with a reason that names no library, there is no hint.
    EXPECT_EQ(simhost::load_failure_hint("m", "gone", nullptr, linux64, {}), "");
}

TEST(LoadHints, NameWhatIsExportedInPlaceOfThePlainNames) {
    struct Case {
        std::vector<std::string> exports;
        // Only how the hint must begin; empty means there must be no hint at all.
        const char* starts;
    };
    // Elapse is the name sought in each row. In _Z6Elapse the 6 is the length of the name, so
    // _Z7ElapsedEv is another function. The last row holds near misses: a longer name, an @
    // without a number, and a different function exported plainly.
    const Case cases[] = {
        {{"Elapse@52", "Load@0"},
         "they are exported with the 32-bit stdcall decoration (Elapse@52)"},
        {{"_Elapse@52"}, "they are exported with the 32-bit stdcall decoration (_Elapse@52)"},
        {{"_Z6Elapse12VehicleStatePiS0_"}, "they are exported as C++ names (_Z6Elapse"},
        {{"?Elapse@@YG?AUHandles@@UVehicleState@@PAH1@Z"},
         "they are exported as C++ names (?Elapse"},
        {{"elapse"}, "one is exported as elapse: the names are case-sensitive"},
        {{"Elapsed", "Elapse@x", "_Z7ElapsedEv", "Load"}, ""},
    };
    for (const Case& c : cases) {
        const std::string hint = simhost::missing_exports_hint({"Elapse"}, c.exports);
        // Needs its own branch, since every string starts with an empty prefix and the check below
        // would pass whatever the hint said.
        if (*c.starts == '\0') {
            EXPECT_EQ(hint, "");
        } else {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test that leaves the rest of the wording free.
            EXPECT_EQ(hint.rfind(c.starts, 0), 0u) << hint;
        }
    }
}

} // namespace
