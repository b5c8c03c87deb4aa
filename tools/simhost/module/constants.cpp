#include "tools/simhost/module/constants.hpp"

#include "tools/simhost/os/files.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace simhost {

namespace {

using bytes = std::span<const unsigned char>;

// Little-endian reads that stay inside the bytes: past the end is none.
template <class T> std::optional<T> read_at(bytes b, uint64_t at) {
    if (at > b.size() || b.size() - at < sizeof(T)) return std::nullopt;
    T value{};
    std::memcpy(&value, b.data() + static_cast<std::size_t>(at), sizeof(T));
    return value;
}

uint32_t u32(bytes b, uint64_t at) {
    return read_at<uint32_t>(b, at).value_or(0);
}

// A byte read as the signed immediate an instruction holds.
int64_t signed_byte(unsigned char b) {
    return b < 0x80 ? int64_t{b} : int64_t{b} - 256;
}

// ---- x86 compares ----

bool conditional_at(bytes code, std::size_t at, bool long_mode) {
    if (at >= code.size()) return false;
    if (code[at] >= 0x70 && code[at] <= 0x7F) return true; // jcc rel8
    // A conditional move or set may carry a REX prefix of its own.
    if (long_mode && code[at] >= 0x40 && code[at] <= 0x4F) ++at;
    if (at + 1 >= code.size() || code[at] != 0x0F) return false;
    const unsigned char op = code[at + 1];
    return (op >= 0x80 && op <= 0x9F) || (op >= 0x40 && op <= 0x4F); // jcc, setcc, cmovcc
}

std::optional<std::size_t> operand_length(bytes code, std::size_t at);

// The length of an instruction that moves data without setting the flags, which a compiler may
// put between a compare and its jump (mov, lea, movzx, movsx, push, pop), or none.
std::optional<std::size_t> flag_neutral_length(bytes code, std::size_t at, bool long_mode) {
    std::size_t p = at;
    bool wide = false;
    if (long_mode && p < code.size() && code[p] >= 0x40 && code[p] <= 0x4F) {
        wide = (code[p] & 8u) != 0;
        ++p;
    }
    if (p >= code.size()) return std::nullopt;
    const unsigned char op = code[p];
    if (op >= 0x50 && op <= 0x5F) return p + 1 - at;
    if (op >= 0xB8 && op <= 0xBF) return p + (wide ? 9 : 5) - at;
    std::size_t modrm = 0;
    if (op == 0x89 || op == 0x8B || op == 0x8D) {
        modrm = p + 1;
    } else if (op == 0x0F && p + 1 < code.size() &&
               (code[p + 1] == 0xB6 || code[p + 1] == 0xB7 || code[p + 1] == 0xBE ||
                code[p + 1] == 0xBF)) {
        modrm = p + 2;
    } else {
        return std::nullopt;
    }
    const std::optional<std::size_t> length = operand_length(code, modrm);
    if (!length) return std::nullopt;
    return modrm + *length - at;
}

// A conditional jump, set or move after the compare that ends at `at`, with at most two moves
// of data between them.
bool conditional_follows(bytes code, std::size_t at, bool long_mode) {
    for (int moves = 0; moves <= 2; ++moves) {
        if (conditional_at(code, at, long_mode)) return true;
        const std::optional<std::size_t> length = flag_neutral_length(code, at, long_mode);
        if (!length) return false;
        at += *length;
    }
    return false;
}

// The length of a ModRM operand (the ModRM byte, a SIB byte, a displacement), or none.
std::optional<std::size_t> operand_length(bytes code, std::size_t at) {
    if (at >= code.size()) return std::nullopt;
    const unsigned mod = code[at] >> 6;
    const unsigned rm = code[at] & 7u;
    std::size_t length = 1;
    if (mod == 3) return length;
    unsigned base = rm;
    if (rm == 4) {
        if (at + 1 >= code.size()) return std::nullopt;
        base = code[at + 1] & 7u;
        ++length;
    }
    if (mod == 1) length += 1;
    if (mod == 2 || (mod == 0 && (rm == 5 || (rm == 4 && base == 5)))) length += 4;
    return length;
}

struct compare {
    int64_t value = 0;
    std::size_t end = 0; // the next instruction
    int register_ = -1;  // the register compared, or -1 for memory
};

// A compare with an immediate at `at`, prefixes included.
std::optional<compare> compare_at(bytes code, std::size_t at, bool long_mode) {
    std::size_t p = at;
    bool word = false;
    if (p < code.size() && code[p] == 0x66) {
        word = true;
        ++p;
    }
    if (long_mode && p < code.size() && code[p] >= 0x40 && code[p] <= 0x4F) ++p;
    if (p + 1 >= code.size()) return std::nullopt;
    const unsigned char op = code[p];
    compare c;
    const std::size_t wide = word ? 2 : 4;
    if (op == 0x3C || op == 0x3D) { // cmp al, imm8; cmp eax, imm
        const std::size_t size = op == 0x3C ? 1 : wide;
        c.register_ = 0;
        c.end = p + 1 + size;
    } else if (op == 0x80 || op == 0x81 || op == 0x83) { // cmp r/m, imm (the /7 of the group)
        if (((code[p + 1] >> 3) & 7u) != 7) return std::nullopt;
        const std::optional<std::size_t> length = operand_length(code, p + 1);
        if (!length) return std::nullopt;
        if ((code[p + 1] >> 6) == 3) c.register_ = code[p + 1] & 7;
        c.end = p + 1 + *length + (op == 0x81 ? wide : 1);
    } else {
        return std::nullopt;
    }
    if (c.end > code.size()) return std::nullopt;
    const std::size_t imm = op == 0x3D || op == 0x81 ? c.end - wide : c.end - 1;
    if (op == 0x83) {
        c.value = signed_byte(code[imm]);
    } else if (op == 0x3C || op == 0x80) {
        c.value = code[imm]; // a byte compared: the unsigned value is the one a caller passes
    } else if (word) {
        c.value = static_cast<int16_t>(read_at<uint16_t>(code, imm).value_or(0));
    } else {
        c.value = static_cast<int32_t>(u32(code, imm));
    }
    return c;
}

// What a subtraction (or addition) of `reg` just before `at` takes away, as in a range check.
std::optional<int64_t> range_base(bytes code, std::size_t at, int reg) {
    const auto is = [&](std::size_t back, unsigned char op) {
        return at >= back && code[at - back] == op;
    };
    const auto names = [&](std::size_t back, unsigned group) {
        const unsigned char m = code[at - back];
        return (m >> 6) == 3 && ((m >> 3) & 7u) == group && (m & 7) == reg;
    };
    const auto imm32 = [&](std::size_t back) {
        return static_cast<int64_t>(static_cast<int32_t>(u32(code, at - back)));
    };
    if (is(3, 0x83) && names(2, 5)) return signed_byte(code[at - 1]);  // sub r, imm8
    if (is(3, 0x83) && names(2, 0)) return -signed_byte(code[at - 1]); // add r, imm8
    if (is(6, 0x81) && names(5, 5)) return imm32(4);
    if (is(6, 0x81) && names(5, 0)) return -imm32(4);
    if (reg == 0 && is(5, 0x2D)) return imm32(4); // sub eax, imm32
    if (reg == 0 && is(5, 0x05)) return -imm32(4);
    // lea r, [s + disp]: the result is the register compared.
    const auto lea_into = [&](std::size_t back, unsigned mod) {
        const unsigned char m = code[at - back];
        return (m >> 6) == mod && (m & 7) != 4 && static_cast<int>((m >> 3) & 7u) == reg;
    };
    if (is(3, 0x8D) && lea_into(2, 1)) return -signed_byte(code[at - 1]);
    if (is(6, 0x8D) && lea_into(5, 2)) return -imm32(4);
    return std::nullopt;
}

void add_value(int64_t value, std::vector<int32_t>& out) {
    if (value >= INT32_MIN && value <= INT32_MAX) out.push_back(static_cast<int32_t>(value));
}

// ---- read-only data ----

bool text_word(uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned c = (word >> shift) & 0xFFu;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// A real a person would write: finite, of a sensible size, and the same when read back from six
// significant digits.
bool written_real(double value) {
    const double size = std::fabs(value);
    if (!std::isfinite(value) || size < 1e-4 || size > 1e9) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return static_cast<float>(std::strtod(text, nullptr)) == static_cast<float>(value);
}

// ---- files ----

struct section {
    bytes content;
    bool code = false;
};

bytes slice(bytes file, uint64_t offset, uint64_t size) {
    if (offset > file.size()) return {};
    return file.subspan(static_cast<std::size_t>(offset),
                        static_cast<std::size_t>(std::min<uint64_t>(size, file.size() - offset)));
}

// A name of at most `size` bytes at `offset`, up to its NUL.
std::string_view name_at(bytes file, uint64_t offset, std::size_t size) {
    const bytes b = slice(file, offset, size);
    std::size_t n = 0;
    while (n < b.size() && b[n] != 0)
        ++n;
    return {reinterpret_cast<const char*>(b.data()), n};
}

bool elf_sections(bytes file, std::vector<section>& out, bool& long_mode, std::string& error) {
    const bool wide = file[4] == 2;
    const uint16_t machine = read_at<uint16_t>(file, 18).value_or(0);
    if (file[5] != 1 || (machine != 3 && machine != 62)) {
        error = "an ELF file, but not for x86 or x86-64";
        return false;
    }
    long_mode = machine == 62;
    const uint64_t shoff = wide ? read_at<uint64_t>(file, 0x28).value_or(0) : u32(file, 0x20);
    const std::size_t at = wide ? 0x3A : 0x2E;
    const uint16_t entry_size = read_at<uint16_t>(file, at).value_or(0);
    const uint16_t count = read_at<uint16_t>(file, at + 2).value_or(0);
    const uint16_t names = read_at<uint16_t>(file, at + 4).value_or(0);
    const auto field = [&](std::size_t index, std::size_t narrow, std::size_t wide_at) {
        const uint64_t base = shoff + index * entry_size;
        return wide ? read_at<uint64_t>(file, base + wide_at).value_or(0)
                    : uint64_t{u32(file, base + narrow)};
    };
    const uint64_t names_offset = field(names, 0x10, 0x18);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t type = u32(file, shoff + i * entry_size + 4);
        const uint64_t flags = field(i, 0x08, 0x08);
        const bytes content = slice(file, field(i, 0x10, 0x18), field(i, 0x14, 0x20));
        const std::string_view name =
            name_at(file, names_offset + u32(file, shoff + i * entry_size), 64);
        // Program bits, allocated: code, or read-only data named as such.
        if (type != 1 || (flags & 2u) == 0) continue;
        if ((flags & 4u) != 0) {
            out.push_back({content, true});
        } else if ((flags & 1u) == 0 && name.starts_with(".rodata")) {
            out.push_back({content, false});
        }
    }
    return true;
}

bool pe_sections(bytes file, std::vector<section>& out, bool& long_mode, std::string& error) {
    const uint32_t pe = u32(file, 0x3C);
    if (u32(file, pe) != 0x00004550) {
        error = "an MZ file without a PE header";
        return false;
    }
    const uint16_t machine = read_at<uint16_t>(file, pe + 4).value_or(0);
    if (machine != 0x14C && machine != 0x8664) {
        error = "a PE file, but not for x86 or x86-64";
        return false;
    }
    long_mode = machine == 0x8664;
    const uint16_t count = read_at<uint16_t>(file, pe + 6).value_or(0);
    const uint16_t optional = read_at<uint16_t>(file, pe + 20).value_or(0);
    const std::size_t table = pe + 24 + optional;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = table + i * 40;
        const std::string_view name = name_at(file, at, 8);
        const uint32_t virtual_size = u32(file, at + 8);
        const uint32_t raw_size = u32(file, at + 16);
        const uint32_t characteristics = u32(file, at + 36);
        const uint32_t size = virtual_size != 0 ? std::min(virtual_size, raw_size) : raw_size;
        const bytes content = slice(file, u32(file, at + 20), size);
        const bool code = (characteristics & 0x20u) != 0 || (characteristics & 0x20000000u) != 0;
        const bool writable = (characteristics & 0x80000000u) != 0;
        if (code) {
            out.push_back({content, true});
        } else if (!writable && (name == ".rdata" || name.starts_with(".rodata"))) {
            out.push_back({content, false});
        }
    }
    return true;
}

template <class T> void sort_unique(std::vector<T>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

void scan_compares(bytes code, bool long_mode, std::vector<int32_t>& out) {
    for (std::size_t at = 0; at < code.size(); ++at) {
        const std::optional<compare> c = compare_at(code, at, long_mode);
        if (!c || !conditional_follows(code, c->end, long_mode)) continue;
        add_value(c->value, out);
        if (c->register_ < 0) continue;
        if (const std::optional<int64_t> base = range_base(code, at, c->register_)) {
            add_value(*base, out);
            add_value(*base + c->value, out);
        }
    }
}

void scan_read_only(bytes data, module_constants& out) {
    for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
        const uint32_t word = u32(data, at);
        if (word != 0 && !text_word(word)) out.stored.push_back(static_cast<int32_t>(word));
        const auto real = std::bit_cast<float>(word);
        if (written_real(real)) out.reals.push_back(real);
        if (at % 8 != 0) continue;
        const auto wide = std::bit_cast<double>(read_at<uint64_t>(data, at).value_or(0));
        if (written_real(wide)) out.reals.push_back(static_cast<float>(wide));
    }
}

bool constants_of(bytes file, module_constants& found, std::string& error) {
    std::vector<section> sections;
    bool long_mode = false;
    bool known = false;
    if (file.size() >= 64 && std::memcmp(file.data(),
                                         "\x7F"
                                         "ELF",
                                         4) == 0) {
        known = elf_sections(file, sections, long_mode, error);
    } else if (file.size() >= 64 && file[0] == 'M' && file[1] == 'Z') {
        known = pe_sections(file, sections, long_mode, error);
    } else {
        error = "neither an ELF nor a PE file";
    }
    if (!known) return false;
    found = {};
    for (const section& s : sections) {
        if (s.code) {
            scan_compares(s.content, long_mode, found.compared);
        } else {
            scan_read_only(s.content, found);
        }
    }
    sort_unique(found.compared);
    sort_unique(found.stored);
    sort_unique(found.reals);
    return true;
}

bool read_constants(const std::string& path, module_constants& found, std::string& error) {
    std::string content;
    if (!os::read_file(path, content, error)) return false;
    const bytes file(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    if (constants_of(file, found, error)) return true;
    error = path + ": " + error;
    return false;
}

} // namespace simhost
