#include "tools/simhost/drive/shrink_run.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/call_store.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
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
    // The calls are planned as the child takes them, and kept in a file as they are given: the
    // shrinker plays them again from there, so a recording of hours is never held.
    plan p(scenarios);
    call_store store;
    std::string error;
    if (!store.open(error)) {
        os::write_err("simhost: cannot keep the calls: " + error + "\n");
        return exit_status::bad_input;
    }
    const replay_settings settings{
        o.plugin, o.self, o.panel_size, o.sound_size, o.shrink_ms, o.limits.memory_mb, o.tool};
    job_request request = play_request(settings, std::vector<call>{}, o.limits.call_ms);
    request.input.clear();
    request.limits = o.limits;
    request.next_input = [&p, &store](call& c) {
        planned_call next;
        if (!p.next(next)) return false;
        c = next.made;
        return store.add(c);
    };
    request.place = [&p](int32_t tag) { return p.place(tag); };
    const job_report report = run_job(request);
    // Under a tool, its report is what the run was for.
    if (!o.tool.empty() && !report.output.empty()) os::write_err(report.output.marked("module| "));
    if (!p.error().empty() || !store.error().empty()) {
        os::write_err((p.error().empty() ? "simhost: " + store.error() : p.error()) + "\n");
        return exit_status::bad_input;
    }
    if (report.simhost_failed) {
        os::write_err(report.reason + ": the scenario did not run\n");
        return exit_status::bad_input;
    }
    if (report.unusable && !report.faulted) {
        os::write_err(report.reason + "\n");
        return exit_status::no_module;
    }
    // The calls the scenario makes, without the Dispose a drive ends with.
    const uint64_t calls = store.size() - std::min<uint64_t>(store.size(), 1);
    std::string out;
    const palette paint = palette::for_stdout(o.color);
    // What the tool alone found is shrunk under it; anything else that is no fault, not at all.
    const bool tool_found = report.fault.what == fault_description::kind::tool_found;
    if (!report.faulted && !tool_found) {
        out = name + ": " + paint.paint("no fault of the module's", palette::tone::pass) + " in " +
              counted(calls, "call") + ": nothing to shrink\n";
        return os::write_out(out, error) ? exit_status::ok : exit_status::bad_input;
    }
    // The scenario's calls, and the fault's: the failing calls are counted of those up to it.
    out = name + " (" + counted(calls, "call") + "): " +
          paint.paint((tool_found ? "" : "the module ") + report.reason, palette::tone::fail) +
          "\n";
    std::string stem = name.substr(name.find_last_of("/\\") + 1);
    stem = stem.substr(0, stem.rfind(".scn")) + "-shrunk";
    trace_folder folder(o.trace_dir);
    const saved_replay saved = save_replay(
        report, store, stem, "simhost shrink " + name + ": " + report.reason, settings, folder);
    out += "      " + (saved.note.empty() ? "no scenario written" : saved.note) + "\n";
    if (!saved.command.empty()) out += "      replay: " + saved.command + "\n";
    if (!os::write_out(out, error)) return exit_status::bad_input;
    // A run the tool found errors in fails as a drive of it does.
    return tool_found ? exit_status::failed : exit_status::faulted;
}

} // namespace simhost
