// simhost's scenario parser on arbitrary text: it must never crash or hang, and anything it
// refuses must come with a message that says where.
#include "tools/simhost/scenario/scenario.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const simhost::parse_result result = simhost::parse_scenario(text, "f.scn");
    if (result.parsed) {
        for (const simhost::action& a : result.parsed->actions) {
            if (a.line < 1 || a.frame.repeat < 1 || (a.frame.step_ms && *a.frame.step_ms < 0)) {
                std::abort();
            }
        }
        return 0;
    }
    // "f.scn:LINE:COLUMN: message"
    unsigned line = 0;
    unsigned column = 0;
    int consumed = 0;
    if (std::sscanf(result.error.c_str(), "f.scn:%u:%u: %n", &line, &column, &consumed) != 2 ||
        line == 0 || column == 0 || consumed == 0 ||
        result.error.size() <= static_cast<std::size_t>(consumed)) {
        std::fprintf(stderr, "unclear error: %s\n", result.error.c_str());
        std::abort();
    }
    return 0;
}
