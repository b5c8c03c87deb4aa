/*
 * Turns the bytes of an ELF or PE module into a module_file and, from that, turns an instruction's
 * address into a readable place. The first bytes choose the parser, and both parsers read through
 * one bytes_reader, so they can follow offsets freely and have its broken flag judged once at the
 * end. The section tables come first, because the symbol, export and import tables are found
 * through them. The functions are sorted by address last, which the binary search in function_at
 * depends on. Naming a place keeps the last module read in static storage behind a mutex.
 */
#include "tools/simhost/module/module_file.hpp"

#include "tools/simhost/os/files.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>

namespace simhost {

namespace {

// Little-endian fields of a file that may be cut short or lie: every read is checked, and one
// past the end reads as 0 and marks the whole as broken.
class bytes_reader {
public:
    explicit bytes_reader(std::string_view bytes) : bytes_(bytes) {}

    uint64_t get(uint64_t at, unsigned size) {
        // Subtracting from the size, rather than adding to `at`, keeps a huge offset from wrapping
        // round. In a file of 10 bytes, 4 bytes at 8 fail because 4 > 10 - 8.
        if (at > bytes_.size() || size > bytes_.size() - at) {
            broken_ = true;
            return 0;
        }
        uint64_t value = 0;
        // The lowest byte comes first: the bytes 4C 01 read as 0x14C.
        for (unsigned i = 0; i < size; ++i)
            value |= uint64_t{static_cast<unsigned char>(bytes_[static_cast<std::size_t>(at) + i])}
                     << (8 * i);
        return value;
    }
    uint32_t u16(uint64_t at) { return static_cast<uint32_t>(get(at, 2)); }
    uint32_t u32(uint64_t at) { return static_cast<uint32_t>(get(at, 4)); }
    uint64_t u64(uint64_t at) { return get(at, 8); }
    // 4 or 8 bytes, as the file's word is.
    uint64_t word(uint64_t at, bool wide) { return wide ? u64(at) : u32(at); }

    // The text at `at`, up to its terminating zero or at most `most` bytes.
    std::string text(uint64_t at, std::size_t most = 4096) {
        if (at >= bytes_.size()) {
            broken_ = true;
            return {};
        }
        const std::string_view rest = bytes_.substr(static_cast<std::size_t>(at), most);
        // Without a zero in reach, find gives npos and the whole of `rest` is the text; that does
        // not count as broken.
        return std::string(rest.substr(0, rest.find('\0')));
    }

    bool broken() const noexcept { return broken_; }
    std::size_t size() const noexcept { return bytes_.size(); }

private:
    std::string_view bytes_;
    bool broken_ = false;
};

// A C++ name as its source reads; any other name as it is.
std::string readable(const std::string& name) {
    // C++ names in the Itanium ABI begin with _Z; other names skip the demangler, which could take
    // a short plain name for an encoded type.
    if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    // The demangler allocates its result with malloc, so the pointer must release it with free,
    // not delete.
    const std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : name;
}

struct elf_section {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    // For symbol and dynamic tables, the index of the section that holds their strings.
    uint32_t link = 0;
    uint64_t entry_size = 0;
};

std::vector<elf_section> elf_sections(bytes_reader& r, bool wide) {
    // The section table's offset, entry size and count lie at different places in the two header
    // forms, since addresses and offsets take 8 bytes in one and 4 in the other.
    const uint64_t table = wide ? r.u64(0x28) : r.u32(0x20);
    const uint32_t entry = r.u16(wide ? 0x3A : 0x2E);
    const uint32_t count = r.u16(wide ? 0x3C : 0x30);
    std::vector<elf_section> sections;
    for (uint32_t i = 0; i < count && !r.broken(); ++i) {
        // The step is the entry size the file states. With a table at 0x1000 and entries of 64
        // bytes, header 2 is at 0x1080 and its 64-bit offset field at 0x1098.
        const uint64_t at = table + uint64_t{i} * entry;
        elf_section s;
        s.type = r.u32(at + 4);
        s.offset = r.word(at + (wide ? 24 : 16), wide);
        s.size = r.word(at + (wide ? 32 : 20), wide);
        s.link = r.u32(at + (wide ? 40 : 24));
        s.entry_size = r.word(at + (wide ? 56 : 36), wide);
        // Headers of unneeded types are kept too, because `link` is an index into this vector.
        sections.push_back(s);
    }
    return sections;
}

constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_dynamic = 6;
constexpr uint32_t sht_dynsym = 11;

void elf_symbols(bytes_reader& r, bool wide, const std::vector<elf_section>& sections,
                 const elf_section& table, module_file& file) {
    // A table whose string section does not exist is passed over without failing the file.
    if (table.link >= sections.size()) return;
    const elf_section& names = sections[table.link];
    const uint64_t entry = wide ? 24 : 16;
    // A partial entry at the end is left out: 50 bytes of 24-byte entries give two symbols.
    for (uint64_t at = table.offset; at + entry <= table.offset + table.size && !r.broken();
         at += entry) {
        // The 64-bit entry is not just a wider 32-bit one: its info, other and section fields come
        // before the value and size, not after them.
        const uint32_t name = r.u32(at);
        const uint32_t info = static_cast<uint32_t>(r.get(at + (wide ? 4 : 12), 1));
        const uint32_t other = static_cast<uint32_t>(r.get(at + (wide ? 5 : 13), 1));
        const uint32_t section = r.u16(at + (wide ? 6 : 14));
        const uint64_t value = r.word(at + (wide ? 8 : 4), wide);
        const uint64_t size = r.word(at + (wide ? 16 : 8), wide);
        const uint32_t type = info & 0xF;
        // Section 0 means undefined here, so another file must supply the name. The type is not
        // looked at, which is why data is listed along with functions. The null entry that opens
        // the table has name 0 and is dropped by the next test.
        if (table.type == sht_dynsym && section == 0 && name != 0 && name < names.size) {
            file.imports.push_back(r.text(names.offset + name));
            continue;
        }
        // Functions (and functions chosen at load time) that the file defines.
        if ((type != 2 && type != 10) || section == 0 || name >= names.size) continue;
        const std::string text = r.text(names.offset + name);
        if (text.empty()) continue;
        // The function list gets the readable name for messages, while the exports below keep the
        // raw one, the form in which a symbol is looked up.
        file.functions.push_back({value, size, readable(text)});
        // The high four bits are the binding and the low four the type: info 0x12 is a global (1)
        // function (2). An export must be global or weak (2) and have default visibility, 0 in the
        // low two bits of `other`.
        const uint32_t binding = info >> 4;
        if (table.type == sht_dynsym && (binding == 1 || binding == 2) && (other & 3) == 0) {
            file.exports.push_back(text);
        }
    }
}

void elf_needs(bytes_reader& r, bool wide, const std::vector<elf_section>& sections,
               const elf_section& dynamic, module_file& file) {
    if (dynamic.link >= sections.size()) return;
    const elf_section& names = sections[dynamic.link];
    const uint64_t entry = wide ? 16 : 8;
    for (uint64_t at = dynamic.offset; at + entry <= dynamic.offset + dynamic.size && !r.broken();
         at += entry) {
        // An entry is two words, a tag and its value, so the value lies half an entry further on.
        const uint64_t tag = r.word(at, wide);
        // Tag 0 ends the list, even when the section has room left after it.
        if (tag == 0) break;
        // Only for DT_NEEDED (1), DT_RPATH (15) and DT_RUNPATH (29) is the value an offset into
        // the strings. Reading other values as text could run past the end and mark a sound file
        // as broken.
        const std::string text = tag == 1 || tag == 15 || tag == 29
                                     ? r.text(names.offset + r.word(at + entry / 2, wide))
                                     : std::string();
        if (tag == 1) file.needs.push_back(text);
        // DT_RPATH and DT_RUNPATH: folders separated by colons.
        for (std::size_t from = 0; (tag == 15 || tag == 29) && from <= text.size();) {
            // The last folder has no colon after it, so npos is cut to the text's length. "/a::/b"
            // gives "/a" and "/b": the empty piece is skipped, and `from` ends at 7, past the size
            // of 6.
            const std::size_t end = std::min(text.find(':', from), text.size());
            if (end > from) file.search_path.push_back(text.substr(from, end - from));
            from = end + 1;
        }
    }
}

bool parse_elf(bytes_reader& r, module_file& file, std::string& error) {
    const auto elf_class = r.get(4, 1);
    // Byte 4 is the class, 1 for 32-bit and 2 for 64-bit; byte 5 must be 1, little-endian, the
    // only order bytes_reader knows.
    if ((elf_class != 1 && elf_class != 2) || r.get(5, 1) != 1) {
        error = "an ELF file of a kind simhost does not read";
        return false;
    }
    const bool wide = elf_class == 2;
    file.kind = module_file::format::elf;
    file.bits = wide ? 64 : 32;
    file.machine = r.u16(18);
    const std::vector<elf_section> sections = elf_sections(r, wide);
    // The full symbol table when the file has one, else the dynamic one; the exports from it.
    bool full = false;
    // Looked for ahead of the main loop, since the full table may come after the dynamic one.
    for (const elf_section& s : sections) {
        if (s.type == sht_symtab) full = true;
    }
    for (const elf_section& s : sections) {
        if (s.type == sht_dynsym) {
            // The dynamic table is read even beside a full one, for its imports and exports.
            // Cutting back to `before` then drops just the functions it added, which the full
            // table would name again, and spares those of a full table read earlier.
            const std::size_t before = file.functions.size();
            elf_symbols(r, wide, sections, s, file);
            if (full) file.functions.resize(before);
        }
        if (s.type == sht_symtab) elf_symbols(r, wide, sections, s, file);
        if (s.type == sht_dynamic) elf_needs(r, wide, sections, s, file);
    }
    return true;
}

struct pe_section {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
};

// The file offset of a relative virtual address, or 0.
uint64_t file_offset(const std::vector<pe_section>& sections, uint64_t rva) {
    for (const pe_section& s : sections) {
        // The sum is made in 64 bits so that a section near the top of the 32-bit range does not
        // wrap. For a section at address 0x1000 and file offset 0x400, the address 0x1234 maps to
        // 0x634.
        if (rva >= s.address && rva < uint64_t{s.address} + s.size)
            return rva - s.address + s.offset;
    }
    return 0;
}

void pe_exports(bytes_reader& r, const std::vector<pe_section>& sections, uint64_t directory,
                module_file& file) {
    const uint64_t at = file_offset(sections, directory);
    // A module without exports has directory address 0, which normally lies in no section.
    if (at == 0) return;
    const uint32_t count = r.u32(at + 24);
    const uint64_t functions = file_offset(sections, r.u32(at + 28));
    const uint64_t names = file_offset(sections, r.u32(at + 32));
    const uint64_t ordinals = file_offset(sections, r.u32(at + 36));
    for (uint32_t i = 0; i < count && i < 65536 && !r.broken(); ++i) {
        const std::string name = r.text(file_offset(sections, r.u32(names + 4 * uint64_t{i})));
        // Names and ordinals run in parallel, but functions are indexed by the ordinal: if name 3
        // has ordinal 5, its address is at functions + 20. Functions exported by number alone have
        // no name and do not appear.
        const uint32_t ordinal = r.u16(ordinals + 2 * uint64_t{i});
        const uint32_t rva = r.u32(functions + 4 * uint64_t{ordinal});
        file.exports.push_back(name);
        file.functions.push_back({rva, 0, readable(name)});
    }
}

void pe_imports(bytes_reader& r, const std::vector<pe_section>& sections, uint64_t directory,
                module_file& file) {
    uint64_t at = file_offset(sections, directory);
    if (at == 0) return;
    // Descriptors are 20 bytes each and end with one whose name is 0; the limit stops a table that
    // lacks that end.
    for (int i = 0; i < 4096 && !r.broken(); ++i, at += 20) {
        const uint32_t name = r.u32(at + 12);
        if (name == 0) break;
        file.needs.push_back(r.text(file_offset(sections, name)));
    }
}

// The COFF symbol table MinGW leaves in a DLL it did not strip: the functions, static ones too.
void pe_symbols(bytes_reader& r, const std::vector<pe_section>& sections, uint64_t table,
                uint32_t count, module_file& file) {
    // The string table follows directly after the 18-byte symbol records, and name offsets count
    // from its start.
    const uint64_t strings = table + uint64_t{count} * 18;
    std::vector<module_file::symbol> found;
    for (uint32_t i = 0; i < count && !r.broken(); ++i) {
        const uint64_t at = table + uint64_t{i} * 18;
        // Signed, because section numbers 0 and below mark undefined, absolute and debugging
        // symbols, which have no section to take an address from.
        const auto section = static_cast<int16_t>(r.u16(at + 12));
        const uint32_t type = r.u16(at + 14);
        const auto storage = r.get(at + 16, 1);
        const auto aux = static_cast<uint32_t>(r.get(at + 17, 1));
        // 0x20 in the type marks a function; storage 2 is external and 3 static. Section numbers
        // count from 1.
        if ((type & 0xF0) == 0x20 && (storage == 2 || storage == 3) && section >= 1 &&
            static_cast<std::size_t>(section) <= sections.size()) {
            // A name of up to 8 bytes stands in the record itself. A longer one has four zero
            // bytes there, then its offset in the string table.
            std::string name =
                r.u32(at) == 0 ? r.text(strings + r.u32(at + 4), 1024) : r.text(at, 8);
            // 32-bit x86 puts an underscore before each C-level name. It must go before
            // demangling: "__Z3foov" becomes "_Z3foov", which reads as "foo()".
            if (file.bits == 32 && !name.empty() && name[0] == '_') name.erase(0, 1);
            // The symbol's value counts from its section's start, so the section's address makes
            // it a relative virtual address like those of the exports.
            const uint64_t address =
                sections[static_cast<std::size_t>(section - 1)].address + uint64_t{r.u32(at + 8)};
            found.push_back({address, 0, readable(name)});
        }
        // Auxiliary records take up places in the table but are not symbols: after record 10 with
        // two of them, the next one read is 13.
        i += aux;
    }
    // The exports' functions stay unless this table gave something whole to replace them with.
    if (!found.empty() && !r.broken()) file.functions = std::move(found);
}

bool parse_pe(bytes_reader& r, module_file& file, std::string& error) {
    // The DOS header keeps the offset of the "PE" signature at 0x3C.
    const uint32_t pe = r.u32(0x3C);
    if (r.u32(pe) != 0x00004550) {
        error = "a DOS program, not a Windows module";
        return false;
    }
    const uint64_t coff = pe + 4;
    file.kind = module_file::format::pe;
    file.machine = r.u16(coff);
    const uint32_t section_count = r.u16(coff + 2);
    const uint32_t symbol_table = r.u32(coff + 8);
    const uint32_t symbol_count = r.u32(coff + 12);
    const uint64_t optional = coff + 20;
    const uint32_t magic = r.u16(optional);
    file.bits = magic == 0x20B ? 64 : 32;
    // The directories start later in the 64-bit optional header, whose fixed part is longer. Each
    // takes 8 bytes, exports first and imports second.
    const uint64_t directories = optional + (file.bits == 64 ? 112 : 96);
    std::vector<pe_section> sections;
    // The section table comes after the optional header, whose size the COFF header states.
    const uint64_t table = optional + r.u16(coff + 16);
    for (uint32_t i = 0; i < section_count && i < 256; ++i) {
        const uint64_t at = table + uint64_t{i} * 40;
        // The size in memory and the size in the file can differ either way, so the larger is
        // taken to cover an address in either.
        sections.push_back(
            {r.u32(at + 12), std::max(r.u32(at + 8), r.u32(at + 16)), r.u32(at + 20)});
    }
    pe_exports(r, sections, r.u32(directories), file);
    pe_imports(r, sections, r.u32(directories + 8), file);
    // This runs after pe_exports, whose function list it may replace.
    if (symbol_table != 0 && symbol_count < 1000000) {
        pe_symbols(r, sections, symbol_table, symbol_count, file);
    }
    return true;
}

} // namespace

bool parse_module_file(std::string_view bytes, module_file& file, std::string& error) {
    file = {};
    bytes_reader r(bytes);
    bool parsed = false;
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7F escape. The 64 bytes hold a whole 64-bit ELF header, or a DOS header with its field at
    // 0x3C.
    if (bytes.size() >= 64 && bytes.substr(0, 4) == "\x7F"
                                                    "ELF") {
        parsed = parse_elf(r, file, error);
    } else if (bytes.size() >= 64 && bytes.substr(0, 2) == "MZ") {
        parsed = parse_pe(r, file, error);
    } else {
        error = "neither an ELF shared object nor a Windows DLL";
        return false;
    }
    // A read past the end gave 0 and let the parser go on, so its success counts only if no read
    // failed.
    if (parsed && r.broken()) {
        error = "its headers point past its end: the file is cut short or damaged";
        parsed = false;
    }
    std::sort(file.functions.begin(), file.functions.end(),
              [](const module_file::symbol& a, const module_file::symbol& b) {
                  return a.address < b.address;
              });
    return parsed;
}

bool read_module_file(const std::string& path, module_file& file, std::string& error) {
    std::string bytes;
    if (!os::read_file(path, bytes, error)) return false;
    return parse_module_file(bytes, file, error);
}

std::string module_file::machine_name() const {
    if (kind == format::elf) {
        // The two formats number machines differently, so the format must be known before the
        // number means anything.
        switch (machine) {
        case 3:
            return "32-bit x86";
        case 62:
            return "x86-64";
        case 40:
            return "32-bit ARM";
        case 183:
            return "AArch64";
        default:
            break;
        }
    } else if (kind == format::pe) {
        switch (machine) {
        case 0x14C:
            return "32-bit x86";
        case 0x8664:
            return "x86-64";
        case 0x1C4:
            return "32-bit ARM";
        case 0xAA64:
            return "ARM64";
        default:
            break;
        }
    }
    return "machine " + std::to_string(machine);
}

std::string module_file::function_at(uint64_t address) const {
    // Finds the first function that starts beyond the address; the one before it is the last that
    // starts at or below it. With starts at 0x1120 and 0x1200, 0x1139 gives the first, "+0x19".
    const auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                        [](uint64_t a, const symbol& s) { return a < s.address; });
    if (after == functions.begin()) return {};
    const symbol& s = *(after - 1);
    // Past the end of a function of known size lies a gap, which gets no name. A size of 0 sets no
    // end, so such a function reaches to the next one.
    if (s.size != 0 && address >= s.address + s.size) return {};
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(address - s.address));
    return s.name + offset;
}

std::string place_of_instruction(const std::string& path, uint64_t pc, uint64_t low, uint64_t high,
                                 uint64_t origin) {
    char text[64];
    if (pc == 0) return {};
    // `high` is the first address past the image and so already outside.
    if (pc < low || pc >= high) {
        std::snprintf(text, sizeof text, "0x%llX, outside the module",
                      static_cast<unsigned long long>(pc));
        return text;
    }
    // The checks of one run name places in one module: it is read once.
    static std::mutex mutex;
    static std::string read_path;
    static module_file read;
    // Held until the return, since the lookup below also uses the shared `read`. Only a change of
    // path causes another read.
    const std::lock_guard<std::mutex> lock(mutex);
    if (read_path != path) {
        std::string error;
        read_module_file(path, read, error);
        read_path = path;
    }
    // Undoes the loading address: 0x7F0000001139 with origin 0x7F0000000000 is 0x1139 in the file.
    const uint64_t address = pc - origin;
    std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(address));
    const std::size_t slash = path.find_last_of("/\\");
    std::string place = (slash == std::string::npos ? path : path.substr(slash + 1)) + text;
    if (const std::string function = read.function_at(address); !function.empty()) {
        place += " (" + function + ")";
    }
    return place;
}

} // namespace simhost
