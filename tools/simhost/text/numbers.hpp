// How simhost writes numbers in its messages: counts with thousands separators, plurals, exact
// reals, durations, sizes and hex codes.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace simhost {

// 5001 as "5,001".
inline std::string with_commas(uint64_t value) {
    // Built forward rather than by insertion, which g++ 12 misreads as an overlapping copy.
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// "1 call", "2 calls".
inline std::string counted(uint64_t n, const char* noun) {
    return with_commas(n) + " " + noun + (n == 1 ? "" : "s");
}

// The shortest text that reads back as the same value ("28.125", "nan", "-inf").
template <class Real> std::string exact_text(Real value) {
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? std::string(text.data(), end) : std::string("nan");
}

// 12,345 ms as "12.3 s".
inline std::string in_seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// "4.1 KB", "12.0 MB", "16 bytes".
inline std::string in_bytes(double n) {
    char text[32];
    if (n < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f bytes", n);
    } else if (n < 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KB", n / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", n / (1024.0 * 1024.0));
    }
    return text;
}

// "0.4 us", "51.2 ms".
inline std::string in_time(int64_t ns) {
    char text[32];
    if (ns < 1000000) {
        std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / 1e6);
    }
    return text;
}

// 0x00020000.
inline std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

} // namespace simhost
