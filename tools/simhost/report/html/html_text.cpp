/*
 * Escapes text in one pass, taking a whole UTF-8 sequence at a time, so that a multi-byte
 * character is copied intact and a bad byte costs just itself.
 */
#include "tools/simhost/report/html/html_text.hpp"

#include "tools/simhost/text/utf8.hpp"

#include <cstddef>

namespace simhost {

std::string html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const std::size_t length = utf8_at(text.substr(i)).length;
        const auto byte = static_cast<unsigned char>(c);
        // A zero length marks a byte that starts no well-formed sequence; stepping by one keeps
        // the loop moving and gives two stray bytes two replacement characters.
        if (length == 0 || (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) {
            out += "\xEF\xBF\xBD";
            i += length == 0 ? 1 : length;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace simhost
