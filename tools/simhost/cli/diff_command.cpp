#include "tools/simhost/cli/diff_command.hpp"

#include "tools/simhost/checks/runner.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/comparison.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/scenario/writer.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace simhost {

namespace {

// The random check of the table, streaming its results and recording its calls.
job_request random_request(const diff_options& o, const std::string& module, uint64_t seed) {
    job_request request =
        random_check_job(o.self, module, o.panel_size, o.sound_size, seed, o.calls);
    request.job.timeout_ms = 24 * 3600 * 1000;
    request.call_limit_ms = o.timeout_ms;
    return request;
}

} // namespace

int diff_command(const diff_options& o) {
    std::string write_error;
    const auto print = [&](const std::string& text) {
        if (write_error.empty() && !os::write_out(text, write_error)) {
            os::write_err("simhost: cannot write the report: " + write_error + "\n");
        }
    };
    const replay_settings settings_a{o.module_a, o.self, o.panel_size, o.sound_size, o.shrink_ms};
    replay_settings settings_b = settings_a;
    settings_b.plugin = o.module_b;

    // The calls, and where each comes from.
    std::optional<scenario> drive;
    std::vector<call> played;
    std::string source;
    std::pair<side, side> runs;
    uint64_t seed = 0;
    if (!o.scenario.empty()) {
        std::string text;
        std::string error;
        const std::string name = o.scenario == "-" ? "<stdin>" : o.scenario;
        if (!os::read_file(o.scenario, text, error)) {
            os::write_err(name + ": cannot read the scenario: " + error + "\n");
            return exit_status::bad_input;
        }
        parse_result parsed = parse_scenario(text, name);
        if (!parsed.parsed) {
            os::write_err(parsed.error + "\n");
            return exit_status::bad_input;
        }
        drive = std::move(parsed.parsed);
        played = planned_calls({*drive});
        source = name + " (" + counted(played.size(), "call") + ")";
        print("A: " + o.module_a + "\nB: " + o.module_b + "\ncalls: " + source + "\n");
        const std::vector<call> calls(played.begin(), played.end() - 1);
        job_request a = play_request(settings_a, calls, o.timeout_ms);
        job_request b = play_request(settings_b, calls, o.timeout_ms);
        a.job.timeout_ms = b.job.timeout_ms = 24 * 3600 * 1000;
        runs = run_both(a, b);
    } else {
        seed = o.seed != 0 ? o.seed : os::fresh_number();
        source = counted(o.calls, "random call") + ", seed " + std::to_string(seed);
        print("A: " + o.module_a + "\nB: " + o.module_b + "\ncalls: " + source + "\n");
        runs = run_both(random_request(o, o.module_a, seed), random_request(o, o.module_b, seed));
        // The sequence does not depend on the module: the longer record holds more of it.
        played = runs.first.report.trace.size() >= runs.second.report.trace.size()
                     ? runs.first.report.trace
                     : runs.second.report.trace;
        if (!sound_trace(played)) {
            os::write_err("simhost: a module damaged the record of its calls\n");
            return exit_status::faulted;
        }
    }
    const side& a = runs.first;
    const side& b = runs.second;
    for (const auto& [s, label] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        if (s->report.unusable) {
            os::write_err(std::string(label) + " cannot be used: " + s->report.reason + "\n");
            return exit_status::no_module;
        }
    }

    const auto where = [&](uint64_t n) {
        if (n == 0 || n > played.size()) return std::string("at the end of the run");
        const call& c = played[static_cast<std::size_t>(n - 1)];
        std::string text = "at call " + with_commas(n) + " (" + std::string(name_of(c.what));
        if (c.what == entry::Elapse) {
            const auto frames =
                std::count_if(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(n),
                              [](const call& x) { return x.what == entry::Elapse; });
            text += ", frame " + with_commas(static_cast<uint64_t>(frames));
        }
        if (drive && c.tag > 0 && static_cast<std::size_t>(c.tag) <= drive->actions.size()) {
            text += "; " + drive->file + ":" +
                    std::to_string(drive->actions[static_cast<std::size_t>(c.tag) - 1].line);
        }
        return text + ")";
    };

    const std::optional<divergence> found =
        first_divergence(a, b, played, o.panel_size, o.sound_size);
    int status = exit_status::ok;
    if (a.report.faulted || b.report.faulted) status = exit_status::faulted;
    if (!found) {
        if (fault_position(a.report) != past_every_call) {
            print("agree up to a fault both show: they " + a.report.fault.summary() + " " +
                  where(fault_position(a.report)) + "\n  A: " + a.report.reason +
                  "\n  B: " + b.report.reason + "\n");
        } else {
            print("agree: " + counted(played.size(), "call") +
                  ", every return and every panel and sound element written the same\n");
        }
        return std::max(status, write_error.empty() ? exit_status::ok : exit_status::bad_input);
    }
    print("first divergence " + where(found->call) + ": " + found->text + "\n");
    status = std::max(status, exit_status::failed);

    // The calls up to it, shrunk while the same divergence shows, as a scenario.
    const auto recorded = static_cast<std::size_t>(std::min<uint64_t>(found->call, played.size()));
    std::vector<call> calls(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(recorded));
    if (!calls.empty() && calls.back().what == entry::Dispose) calls.pop_back();
    const int limit = static_cast<int>(std::clamp<int64_t>(
        4 * std::max(a.report.elapsed_ms, b.report.elapsed_ms), 1000, o.timeout_ms));
    const divergence& target = *found;
    const probe same_divergence = [&](const std::vector<call>& candidate) {
        const auto [x, y] = run_both(play_request(settings_a, candidate, limit),
                                     play_request(settings_b, candidate, limit));
        std::vector<call> with_dispose = candidate;
        with_dispose.push_back(call::of(entry::Dispose));
        const std::optional<divergence> d =
            first_divergence(x, y, with_dispose, o.panel_size, o.sound_size);
        probe_result r;
        r.same = d && d->what == target.what && d->subject == target.subject;
        if (r.same && d->call <= candidate.size()) r.used = static_cast<std::size_t>(d->call);
        return r;
    };
    std::string how;
    if (!same_divergence(calls).same) {
        how = counted(recorded, "call") + " as played; played again, they did not diverge the "
                                          "same way";
    } else if (o.shrink_ms <= 0) {
        how = counted(recorded, "call") + " as played";
    } else {
        const shrunk result = shrink(std::move(calls), same_divergence, o.shrink_ms);
        calls = result.calls;
        how = with_commas(calls.size()) + " of " + counted(recorded, "call") + ", shrunk in " +
              in_seconds(result.elapsed_ms) + " (" + counted(result.candidates, "run") +
              (result.complete ? std::string() : "; stopped by --shrink-time") + ")";
    }

    trace_folder folder(o.trace_dir);
    std::string error;
    const std::string dir = folder.path(error);
    std::string stem = "seed-" + std::to_string(seed);
    if (drive) {
        stem = drive->file.substr(drive->file.find_last_of("/\\") + 1);
        stem = stem.substr(0, stem.rfind(".scn"));
    }
    const std::string file = path_in(dir, file_name_of(stem) + "-diff.scn");
    const auto q = [](const std::string& text) { return os::shell_quoted(text); };
    std::string command =
        q(o.self) + " diff " + q(o.module_a) + " " + q(o.module_b) + " " + q(file);
    if (o.panel_size != 256) command += " --panel-size " + std::to_string(o.panel_size);
    if (o.sound_size != 256) command += " --sound-size " + std::to_string(o.sound_size);
    const written_scenario written =
        scenario_of(calls, "simhost diff, " + source + ": " + found->text + "\nA: " + o.module_a +
                               "\nB: " + o.module_b + "\n" + how + "\nreplay: " + command);
    if (dir.empty()) {
        print("      no scenario written: " + error + "\n");
    } else if (!written.error.empty()) {
        print("      no scenario written: " + written.error + "\n");
    } else if (!os::write_file(file, written.text, error)) {
        print("      no scenario written: " + file + ": " + error + "\n");
    } else {
        print("      the calls up to it: " + how + "\n      replay: " + command + "\n");
    }
    if (!write_error.empty()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
