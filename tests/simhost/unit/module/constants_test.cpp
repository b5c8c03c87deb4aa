// The constants simhost fuzz draws from, read from a module's file: compare immediates in its
// code, 32-bit words and reals in its read-only data; from instruction bytes, from small ELF and
// PE files made here, and from the modules this build makes.
#include "tools/simhost/module/constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bool has(const std::vector<int32_t>& values, int32_t v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

std::vector<int32_t> compares(const bytes& code, bool long_mode) {
    std::vector<int32_t> out;
    simhost::scan_compares(code, long_mode, out);
    return out;
}

struct code_case {
    const char* name;
    bytes code;
    bool long_mode;
    std::vector<int32_t> found;   // each must be found
    std::vector<int32_t> missing; // none of these may be
};

TEST(ModuleConstants, ImmediatesOfComparesThatABranchTests) {
    const code_case cases[] = {
        {"cmp edi, 44; je", {0x83, 0xFF, 0x2C, 0x74, 0x05}, true, {44}, {}},
        {"cmp eax, 1234567; jne", {0x3D, 0x87, 0xD6, 0x12, 0x00, 0x75, 0x02}, true, {1234567}, {}},
        {"cmp dword [rbp-4], 73; jg", {0x83, 0x7D, 0xFC, 0x49, 0x7F, 0x00}, true, {73}, {}},
        {"cmp ecx, 100000; setg al",
         {0x81, 0xF9, 0xA0, 0x86, 0x01, 0x00, 0x0F, 0x9F, 0xC0},
         false,
         {100000},
         {}},
        {"cmp dword [rsp+8], 7; jb near (SIB)",
         {0x83, 0x7C, 0x24, 0x08, 0x07, 0x0F, 0x82, 0, 0, 0, 0},
         true,
         {7},
         {}},
        {"cmp al, 200; jb: the byte unsigned", {0x3C, 0xC8, 0x72, 0x00}, true, {200}, {-56}},
        {"cmp word [rip+d], 1000; je near",
         {0x66, 0x81, 0x3D, 1, 2, 3, 4, 0xE8, 0x03, 0x0F, 0x84, 0, 0, 0, 0},
         true,
         {1000},
         {}},
        {"cmp rax, -2 (REX.W); jl", {0x48, 0x83, 0xF8, 0xFE, 0x7C, 0x00}, true, {-2}, {}},
        {"sub edi, 10; cmp edi, 88; ja: the range's ends",
         {0x83, 0xEF, 0x0A, 0x83, 0xFF, 0x58, 0x77, 0x00},
         true,
         {10, 88, 98},
         {}},
        {"lea eax, [rdi-10]; cmp eax, 88; jbe",
         {0x8D, 0x47, 0xF6, 0x83, 0xF8, 0x58, 0x76, 0x00},
         true,
         {10, 88, 98},
         {}},
        {"add ecx, -300 (imm32) is a base of 300",
         {0x81, 0xC1, 0xD4, 0xFE, 0xFF, 0xFF, 0x83, 0xF9, 0x05, 0x76, 0x00},
         true,
         {300, 305, 5},
         {}},
        {"sub of another register is no range",
         {0x83, 0xEE, 0x0A, 0x83, 0xFF, 0x58, 0x77, 0x00},
         true,
         {88},
         {10, 98}},
        {"cmp dword [esp+4], 30; mov eax, [esp+16]; jne: a move between",
         {0x83, 0x7C, 0x24, 0x04, 0x1E, 0x8B, 0x44, 0x24, 0x10, 0x75, 0x08},
         false,
         {30},
         {}},
        {"cmp edi, 44; add eax, 1; je: the jump tests the addition",
         {0x83, 0xFF, 0x2C, 0x83, 0xC0, 0x01, 0x74, 0x00},
         true,
         {},
         {44}},
        {"cmp edi, 44 with no conditional after it",
         {0x83, 0xFF, 0x2C, 0xB8, 0x01, 0x00, 0x00, 0x00},
         true,
         {},
         {44}},
        {"a REX-prefixed cmov after it, in 64-bit code",
         {0x83, 0xF8, 0xFB, 0x44, 0x0F, 0x4C, 0xC1},
         true,
         {-5},
         {}},
        {"the same bytes in 32-bit code, where 0x44 is an instruction",
         {0x83, 0xF8, 0xFB, 0x44, 0x0F, 0x4C, 0xC1},
         false,
         {},
         {-5}},
        {"cmp with another group member (/6, xor) is no compare",
         {0x83, 0xF7, 0x2C, 0x74, 0x00},
         true,
         {},
         {44}},
        {"an immediate cut off by the end of the code", {0x3D, 0x01, 0x02}, true, {}, {}},
    };
    for (const code_case& c : cases) {
        const std::vector<int32_t> found = compares(c.code, c.long_mode);
        for (const int32_t v : c.found)
            EXPECT_TRUE(has(found, v)) << c.name << ": " << v << " not found";
        for (const int32_t v : c.missing)
            EXPECT_FALSE(has(found, v)) << c.name << ": " << v << " found";
    }
}

void put32(bytes& b, std::size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}
void put16(bytes& b, std::size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    std::memcpy(b.data() + at, &v, 2);
}

TEST(ModuleConstants, WordsAndRealsOfReadOnlyData) {
    bytes data;
    put32(data, 0, 123457);
    put32(data, 4, 0x64636261); // "abcd": text
    put32(data, 8, 0);
    put32(data, 12, std::bit_cast<uint32_t>(87.5f));
    const uint64_t wide = std::bit_cast<uint64_t>(1500.25);
    put32(data, 16, static_cast<uint32_t>(wide));
    put32(data, 20, static_cast<uint32_t>(wide >> 32));
    put32(data, 24, 0x12345678); // as a real, 5.7e-28: no constant a person writes
    simhost::module_constants found;
    simhost::scan_read_only(data, found);
    EXPECT_TRUE(has(found.stored, 123457));
    EXPECT_FALSE(has(found.stored, 0x64636261));
    EXPECT_FALSE(has(found.stored, 0));
    EXPECT_NE(std::find(found.reals.begin(), found.reals.end(), 87.5f), found.reals.end());
    EXPECT_NE(std::find(found.reals.begin(), found.reals.end(), 1500.25f), found.reals.end());
    for (const float r : found.reals)
        EXPECT_GT(r * r, 1e-9f) << r;
}

constexpr std::array<unsigned char, 6> some_code = {0x83, 0xFF, 0x2C,
                                                    0x74, 0x05, 0xC3};       // cmp edi, 44; je; ret
constexpr std::array<unsigned char, 4> some_data = {0x41, 0xE2, 0x01, 0x00}; // 123457

// An ELF file of one class with a .text, a .rodata and the names of the sections.
bytes elf_file(bool wide, uint16_t machine) {
    bytes f(wide ? 64 : 52, 0);
    std::memcpy(f.data(),
                "\x7F"
                "ELF",
                4);
    f[4] = wide ? 2 : 1;
    f[5] = 1;
    put16(f, 18, machine);
    const std::string names("\0.text\0.rodata\0.shstrtab\0", 25);
    const std::size_t code_at = f.size();
    f.insert(f.end(), some_code.begin(), some_code.end());
    const std::size_t data_at = f.size();
    f.insert(f.end(), some_data.begin(), some_data.end());
    const std::size_t names_at = f.size();
    f.insert(f.end(), names.begin(), names.end());
    const std::size_t table = f.size();
    const std::size_t entry = wide ? 64 : 40;
    // Sections: none, .text, .rodata, .shstrtab: name, type, flags, offset, size.
    const uint32_t rows[4][5] = {{0, 0, 0, 0, 0},
                                 {1, 1, 6, uint32_t(code_at), uint32_t(some_code.size())},
                                 {7, 1, 2, uint32_t(data_at), uint32_t(some_data.size())},
                                 {15, 3, 0, uint32_t(names_at), uint32_t(names.size())}};
    f.resize(table + 4 * entry, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = table + i * entry;
        put32(f, at, rows[i][0]);
        put32(f, at + 4, rows[i][1]);
        put32(f, at + 8, rows[i][2]);
        put32(f, at + (wide ? 0x18 : 0x10), rows[i][3]);
        put32(f, at + (wide ? 0x20 : 0x14), rows[i][4]);
    }
    put32(f, wide ? 0x28 : 0x20, uint32_t(table));
    const std::size_t counts = wide ? 0x3A : 0x2E;
    put16(f, counts, uint16_t(entry));
    put16(f, counts + 2, 4);
    put16(f, counts + 4, 3);
    return f;
}

// A PE file with a .text and an .rdata section.
bytes pe_file(uint16_t machine) {
    bytes f(0x80, 0);
    f[0] = 'M', f[1] = 'Z';
    put32(f, 0x3C, 0x40);
    put32(f, 0x40, 0x00004550);
    put16(f, 0x44, machine);
    put16(f, 0x46, 2);
    put16(f, 0x54, 0); // no optional header: the table follows at once
    const std::size_t table = 0x58;
    f.resize(table + std::size_t{2} * 40, 0);
    const std::size_t code_at = f.size();
    f.insert(f.end(), some_code.begin(), some_code.end());
    const std::size_t data_at = f.size();
    f.insert(f.end(), some_data.begin(), some_data.end());
    const struct {
        const char* name;
        std::size_t at, size;
        uint32_t characteristics;
    } sections[] = {{".text", code_at, some_code.size(), 0x60000020},
                    {".rdata", data_at, some_data.size(), 0x40000040}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = table + i * 40;
        std::memcpy(f.data() + at, sections[i].name, std::strlen(sections[i].name));
        put32(f, at + 8, uint32_t(sections[i].size));
        put32(f, at + 16, uint32_t(sections[i].size));
        put32(f, at + 20, uint32_t(sections[i].at));
        put32(f, at + 36, sections[i].characteristics);
    }
    return f;
}

struct file_case {
    const char* name;
    bytes file;
    bool read;
    const char* error; // when it is not read
};

TEST(ModuleConstants, FromTheFileFormats) {
    bytes text(100, 'x');
    bytes cut = elf_file(true, 62);
    put32(cut, 0x28, 0x7FFFFFF0); // a section table past the end of the file
    const file_case cases[] = {
        {"ELF, 64-bit x86-64", elf_file(true, 62), true, ""},
        {"ELF, 32-bit x86", elf_file(false, 3), true, ""},
        {"PE32+, x86-64", pe_file(0x8664), true, ""},
        {"PE32, x86", pe_file(0x14C), true, ""},
        {"ELF for another processor", elf_file(true, 183), false, "not for x86"},
        {"PE for another processor", pe_file(0xAA64), false, "not for x86"},
        {"text", text, false, "neither an ELF nor a PE file"},
        {"a section table past the end", cut, true, ""},
    };
    for (const file_case& c : cases) {
        simhost::module_constants found;
        std::string error;
        EXPECT_EQ(simhost::constants_of(c.file, found, error), c.read) << c.name << ": " << error;
        if (!c.read) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        } else if (c.name != std::string("a section table past the end")) {
            EXPECT_EQ(found.compared, std::vector<int32_t>{44}) << c.name;
            EXPECT_EQ(found.stored, std::vector<int32_t>{123457}) << c.name;
        }
    }
}

#if defined(SIMHOST_CONSTANTS_MODULE) && defined(SIMHOST_MAGIC_MODULE)

struct module_case {
    const char* name;
    const char* path;
    int32_t value;
    bool near; // within one (an optimiser may compare with 9 where the source says >= 10)
};

bool found_near(const std::vector<int32_t>& values, int32_t v, bool near) {
    return has(values, v) || (near && (has(values, v - 1) || has(values, v + 1)));
}

// The modules this build makes, ELF or PE as the build makes them: each constant its code
// compares with.
TEST(ModuleConstants, FromModulesThisBuildMakes) {
    const module_case cases[] = {
        {"beacon type", SIMHOST_CONSTANTS_MODULE, 30, false},
        {"range of optional values, low end", SIMHOST_CONSTANTS_MODULE, 10, true},
        {"range of optional values, high end", SIMHOST_CONSTANTS_MODULE, 98, true},
        {"signal code", SIMHOST_CONSTANTS_MODULE, 1234567, false},
        {"magic beacon type", SIMHOST_MAGIC_MODULE, 44, false},
        {"magic optional value", SIMHOST_MAGIC_MODULE, 73, false},
        {"magic key", SIMHOST_MAGIC_MODULE, 29, false},
    };
    for (const module_case& c : cases) {
        simhost::module_constants found;
        std::string error;
        ASSERT_TRUE(simhost::read_constants(c.path, found, error)) << error;
        EXPECT_TRUE(found_near(found.compared, c.value, c.near)) << c.name << ": " << c.value;
    }
    simhost::module_constants found;
    std::string error;
    ASSERT_TRUE(simhost::read_constants(SIMHOST_CONSTANTS_MODULE, found, error)) << error;
    for (const int32_t v : {123457, 234568, 345679, 456790})
        EXPECT_TRUE(has(found.stored, v)) << "the table's " << v;
    for (const float r : {87.5f, 1500.25f}) {
        EXPECT_NE(std::find(found.reals.begin(), found.reals.end(), r), found.reals.end())
            << "the real " << r;
    }
}

#endif

} // namespace
