// Text that comes from a module, as simhost's messages show it: never as simhost's own words.
#pragma once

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

} // namespace simhost
