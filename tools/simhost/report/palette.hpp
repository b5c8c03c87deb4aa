// Colour on a terminal: whether simhost paints its text, and the paint. Only text meant for a
// person is painted; reports for machines (JSON, JUnit, CSV) never are.
#pragma once

#include <string>
#include <string_view>

namespace simhost {

enum class color_mode { automatic, always, never };

class palette {
public:
    enum class tone { pass, warn, fail, skip, note };

    // `automatic` paints when standard output is a terminal, TERM is not "dumb" and NO_COLOR is
    // unset or empty (on Linux; on Windows only `always` paints); `always` and `never` say it
    // outright.
    static palette for_stdout(color_mode mode);
    static palette plain() { return palette(false); }

    bool enabled() const noexcept { return enabled_; }
    std::string paint(std::string_view text, tone t) const;

private:
    explicit palette(bool enabled) : enabled_(enabled) {}
    bool enabled_;
};

} // namespace simhost
