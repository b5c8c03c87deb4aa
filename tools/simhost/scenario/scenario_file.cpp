#include "tools/simhost/os/files.hpp"
#include "tools/simhost/scenario/scenario.hpp"

namespace simhost {

parse_result read_scenario_file(const std::string& path) {
    const std::string name = path == "-" ? "<stdin>" : path;
    std::string text;
    std::string error;
    if (!os::read_file(path, text, error)) {
        return {std::nullopt, name + ": cannot read the scenario: " + error};
    }
    return parse_scenario(text, name);
}

} // namespace simhost
