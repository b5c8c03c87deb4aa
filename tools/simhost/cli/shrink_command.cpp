#include "tools/simhost/cli/shrink_command.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"

#include <vector>

namespace simhost {

int shrink_command(const shrink_options& o) {
    parse_result parsed = read_scenario_file(o.scenario);
    if (!parsed.parsed) {
        os::write_err(parsed.error + "\n");
        return exit_status::bad_input;
    }
    const std::string name = parsed.parsed->file;
    const std::vector<scenario> scenarios = {std::move(*parsed.parsed)};
    // Shrinking needs every call at once; the plan names their places.
    const plan p(scenarios);
    std::vector<call> calls = planned_calls(scenarios);
    // The Dispose a drive ends with: the play job adds its own.
    calls.pop_back();
    const replay_settings settings{o.plugin,     o.self,      o.panel_size,
                                   o.sound_size, o.shrink_ms, o.limits.memory_mb};
    job_request request = play_request(settings, calls, o.limits.call_ms);
    request.limits = o.limits;
    request.trace_capacity = static_cast<uint32_t>(request.input.size());
    request.place = [&p](int32_t tag) { return p.place(tag); };
    const job_report report = run_job(request);
    if (report.simhost_failed) {
        os::write_err(report.reason + ": the scenario did not run\n");
        return exit_status::bad_input;
    }
    if (report.unusable && !report.faulted) {
        os::write_err(report.reason + "\n");
        return exit_status::no_module;
    }
    std::string out;
    std::string error;
    if (!report.faulted) {
        out = name + ": no fault of the module's in " + std::to_string(calls.size()) +
              " calls: nothing to shrink\n";
        return os::write_out(out, error) ? exit_status::ok : exit_status::bad_input;
    }
    out = name + ": the module " + report.reason + "\n";
    std::string stem = name.substr(name.find_last_of("/\\") + 1);
    stem = stem.substr(0, stem.rfind(".scn")) + "-shrunk";
    trace_folder folder(o.trace_dir);
    const saved_replay saved = save_replay(
        report, stem, "simhost shrink " + name + ": " + report.reason, settings, folder);
    out += "      " + (saved.note.empty() ? "no scenario written" : saved.note) + "\n";
    if (!saved.command.empty()) out += "      replay: " + saved.command + "\n";
    return os::write_out(out, error) ? exit_status::faulted : exit_status::bad_input;
}

} // namespace simhost
