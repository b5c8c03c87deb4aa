// Time and fresh numbers, the same on every platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace simhost::os {

// Nanoseconds of a steady clock shared by every process on the machine.
inline int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A number no earlier run is likely to have had, never 0: for seeds and nonces.
inline uint64_t fresh_number() {
    std::random_device device;
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^
            static_cast<uint64_t>(steady_nanoseconds())) |
           1u;
}

} // namespace simhost::os
