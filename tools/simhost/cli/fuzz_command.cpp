#include "tools/simhost/cli/fuzz_command.hpp"

#include "tools/simhost/fuzz/values.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/fuzz_input.hpp"
#include "tools/simhost/scenario/writer.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <span>
#include <vector>

namespace simhost {

int fuzz_command(const fuzz_options& o) {
    return run_fuzz_session(o);
}

int list_values_command(const fuzz_options& o) {
    fuzz_values values;
    std::string error;
    if (!gather_values(o.plugin, o.values, values, error)) {
        os::write_err("simhost: " + error + "\n");
        return exit_status::bad_input;
    }
    return os::write_out(values_listing(values, o.plugin), error) ? exit_status::ok
                                                                  : exit_status::bad_input;
}

int scenario_from_fuzz_command(const std::string& file) {
    std::string content;
    std::string error;
    if (!os::read_file(file, content, error)) {
        os::write_err("simhost: " + file + ": cannot read the input: " + error + "\n");
        return exit_status::bad_input;
    }
    const std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(content.data()), content.size());
    const std::vector<call> calls = fuzz_input_calls(bytes);
    const written_scenario scenario =
        scenario_of(calls, "the calls of the fuzzer's input " + file + " (" +
                               counted(calls.size(), "call") + ")");
    if (!scenario.error.empty()) {
        os::write_err("simhost: " + file + ": " + scenario.error + "\n");
        return exit_status::bad_input;
    }
    return os::write_out(scenario.text, error) ? exit_status::ok : exit_status::bad_input;
}

} // namespace simhost
