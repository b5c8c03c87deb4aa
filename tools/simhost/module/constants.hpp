// The integers and reals a module's code compares against, read from its file (ELF or PE, for
// x86 and x86-64) without loading it: the immediates of its compare instructions, and the 32-bit
// words and the reals of its read-only data. A module's own constants are what its branches
// test, so `simhost fuzz` draws from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace simhost {

struct module_constants {
    std::vector<int32_t> compared; // compare immediates, and both ends of a range check
    std::vector<int32_t> stored;   // aligned 32-bit words of read-only data that are not text
    std::vector<float> reals;      // reals of read-only data with a short decimal form
};

// The constants of a module file's bytes, each list sorted and without repeats. A file that is
// neither ELF nor PE for x86 or x86-64 gives false, with the reason in `error`.
bool constants_of(std::span<const unsigned char> file, module_constants& found, std::string& error);

// The same, from the file at `path`.
bool read_constants(const std::string& path, module_constants& found, std::string& error);

// The compares in x86 code (64-bit when `long_mode`): an immediate compare of a register or of
// memory, followed at once by a conditional jump, set or move, gives its immediate; one that a
// subtraction or addition of the same register precedes (a range check, `x - 10 <= 88`) also
// gives the range's ends. Appends to `out`.
void scan_compares(std::span<const unsigned char> code, bool long_mode, std::vector<int32_t>& out);

// The aligned 32-bit words and the aligned 32- and 64-bit reals of read-only data. Appends.
void scan_read_only(std::span<const unsigned char> data, module_constants& out);

} // namespace simhost
