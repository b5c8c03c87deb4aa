// A module's file as simhost reads it without loading it: an ELF shared object or a PE DLL, the
// machine it was built for, the names it exports, the libraries it needs, and the functions of
// its symbols, so that a fault's place can be named and a module that does not load can be told
// why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct module_file {
    enum class format { unknown, elf, pe };
    struct symbol {
        uint64_t address = 0; // in the file's addresses: ELF virtual, PE relative virtual
        uint64_t size = 0;    // 0: up to the next symbol
        std::string name;
    };

    format kind = format::unknown;
    int bits = 0;                         // 32 or 64
    uint32_t machine = 0;                 // ELF e_machine, or the PE header's Machine
    std::vector<std::string> exports;     // the functions it exports, by name
    std::vector<std::string> needs;       // the libraries or DLLs it imports from
    std::vector<std::string> imports;     // ELF: the functions and data it takes from other files
    std::vector<std::string> search_path; // ELF: its run-time search path, as written
    std::vector<symbol> functions;        // by address, the symbol table's or else the exports'

    // "x86-64", "32-bit x86", "AArch64", or the number.
    std::string machine_name() const;
    // The function `address` lies in and how far into it: "broken_hook+0x19"; empty when none.
    std::string function_at(uint64_t address) const;
};

// Reads the file's headers and tables; false, with what is wrong, when it is neither form or is
// cut short.
bool read_module_file(const std::string& path, module_file& file, std::string& error);
bool parse_module_file(std::string_view bytes, module_file& file, std::string& error);

// Where an instruction lay in a child, its module's image having lain at [low, high), an address
// less `origin` being one of the file at `path`: "broken_crash.so+0x1139 (broken_hook+0x19)";
// "0x7F3A12C4, outside the module" for one elsewhere; empty when there is no address.
std::string place_of_instruction(const std::string& path, uint64_t pc, uint64_t low, uint64_t high,
                                 uint64_t origin);

} // namespace simhost
