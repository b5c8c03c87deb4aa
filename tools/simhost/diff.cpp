/*
 * Plays one sequence of calls into two modules side by side and reports the first call at which
 * they differ. The sequence comes from a scenario or from a random check with a shared seed; both
 * runs stream their results back, and the two streams are merged by call number, comparing return
 * values, array contents and finally how the runs ended. The calls up to a difference are played
 * again, shrunk while the same difference shows, and written out as a scenario with a command that
 * replays it.
 */
#include "tools/simhost/diff.hpp"

#include "tools/simhost/drive.hpp"
#include "tools/simhost/message.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/replay.hpp"
#include "tools/simhost/scenario.hpp"
#include "tools/simhost/supervisor.hpp"
#include "tools/simhost/trace.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace simhost {

namespace {

// The changes are copied out of the callback's buffer, so they can be read after the run. A call
// that streamed nothing has no entry, which first_divergence takes as nothing returned and nothing
// written.
struct result {
    channel::result_header header{};
    std::vector<channel::element_change> changes;
};

// One module's run: how it ended, and what each call returned and wrote.
struct side {
    job_report report;
    std::vector<result> results;
};

// Takes the request by value because it turns streaming on and installs a callback; the caller's
// request stays as it was. The callback writes into the local s by reference, so it must not run
// once this function has returned.
side run_side(job_request request) {
    side s;
    request.job.stream_results = 1;
    request.on_result = [&s](const channel::result_header& h,
                             const channel::element_change* changes) {
        s.results.push_back({h, {changes, changes + h.changes}});
    };
    s.report = run_job(request);
    return s;
}

// B runs on a second thread while A runs on the calling one. Each thread fills its own side, so no
// lock is needed, but second may be read only after the join.
std::pair<side, side> run_both(const job_request& a, const job_request& b) {
    side second;
    std::thread other([&] { second = run_side(b); });
    side first = run_side(a);
    other.join();
    return {std::move(first), std::move(second)};
}

// Stands both for a run without a fault and for a result stream read to its end. As the largest
// value it loses to a real call number in std::min, so neither case needs a branch there.
constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

// The first call whose results cannot be compared: the one the run's fault happened in, or the
// one after the last begun for a fault outside any call.
uint64_t fault_position(const job_report& r) {
    // A fault inside call 7 gives 7, as that call did not finish. A fault outside any call, with 7
    // the last begun, gives 8, so call 7 is still compared.
    if (r.fault.what == fault_description::kind::none) return never;
    return r.fault.in_call ? uint64_t{r.fault.call} : uint64_t{r.fault.call} + 1;
}

// compare_returns leaves call at 0 and first_divergence fills it in. The shrinking probe
// recognises a divergence by what and subject; call and text may differ from one replay to the
// next.
struct divergence {
    uint64_t call = 0; // 1-based, among the calls played
    entry what = entry::Dispose;
    std::string subject; // what differs: "reverser", "panel[22]", how a run ended
    std::string text;    // "reverser: A returned 0, B returned 1"
};

// The host's arrays as one module has written them, from the changes streamed.
class written_arrays {
public:
    written_arrays(int32_t panel_size, int32_t sound_size)
        : panel_(static_cast<std::size_t>(panel_size), 0),
          sound_(static_cast<std::size_t>(sound_size), 0) {}

    // A null result means this module sent nothing for the call, so its arrays stay as they were.
    // Elements out of range are skipped here and read as 0 by at(), so they do not show up as a
    // difference.
    void apply(const result* r) {
        if (r == nullptr) return;
        for (const channel::element_change& c : r->changes) {
            std::vector<int32_t>& array = of(c.array);
            if (c.index >= 0 && static_cast<std::size_t>(c.index) < array.size()) {
                array[static_cast<std::size_t>(c.index)] = c.value;
            }
        }
    }

    int32_t at(int32_t array, int32_t index) {
        const std::vector<int32_t>& cells = of(array);
        return index >= 0 && static_cast<std::size_t>(index) < cells.size()
                   ? cells[static_cast<std::size_t>(index)]
                   : 0;
    }

private:
    std::vector<int32_t>& of(int32_t array) {
        return array == static_cast<int32_t>(channel::array_id::panel) ? panel_ : sound_;
    }

    std::vector<int32_t> panel_;
    std::vector<int32_t> sound_;
};

// Stops at the first field that differs: if brake and reverser both do, the subject is brake
// alone. Null stands for a module that sent no result; past the two has_value checks both pointers
// are valid.
std::optional<divergence> compare_returns(const result* a, const result* b, entry what) {
    const bool has_a = a != nullptr && a->header.has_value != 0;
    const bool has_b = b != nullptr && b->header.has_value != 0;
    if (!has_a && !has_b) return std::nullopt;
    if (has_a != has_b) return divergence{0, what, "the return", "only one returned a value"};
    const Handles& x = a->header.handles;
    const Handles& y = b->header.handles;
    if (what == entry::GetPluginVersion) {
        if (x.brake == y.brake) return std::nullopt;
        return divergence{0, what, "the version",
                          "the version: A returned " + hex32(static_cast<uint32_t>(x.brake)) +
                              ", B returned " + hex32(static_cast<uint32_t>(y.brake))};
    }
    const std::array<std::pair<const char*, int32_t Handles::*>, 4> fields = {{
        {"brake", &Handles::brake},
        {"power", &Handles::power},
        {"reverser", &Handles::reverser},
        {"const_speed", &Handles::const_speed},
    }};
    for (const auto& [name, member] : fields) {
        if (x.*member == y.*member) continue;
        return divergence{0, what, name,
                          std::string(name) + ": A returned " + std::to_string(x.*member) +
                              ", B returned " + std::to_string(y.*member)};
    }
    return std::nullopt;
}

// Merges the two result streams like sorted lists, so each must be in ascending call order. With A
// holding calls 2 and 5 and B holding 2 and 3, the rounds are 2 with both, 3 with B alone and 5
// with A alone. Returns are compared before arrays, and how the runs ended only if nothing
// differed earlier. Nullopt means the modules agree.
std::optional<divergence> first_divergence(const side& a, const side& b,
                                           const std::vector<call>& played, int32_t panel_size,
                                           int32_t sound_size) {
    const uint64_t fault_a = fault_position(a.report);
    const uint64_t fault_b = fault_position(b.report);
    const uint64_t limit = std::min(fault_a, fault_b);
    written_arrays arrays_a(panel_size, sound_size);
    written_arrays arrays_b(panel_size, sound_size);
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        const uint64_t na = i < a.results.size() ? a.results[i].header.call : never;
        const uint64_t nb = j < b.results.size() ? b.results[j].header.call : never;
        const uint64_t n = std::min(na, nb);
        // From the earlier fault on, one side has no complete results, so the endings are compared
        // instead. With faults at 9 and 12, calls up to 8 are compared.
        if (n == never || n >= limit) break;
        const result* ra = na == n ? &a.results[i++] : nullptr;
        const result* rb = nb == n ? &b.results[j++] : nullptr;
        const auto what = static_cast<entry>((ra != nullptr ? ra : rb)->header.entry);
        if (std::optional<divergence> d = compare_returns(ra, rb, what)) {
            d->call = n;
            return d;
        }
        arrays_a.apply(ra);
        arrays_b.apply(rb);
        // Elements not written in this call were equal after the previous round and still are, so
        // looking at the written ones is enough. Both sides' writes go in, because one module may
        // set an element the other leaves alone.
        std::vector<std::pair<int32_t, int32_t>> touched;
        for (const result* r : {ra, rb}) {
            if (r == nullptr) continue;
            for (const channel::element_change& c : r->changes)
                touched.emplace_back(c.array, c.index);
        }
        // Makes the lowest array id and index the one reported, whatever order the modules wrote
        // in. An element listed twice just compares equal twice.
        std::sort(touched.begin(), touched.end());
        for (const auto& [array, index] : touched) {
            const int32_t x = arrays_a.at(array, index);
            const int32_t y = arrays_b.at(array, index);
            if (x == y) continue;
            const std::string element =
                std::string(array == static_cast<int32_t>(channel::array_id::panel) ? "panel"
                                                                                    : "sound") +
                "[" + std::to_string(index) + "]";
            return divergence{n, what, element,
                              element + ": A holds " + std::to_string(x) + ", B holds " +
                                  std::to_string(y)};
        }
    }
    if (limit == never) return std::nullopt;
    if (fault_a == fault_b && a.report.fault.same_as(b.report.fault)) return std::nullopt;
    // One run ended where the other went on, or both ended there in different ways.
    const auto ending = [&](const side& s, uint64_t at) {
        return at == limit ? s.report.fault.summary() : std::string("went on");
    };
    divergence d;
    d.call = limit;
    // limit is 1-based, so call 1 is played[0]. A fault after the last played call lies one past
    // the record and is put down to Dispose.
    d.what =
        limit <= played.size() ? played[static_cast<std::size_t>(limit - 1)].what : entry::Dispose;
    d.subject = "A " + ending(a, fault_a) + ", B " + ending(b, fault_b);
    d.text = "A " + (fault_a == limit ? a.report.reason : std::string("went on")) + "; B " +
             (fault_b == limit ? b.report.reason : std::string("went on"));
    return d;
}

// The low bit is forced on, so the result is never 0, which diff_command reads as no seed given. A
// seed from the report can thus be passed back unchanged.
uint64_t fresh_seed() {
    std::random_device device;
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^
            static_cast<uint64_t>(platform::steady_nanoseconds())) |
           1u;
}

std::string seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// The random check of the table, streaming its results and recording its calls.
job_request random_request(const diff_options& o, const std::string& module, uint64_t seed) {
    job_request request = check_job(o.self, module, o.panel_size, o.sound_size, "random");
    request.job.seed = seed;
    request.job.random_calls = o.calls;
    request.job.level = 2;
    request.job.timeout_ms = 24 * 3600 * 1000;
    request.call_limit_ms = o.timeout_ms;
    // Room for the calls asked for plus 1000, capped at 4,194,304: 10,000 calls give 11,000
    // entries, 5,000,000 give the cap. The cap also keeps the value within uint32_t.
    request.trace_capacity =
        static_cast<uint32_t>(std::min<uint64_t>(o.calls + 1000, uint64_t{1} << 22));
    return request;
}

} // namespace

int diff_command(const diff_options& o) {
    std::string write_error;
    // After a failed write the error is told once and later text is dropped; the command goes on
    // and raises its exit status at the end.
    const auto print = [&](const std::string& text) {
        if (write_error.empty() && !platform::write_out(text, write_error)) {
            platform::write_err("simhost: cannot write the report: " + write_error + "\n");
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
        if (!platform::read_file(o.scenario, text, error)) {
            platform::write_err(name + ": cannot read the scenario: " + error + "\n");
            return exit_status::bad_input;
        }
        parse_result parsed = parse_scenario(text, name);
        if (!parsed.parsed) {
            platform::write_err(parsed.error + "\n");
            return exit_status::bad_input;
        }
        drive = std::move(parsed.parsed);
        played = planned_calls({*drive});
        source = name + " (" + counted(played.size(), "call") + ")";
        print("A: " + o.module_a + "\nB: " + o.module_b + "\ncalls: " + source + "\n");
        // planned_calls ends with a Dispose, so there is a last call to take off. The requests go
        // without it, while played keeps it so that its call number can still be named.
        const std::vector<call> calls(played.begin(), played.end() - 1);
        job_request a = play_request(settings_a, calls, o.timeout_ms);
        job_request b = play_request(settings_b, calls, o.timeout_ms);
        a.job.timeout_ms = b.job.timeout_ms = 24 * 3600 * 1000;
        runs = run_both(a, b);
    } else {
        seed = o.seed != 0 ? o.seed : fresh_seed();
        source = counted(o.calls, "random call") + ", seed " + std::to_string(seed);
        print("A: " + o.module_a + "\nB: " + o.module_b + "\ncalls: " + source + "\n");
        runs = run_both(random_request(o, o.module_a, seed), random_request(o, o.module_b, seed));
        // The sequence does not depend on the module: the longer record holds more of it.
        played = runs.first.report.trace.size() >= runs.second.report.trace.size()
                     ? runs.first.report.trace
                     : runs.second.report.trace;
        if (!sound_trace(played)) {
            platform::write_err("simhost: a module damaged the record of its calls\n");
            return exit_status::faulted;
        }
    }
    const side& a = runs.first;
    const side& b = runs.second;
    for (const auto& [s, label] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        if (s->report.unusable) {
            platform::write_err(std::string(label) + " cannot be used: " + s->report.reason + "\n");
            return exit_status::no_module;
        }
    }

    // Describes a 1-based call number. After Load, Elapse, Elapse, call 3 is frame 2, since the
    // count includes the call itself. A number past the record becomes the end of the run.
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
        // Tags are 1-based and plan_of counts each action, so with a single scenario tag - 1 is
        // the action's index. In a random run drive is empty and no line is added.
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
        if (fault_position(a.report) != never) {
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
    // Four times the slower run's whole duration, at least 1000 ms and at most the user's limit.
    // With a limit of 10,000, 600 ms gives 2400 and 100 ms gives 1000.
    const int limit = static_cast<int>(std::clamp<int64_t>(
        4 * std::max(a.report.elapsed_ms, b.report.elapsed_ms), 1000, o.timeout_ms));
    const divergence& target = *found;
    // A candidate shows the same divergence when entry and subject match; its call number and
    // values may shift as calls are removed. used is set only when the divergence lies inside the
    // candidate and not at the Dispose added below: one found at call 12 of 40 gives 12.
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
    // Played once unshrunk first, as shrinking needs a divergence that comes back. If it does not,
    // the calls are still written, with a note that says so.
    if (!same_divergence(calls).same) {
        how = counted(recorded, "call") + " as played; played again, they did not diverge the "
                                          "same way";
    } else if (o.shrink_ms <= 0) {
        how = counted(recorded, "call") + " as played";
    } else {
        const shrunk result = shrink(std::move(calls), same_divergence, o.shrink_ms);
        calls = result.calls;
        how = with_commas(calls.size()) + " of " + counted(recorded, "call") + ", shrunk in " +
              seconds(result.elapsed_ms) + " (" + counted(result.candidates, "run") +
              (result.complete ? std::string() : "; stopped by --shrink-time") + ")";
    }

    trace_folder folder(o.trace_dir);
    std::string error;
    const std::string dir = folder.path(error);
    std::string stem = "seed-" + std::to_string(seed);
    if (drive) {
        // tests/a.scn becomes a, and the file a-diff.scn. A path without a slash works too, since
        // npos + 1 is 0, and a name without .scn is kept whole.
        stem = drive->file.substr(drive->file.find_last_of("/\\") + 1);
        stem = stem.substr(0, stem.rfind(".scn"));
    }
    const std::string file = path_in(dir, file_name_of(stem) + "-diff.scn");
    const auto q = [](const std::string& text) { return platform::shell_quoted(text); };
    std::string command =
        q(o.self) + " diff " + q(o.module_a) + " " + q(o.module_b) + " " + q(file);
    // The sizes are spelled out only when they differ from 256, so the printed command depends on
    // diff using 256 when the option is absent.
    if (o.panel_size != 256) command += " --panel-size " + std::to_string(o.panel_size);
    if (o.sound_size != 256) command += " --sound-size " + std::to_string(o.sound_size);
    const written_scenario written =
        scenario_of(calls, "simhost diff, " + source + ": " + found->text + "\nA: " + o.module_a +
                               "\nB: " + o.module_b + "\n" + how + "\nreplay: " + command);
    if (dir.empty()) {
        print("      no scenario written: " + error + "\n");
    } else if (!written.error.empty()) {
        print("      no scenario written: " + written.error + "\n");
    } else if (!platform::write_file(file, written.text, error)) {
        print("      no scenario written: " + file + ": " + error + "\n");
    } else {
        print("      the calls up to it: " + how + "\n      replay: " + command + "\n");
    }
    if (!write_error.empty()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
