// The words of the scenario language, one row each: what a line of it makes and the arguments it
// takes, and, for a line that makes a call, the entry point and where each argument goes in the
// call. The parser reads a line by its row, the planner makes its call, and the writer writes a
// recorded call back as its line.
#pragma once

#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/scenario/scenario.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace simhost {

struct argument {
    enum class type { integer, real };
    type is = type::integer;
    bool optional = false;
    const char* meaning = "";
    std::size_t offset = 0; // a call's line: where it goes in the call's arguments
    int32_t least = std::numeric_limits<int32_t>::min(); // integers: the smallest allowed
};

struct keyword {
    std::string_view name;
    action::kind what;
    entry calls; // a call's line: the entry point
    std::span<const argument> arguments;
    // Its line parses its own arguments (expect, state, panel, sound): they depend on the first.
    bool own_arguments = false;
};

// Every word, in the order "did you mean" weighs them.
std::span<const keyword> keywords();

const keyword* keyword_named(std::string_view name);

// The word whose line makes a call of this entry point; null for Elapse, which `frame` makes.
const keyword* keyword_calling(entry e);

} // namespace simhost
