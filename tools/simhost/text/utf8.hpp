// Well-formed UTF-8, one character at a time, for text that may hold any bytes (a module's
// output): what the reports escape for HTML and for XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simhost {

struct utf8_character {
    std::size_t length = 0; // bytes, or 0 where no well-formed character starts
    uint32_t code = 0;      // its code point
};

// The character at the start of `text` (not empty). Overlong forms, surrogates, code points past
// U+10FFFF, a stray continuation byte and a character cut short are not well formed.
inline utf8_character utf8_at(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, lead};
    std::size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return {};
    }
    if (length > text.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) return {};
        code = (code << 6) | (byte(k) & 0x3Fu);
    }
    static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < least[length] || code > 0x10FFFF || surrogate) return {};
    return {length, code};
}

} // namespace simhost
