// The module's imports of the system's input and output functions (write, fflush, fopen, and on
// Windows WriteFile and its kin), pointed at ones that count each call and go on to the function
// the slot held: what the module makes of the system in its frames, seen at no cost to a module
// that makes no such call.
#pragma once

#include "tools/simhost/os/library.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// Points the module's imports at the counting functions. The number of import slots rewritten,
// or -1 with the reason in `error`.
int count_module_io(os::library_handle module, std::string& error);

// The calls counted so far, by function, in the order of the list: all the module's threads.
struct io_count {
    const char* name;
    uint64_t calls;
};
std::vector<io_count> io_calls();

// All of them.
uint64_t io_calls_total();

} // namespace simhost
