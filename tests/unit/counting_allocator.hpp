// A replaced global operator new for test binaries: counts allocations and can be told to fail.
#pragma once

#include <cstddef>

namespace counting_allocator {

// Allocations made and blocks still live since the program started.
std::size_t allocations();
std::ptrdiff_t live_blocks();

// The nth allocation from now (0 is the next one) throws std::bad_alloc; every one after it
// succeeds again. A negative n disarms it.
void fail_nth(long n);

// Whether the armed failure has fired.
bool failure_fired();

} // namespace counting_allocator
