// Text that comes from a module, as simhost's messages show it: never as simhost's own words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace simhost {

// The text with every byte that could pass for something else made visible: control characters
// (a newline that would start a line of simhost's own, an escape that would move the cursor or
// change colours) as \n, \r, \t, \e or \xNN, and a backslash as \\. Printable bytes, UTF-8
// included, stay as they are.
inline std::string escaped_text(std::string_view text, bool keep_tabs = false) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep_tabs && c == '\t') {
            out += c;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\x1b':
            out += "\\e";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// A line of a module's output as simhost shows it after its mark: escaped but for its tabs, and
// without the carriage return of a line that ends in CR LF.
inline std::string shown_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return escaped_text(line, true);
}

// A module's text in a finding: escaped, in quotes, and at most `most` bytes of it.
inline std::string quoted_text(std::string_view text, std::size_t most = 200) {
    const bool cut = text.size() > most;
    if (cut) {
        // Not in the middle of a character.
        while (most > 0 && (static_cast<unsigned char>(text[most]) & 0xC0) == 0x80)
            --most;
        text = text.substr(0, most);
    }
    std::string out = "\"";
    for (const char c : escaped_text(text))
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + (cut ? "\"..." : "\"");
}

// Input quoted in an error message (a token of a scenario, a value, a field of a golden file): in
// quotes, each control, non-ASCII, quote or backslash byte as \xNN, at most `most` bytes of it. A
// NUL byte, which no text holds and a terminal shows as nothing, is \0 and named after the
// quotes: "1\0" (a NUL byte).
inline std::string quoted_input(std::string_view text, std::size_t most = 40) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > most) out += "...";
    out += "\"";
    if (text.find('\0') != std::string_view::npos) out += " (a NUL byte)";
    return out;
}

// A field of input as an error message shows it: as it is when it is plain text, as quoted_input
// quotes it when it holds a control byte (a NUL, a tab, an escape).
inline std::string shown_field(std::string_view text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
    });
    return plain ? std::string(text) : quoted_input(text, text.size());
}

// The text without the byte-order mark some editors write at the start of a UTF-8 file.
inline std::string_view without_byte_order_mark(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return text.starts_with(mark) ? text.substr(mark.size()) : text;
}

} // namespace simhost
