/*
 * Decides once whether text is to be coloured, then wraps text in ANSI codes or hands it back
 * unchanged.
 */
#include "tools/simhost/report/palette.hpp"

#include "tools/simhost/os/console.hpp"

#include <cstdlib>

namespace simhost {

palette palette::for_stdout(color_mode mode) {
    switch (mode) {
    case color_mode::always:
        return palette(true);
    case color_mode::never:
        return palette(false);
    case color_mode::automatic:
        break;
    }
    // The environment is asked only for `automatic`, so `always` still paints when NO_COLOR is
    // set.
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0') return palette(false);
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return palette(false);
    return palette(os::stdout_takes_colour());
}

std::string palette::paint(std::string_view text, tone t) const {
    // Empty text stays empty, without a pair of codes around nothing.
    if (!enabled_ || text.empty()) return std::string(text);
    const char* code = "";
    switch (t) {
    case tone::pass:
        code = "\x1b[32m";
        break;
    case tone::warn:
        code = "\x1b[33m";
        break;
    case tone::fail:
        code = "\x1b[1;31m";
        break;
    case tone::skip:
        code = "\x1b[36m";
        break;
    case tone::note:
        code = "\x1b[2m";
        break;
    }
    // The closing reset keeps the colour from running into what is printed next.
    return code + std::string(text) + "\x1b[0m";
}

} // namespace simhost
