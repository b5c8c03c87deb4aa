// The values `simhost fuzz` draws from besides its own: the module's constants, read from its
// file, and the user's, from --values files; and the listing of them --list-values prints.
#pragma once

#include "tools/simhost/checks/random_calls.hpp"
#include "tools/simhost/module/constants.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// One line of a values file.
struct given_value {
    std::string name; // empty when the line gives the value alone
    bool is_real = false;
    int32_t integer = 0;
    float real = 0.0f;
    std::string place; // "values.txt:3"
};

// A values file: one value a line, `value` or `name=value`; `#` starts a comment, blank lines are
// ignored. A value is an integer (decimal, or hexadecimal after 0x, either with a sign; up to 32
// bits, 0xFFFFFFFF being -1) or a real (with a point or an exponent, or inf or nan). False, with
// "file:line:column: expected ..., found "..."" in `error`, at the first line that is neither.
bool parse_values(std::string_view text, const std::string& file, std::vector<given_value>& out,
                  std::string& error);

struct fuzz_values {
    module_constants module; // the module's own
    bool module_read = false;
    std::string module_error; // why they could not be read, when they could not
    std::vector<given_value> given;
    dictionary words; // all of them, as the generator draws them
};

// The module's constants and the values of each file; false, with the message, when a file
// cannot be read or is malformed. A module whose constants cannot be read is no error: fuzzing
// goes on without them, and the listing says why.
bool gather_values(const std::string& module, const std::vector<std::string>& files,
                   fuzz_values& out, std::string& error);

// What --list-values prints: each value with where it comes from, a line each.
std::string values_listing(const fuzz_values& v, const std::string& module);

// `fuzz --list-values`: the listing of the values the runs would draw from, written to standard
// output; the exit status.
int list_values(const std::string& module, const std::vector<std::string>& files);

} // namespace simhost
