#include "tools/simhost/report/junit/xml_text.hpp"

#include "tools/simhost/text/utf8.hpp"

#include <cstddef>

namespace simhost {

namespace {

// The characters XML 1.0 allows, from text that may hold any bytes (the module's output): each
// byte that is not part of well-formed UTF-8, and each character XML forbids (most controls),
// becomes U+FFFD, so that the report always parses.
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [length, code] = utf8_at(text.substr(i));
        const bool good = length > 0;
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                             (code >= 0x20 && code != 0xFFFE && code != 0xFFFF);
        if (good && allowed) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += good ? length : 1;
        }
    }
    return out;
}

} // namespace

std::string xml_escaped(std::string_view text, bool attribute) {
    std::string out;
    for (const char c : xml_text(text)) {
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
            out += attribute ? "&quot;" : "\"";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string xml_attribute(std::string_view name, std::string_view value) {
    std::string out = " ";
    out.append(name);
    return out + "=\"" + xml_escaped(value, true) + "\"";
}

} // namespace simhost
