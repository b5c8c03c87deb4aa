// A replaced global operator new for test binaries: counts allocations and can be told to fail.
#pragma once

#include <cstddef>

namespace counting_allocator {

// Allocations made and blocks still live since the program started.
std::size_t allocations();
std::ptrdiff_t live_blocks();

// How an armed failure behaves once it fires: a transient failure lets the next allocation succeed
// again; a persistent one fails every allocation after it too, until it is disarmed.
enum class failure_mode { transient, persistent };

// The nth allocation from now (0 is the next one) throws std::bad_alloc, and, when persistent,
// every one after it. A negative n disarms it.
void fail_nth(long n, failure_mode mode = failure_mode::transient);

// Whether the armed failure has fired.
bool failure_fired();

} // namespace counting_allocator
