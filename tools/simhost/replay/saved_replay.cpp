#include "tools/simhost/replay/saved_replay.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/scenario/writer.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace simhost {

job_request play_request(const replay_settings& s, const std::vector<call>& calls, int limit_ms) {
    job_request request = play_job(s.self, s.plugin, s.panel_size, s.sound_size);
    // A hang is one within the limit of a call; the whole run has room for loading and more.
    request.limits.call_ms = limit_ms;
    request.limits.total_ms = 2 * int64_t{limit_ms} + 5000;
    request.limits.memory_mb = s.memory_mb;
    request.input = calls;
    request.input.push_back(call::of(entry::Dispose));
    request.tool = s.tool;
    request.run_name = "shrink";
    return request;
}

namespace {

// What a candidate's run of `calls` calls showed, against the fault sought.
probe_result judged(const job_report& report, const fault_description& target, uint64_t calls) {
    probe_result r;
    r.same = report.fault.same_as(target);
    // A fault in a call of the candidate's ends it there; one in the final Dispose, or while
    // unloading, needed them all.
    if (r.same && report.fault.in_call && report.fault.call <= calls) r.used = report.fault.call;
    return r;
}

} // namespace

probe fault_probe(const fault_description& target, const replay_settings& s, int limit_ms) {
    return [target, s, limit_ms](const std::vector<call>& calls) {
        return judged(run_job(play_request(s, calls, limit_ms)), target, calls.size());
    };
}

job_request play_request(const replay_settings& s, call_store& store, uint64_t first,
                         uint64_t count, int limit_ms) {
    job_request request = play_request(s, std::vector<call>{}, limit_ms);
    request.input.clear();
    auto stretch = std::make_shared<call_store::stretch>(store, first, count);
    auto disposed = std::make_shared<bool>(false);
    request.next_input = [stretch, disposed](call& c) {
        if (stretch->next(c)) return true;
        if (*disposed) return false;
        *disposed = true;
        c = call::of(entry::Dispose);
        return true;
    };
    return request;
}

std::string trace_folder::path(std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (made_.empty() && error_.empty()) {
        if (given_.empty()) {
            made_ = os::make_temporary_directory("simhost-traces-", error_);
        } else if (os::make_directories(given_, error_)) {
            made_ = given_;
        }
        if (made_.empty() && error_.empty()) error_ = "cannot make the folder";
    }
    error = error_;
    return made_;
}

std::string path_in(const std::string& folder, const std::string& file) {
    // A folder Windows named (C:\Users\me\Temp\x) goes on with its own separator.
    const bool backslashes =
        folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
    return folder + (backslashes ? "\\" : "/") + file;
}

std::string file_name_of(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        out += plain ? c : '-';
    }
    return out;
}

namespace {

// How long a candidate may take: a few times what the failed run took to reach the fault, and
// never less than a second (the tool's slowdown times that under a tool), so that a candidate
// that hangs costs little.
int candidate_limit_ms(const fault_description& f, const run_tool& tool) {
    const int64_t least = int64_t{1000} * std::max(1, tool.slowdown);
    return static_cast<int>(
        std::clamp<int64_t>(4 * f.at_ms, least, std::max<int64_t>(least, 600000)));
}

// The settings the candidates are played with: the tool's only for what the tool alone sees.
replay_settings candidates_of(const replay_settings& s, const fault_description& f) {
    replay_settings candidates = s;
    if (f.what != fault_description::kind::tool_found) candidates.tool = run_tool{};
    return candidates;
}

// A drive refuses a scenario of no call, as one that plays nothing: a fault that the closing
// Dispose alone shows (in Dispose, or while the module is unloaded) is written as one Dispose,
// when that shows the same fault.
void one_call_at_least(std::vector<call>& calls, const probe& same_fault) {
    if (!calls.empty()) return;
    const std::vector<call> dispose{call::of(entry::Dispose)};
    if (same_fault(dispose).same) calls = dispose;
}

// How the calls kept were found: `kept` of those recorded, shrunk.
std::string shrunk_note(const shrunk& result, std::size_t kept, std::size_t recorded,
                        const replay_settings& s) {
    return with_commas(kept) + " of " + counted(recorded, "call") + ", shrunk in " +
           in_seconds(result.elapsed_ms) + " (" + counted(result.candidates, "run") +
           (result.complete ? std::string()
                            : "; stopped by --shrink-time " + in_seconds(s.shrink_ms)) +
           ")";
}

// The calls written as `name`.scn in the folder, with the command that replays them.
saved_replay written_replay(const std::vector<call>& calls, const std::string& how,
                            const fault_description& fault, int limit, const std::string& name,
                            const std::string& header, const replay_settings& s,
                            trace_folder& folder) {
    saved_replay saved;
    std::string error;
    const std::string dir = folder.path(error);
    if (dir.empty()) {
        saved.note = "no scenario written: " + error;
        return saved;
    }
    const std::string file = path_in(dir, file_name_of(name) + ".scn");
    const auto q = [](const std::string& text) { return os::shell_quoted(text); };
    std::string command = q(s.self) + " drive " + q(file) + " --plugin " + q(s.plugin);
    // A hang is one only within the candidates' limit, which a run under a tool takes the tool's
    // slowdown times over, as the candidates ran without it.
    if (fault.what == fault_description::kind::hung) {
        const int64_t slower = s.tool.given.empty() ? 1 : std::max(1, s.tool.slowdown);
        command += " --timeout-ms " + std::to_string(std::min<int64_t>(limit * slower, 3600000));
    }
    if (s.panel_size != 256) command += " --panel-size " + std::to_string(s.panel_size);
    if (s.sound_size != 256) command += " --sound-size " + std::to_string(s.sound_size);
    if (s.memory_mb != 0) command += " --memory-limit " + std::to_string(s.memory_mb);
    if (!s.tool.given.empty()) command += " --under " + q(s.tool.given);

    const written_scenario scenario =
        scenario_of(calls, header + "\n" + how + "\nreplay: " + command);
    if (!scenario.error.empty()) {
        saved.note = "no scenario written: " + scenario.error;
        return saved;
    }
    if (!os::write_file(file, scenario.text, error)) {
        saved.note = "no scenario written: " + file + ": " + error;
        return saved;
    }
    saved.file = file;
    saved.command = command;
    saved.note = "the failing calls: " + how;
    return saved;
}

} // namespace

saved_replay save_replay(const job_report& failed, const std::string& name,
                         const std::string& header, const replay_settings& s,
                         trace_folder& folder) {
    saved_replay saved;
    const fault_description& fault = failed.fault;
    if (!fault.replayable()) return saved;
    const std::size_t begun = failed.calls;
    if (failed.trace.size() < begun) {
        saved.note = "no scenario written: the trace holds only the first " +
                     with_commas(failed.trace.size()) + " of " + counted(begun, "call") +
                     " (--trace-calls)";
        return saved;
    }
    if (!sound_trace(failed.trace)) {
        saved.note = "no scenario written: the module damaged the trace of its calls";
        return saved;
    }
    // The calls up to the fault; the Dispose a drive ends with stands for a last one.
    std::vector<call> calls(failed.trace.begin(),
                            failed.trace.begin() + static_cast<std::ptrdiff_t>(begun));
    if (!calls.empty() && calls.back().what == entry::Dispose) calls.pop_back();
    const std::size_t recorded = begun;

    const replay_settings candidates = candidates_of(s, fault);
    const int limit = candidate_limit_ms(fault, candidates.tool);
    const probe same_fault = fault_probe(fault, candidates, limit);
    std::string how;
    const probe_result alone = same_fault(calls);
    if (!alone.same) {
        how = counted(recorded, "call") +
              " as recorded; played alone, they did not show the same fault";
    } else if (s.shrink_ms <= 0) {
        how = counted(recorded, "call") + " as recorded";
        one_call_at_least(calls, same_fault);
    } else {
        shrunk result = shrink(std::move(calls), same_fault, s.shrink_ms);
        calls = std::move(result.calls);
        one_call_at_least(calls, same_fault);
        how = shrunk_note(result, calls.size(), recorded, s);
    }
    return written_replay(calls, how, fault, limit, name, header, s, folder);
}

saved_replay save_replay(const job_report& failed, call_store& store, const std::string& name,
                         const std::string& header, const replay_settings& s,
                         trace_folder& folder) {
    saved_replay saved;
    const fault_description& fault = failed.fault;
    if (!fault.replayable()) return saved;
    const uint64_t begun = failed.calls;
    if (begun > store.size()) {
        saved.note = "no scenario written: the child counts " + counted(begun, "call") +
                     ", more than the " + with_commas(store.size()) + " it was given";
        return saved;
    }
    // The calls up to the fault; the Dispose a drive ends with stands for a last one.
    uint64_t count = begun;
    if (const std::vector<call> last = store.read(begun - std::min<uint64_t>(begun, 1), 1);
        begun > 0 && !last.empty() && last.back().what == entry::Dispose) {
        --count;
    }
    const replay_settings candidates = candidates_of(s, fault);
    const int limit = candidate_limit_ms(fault, candidates.tool);
    const probe same_fault = fault_probe(fault, candidates, limit);
    const stored_calls trace{
        &store, count, [&](uint64_t first, uint64_t n) {
            return judged(run_job(play_request(candidates, store, first, n, limit)), fault, n);
        }};
    std::string how;
    std::vector<call> calls;
    if (!trace.play(0, count).same) {
        how =
            counted(begun, "call") + " as recorded; played alone, they did not show the same fault";
        calls = store.read(0, count);
    } else if (s.shrink_ms <= 0) {
        how = counted(begun, "call") + " as recorded";
        calls = store.read(0, count);
        one_call_at_least(calls, same_fault);
    } else {
        shrunk result = shrink(trace, same_fault, s.shrink_ms);
        calls = std::move(result.calls);
        one_call_at_least(calls, same_fault);
        how = shrunk_note(result, calls.size(), static_cast<std::size_t>(begun), s);
    }
    if (!store.error().empty()) {
        saved.note = "no scenario written: " + store.error();
        return saved;
    }
    return written_replay(calls, how, fault, limit, name, header, s, folder);
}

} // namespace simhost
