// The words a check's outcome is told with, in every report: one row an outcome. A fault is a
// failure in each of them; the reports that tell it apart say so beside the word.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/report/palette.hpp"

#include <string_view>

namespace simhost {

struct outcome_words {
    channel::outcome outcome;
    std::string_view label;   // the text lines and the page's verdict: "PASS"
    std::string_view json;    // the JSON report's "outcome": "pass"
    std::string_view counted; // the totals: "3 passed"
    palette::tone tone;       // the text line's colour
    std::string_view css;     // the page's class for the verdict: "good"
};

const outcome_words& words_of(channel::outcome o) noexcept;

} // namespace simhost
