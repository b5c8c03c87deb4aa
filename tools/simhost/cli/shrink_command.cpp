#include "tools/simhost/cli/shrink_command.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <utility>
#include <vector>

namespace simhost {

int shrink_command(const shrink_options& o) {
    std::string text;
    std::string error;
    if (!os::read_file(o.scenario, text, error)) {
        os::write_err("simhost: " + o.scenario + ": cannot read the scenario: " + error + "\n");
        return exit_status::bad_input;
    }
    parse_result parsed = parse_scenario(text, o.scenario);
    if (!parsed.parsed) {
        os::write_err(parsed.error + "\n");
        return exit_status::bad_input;
    }
    std::vector<call> calls = planned_calls({std::move(*parsed.parsed)});
    calls.pop_back(); // the Dispose every drive ends with, which the play adds again
    const replay_settings settings{o.plugin, o.self, o.panel_size, o.sound_size, o.shrink_ms};
    job_request request = play_request(settings, calls, o.timeout_ms);
    request.trace_capacity = static_cast<uint32_t>(request.input.size());
    job_report report = run_job(request);
    if (report.unusable) {
        os::write_err("simhost: the module cannot be used: " + report.reason + "\n");
        return exit_status::no_module;
    }
    std::string out;
    if (!report.fault.replayable()) {
        out = "no fault to shrink: " + counted(calls.size(), "call") + " played" +
              (report.reason.empty() ? std::string() : " (" + report.reason + ")") + "\n";
        return os::write_out(out, error) ? exit_status::ok : exit_status::bad_input;
    }
    trace_folder folder(o.trace_dir);
    std::string name = o.scenario == "-" ? "stdin" : o.scenario;
    name = name.substr(name.find_last_of("/\\") + 1);
    name = name.substr(0, name.rfind(".scn")) + "-shrunk";
    const saved_replay saved = save_replay(
        report, name, "shrunk from " + o.scenario + ": " + report.reason, settings, folder);
    out = "the module faulted: " + report.reason + "\n      " + saved.note + "\n";
    if (!saved.command.empty()) out += "      replay: " + saved.command + "\n";
    return os::write_out(out, error) ? exit_status::faulted : exit_status::bad_input;
}

} // namespace simhost
