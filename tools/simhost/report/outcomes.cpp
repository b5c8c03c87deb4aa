#include "tools/simhost/report/outcomes.hpp"

#include <array>

namespace simhost {

namespace {

constexpr std::array<outcome_words, 5> table = {{
    {channel::outcome::pass, "PASS", "pass", "passed", palette::tone::pass, "good"},
    {channel::outcome::warn, "WARN", "warn", "warned", palette::tone::warn, "warn"},
    {channel::outcome::fail, "FAIL", "fail", "failed", palette::tone::fail, "bad"},
    {channel::outcome::skip, "SKIP", "skip", "skipped", palette::tone::skip, "muted"},
    {channel::outcome::fault, "FAIL", "fail", "failed", palette::tone::fail, "bad"},
}};

} // namespace

const outcome_words& words_of(channel::outcome o) noexcept {
    for (const outcome_words& row : table) {
        if (row.outcome == o) return row;
    }
    // An outcome from outside the enumeration (a child's word that was never checked) is told as
    // a failure, never as a pass.
    return table[2];
}

} // namespace simhost
