#include "tools/simhost/checks/runner.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/replay/comparison.hpp"
#include "tools/simhost/text/numbers.hpp"

#include "tools/simhost/checks/runs.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <random>

namespace simhost {

std::vector<const check*> chosen_checks(const check_options& o) {
    const auto named = [](const std::vector<std::string>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<const check*> chosen;
    for (const check& c : checks()) {
        if (named(o.skip, c.name)) continue;
        if (o.only.empty() ? c.level <= o.level : named(o.only, c.name)) chosen.push_back(&c);
    }
    return chosen;
}

heap_fills twin_fills(uint64_t seed) {
    // Bytes with the high bit set, apart from the heap's own mark around its blocks.
    std::array<uint8_t, 4> chosen{};
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        uint8_t b = 0;
        do {
            b = static_cast<uint8_t>(0x81 + rng() % 0x7A); // 0x81 to 0xFA
        } while (std::find(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(i), b) !=
                 chosen.begin() + static_cast<std::ptrdiff_t>(i));
        chosen[i] = b;
    }
    return {{chosen[0], chosen[1]}, {chosen[2], chosen[3]}};
}

namespace {

// True when the value is the byte repeated over four, two or one bytes, as a read of a 32-, 16-
// or 8-bit field gives it (sign-extended or not).
bool is_fill(int32_t value, uint8_t byte) {
    const auto v = static_cast<uint32_t>(value);
    const uint32_t word = 0x01010101u * byte;
    const uint32_t half = 0x0101u * byte;
    return v == word || v == half || v == byte || v == (half | 0xFFFF0000u) ||
           v == (uint32_t{byte} | 0xFFFFFF00u);
}

} // namespace

std::string heap_fill_reading(int32_t a, int32_t b, const heap_fills& fills) {
    const auto shown = [](uint8_t byte) { return hex32(0x01010101u * byte); };
    if (is_fill(a, fills.fresh[0]) && is_fill(b, fills.fresh[1])) {
        return "the module read heap memory it allocated but never wrote: these are simhost's "
               "fills of fresh blocks (" +
               shown(fills.fresh[0]) + " in one run, " + shown(fills.fresh[1]) +
               " in the other); set every field of what it allocates";
    }
    if (is_fill(a, fills.freed[0]) && is_fill(b, fills.freed[1])) {
        return "the module read a heap block after it freed it: these are simhost's fills of "
               "freed blocks (" +
               shown(fills.freed[0]) + " in one run, " + shown(fills.freed[1]) +
               " in the other); a pointer to it was kept past its free";
    }
    return {};
}

std::string pair_finding(check::kind how, const divergence& d, const heap_fills& fills) {
    const std::string subject = d.what == entry::GetPluginVersion ? "version" : d.subject;
    const std::string call =
        "call " + with_commas(d.call) + " (" + std::string(name_of(d.what)) + ")";
    if (how == check::kind::reload) {
        std::string finding = "state survives Dispose and Load: after " +
                              std::to_string(check_runs::reload_cycles) + " Load/Dispose cycles, " +
                              call + " of the same calls ";
        if (d.has_values) {
            finding += "gives " + subject + " " + std::to_string(d.b) +
                       ", where a fresh process gives " + std::to_string(d.a);
        } else {
            finding += "differs: " + d.text;
        }
        return finding + "; if it is not meant to survive, reset it in Load or free it in Dispose";
    }
    std::string finding = "results differ between two runs of the same calls: " + call + ": ";
    if (!d.has_values) {
        return finding + d.text +
               " \u2014 a read of uninitialised memory, or state that depends on something "
               "other than the calls";
    }
    finding += subject + " " + std::to_string(d.a) + " vs " + std::to_string(d.b);
    if (const std::string heap = heap_fill_reading(d.a, d.b, fills); !heap.empty()) {
        return finding + " \u2014 " + heap;
    }
    return finding + " \u2014 a read of uninitialised memory, or state that depends on something "
                     "other than the calls";
}

std::string repeated_faults(const std::vector<check_result>& results) {
    // In the order each fault was first met; a crash's place is where in the module, any other
    // fault's the way it ended and its entry point.
    std::vector<std::pair<std::string, std::vector<const check_result*>>> groups;
    for (const check_result& r : results) {
        if (r.fault_summary.empty() || r.what == nullptr) continue;
        const std::string place =
            r.fault_site.empty() ? r.fault_summary : r.fault_summary + " at " + r.fault_site;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == place; });
        if (group == groups.end()) group = groups.insert(groups.end(), {place, {}});
        group->second.push_back(&r);
    }
    std::string out;
    for (const auto& [place, checks] : groups) {
        if (checks.size() < 2) continue;
        out += "the same fault ended " + std::to_string(checks.size()) + " checks: " + place + ":";
        for (std::size_t i = 0; i < checks.size(); ++i)
            out += (i == 0 ? " " : ", ") + std::string(checks[i]->what->name);
        out += "\n";
    }
    return out;
}

check_result skipped_check(const check& c) {
    check_result r;
    r.what = &c;
    r.outcome = channel::outcome::skip;
    r.reason = "the module cannot be used";
    return r;
}

namespace {

// The command that runs a seeded check again with the same sequence, for this shell.
std::string reproduce_command(const check& c, const check_options& o, uint64_t seed) {
    const auto q = [](const std::string& s) { return os::shell_quoted(s); };
    return q(o.self) + " check --plugin " + q(o.plugin) + " --only " + std::string(c.name) +
           " --seed " + std::to_string(seed) + " --random-calls " + std::to_string(o.random_calls) +
           " --panel-size " + std::to_string(o.panel_size) + " --sound-size " +
           std::to_string(o.sound_size) + rerun_options(o.limits, o.tool);
}

// The trace holds the longest check's calls (a random sequence, or some 300,000 frames and
// events), so that a failure anywhere in it can be written as a scenario.
uint32_t trace_capacity(const check_options& o) {
    if (o.trace_calls != 0) return o.trace_calls;
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(o.random_calls + 1000, 400000, uint64_t{1} << 22));
}

job_request request_for(const check& c, const check_options& o, uint64_t seed) {
    job_request request = check_job(o.self, o.plugin, o.panel_size, o.sound_size, c.name);
    request.job.seed = seed;
    request.job.random_calls = o.random_calls;
    request.job.level = o.level;
    request.limits = o.limits;
    request.tool = o.tool;
    request.run_name = c.name;
    request.job.frame_limit_ms = o.frame_limit_ms;
    request.job.freeze_limit_ms = o.freeze_limit_ms;
    // Each check's call times go into its report.
    request.job.time_calls = 1;
    request.trace_capacity = trace_capacity(o);
    return request;
}

// The second run of a reload check, as if its cycles had not been played: their results dropped,
// the calls after them numbered from 1.
void drop_prefix(side& s, uint32_t prefix) {
    std::erase_if(s.results, [&](const call_results& r) { return r.header.call <= prefix; });
    for (call_results& r : s.results)
        r.header.call -= prefix;
    if (s.report.fault.call > prefix) s.report.fault.call -= prefix;
}

// Runs a twin or reload check: the same job twice at once, then compares their results. A twin's
// children fill their stack and their heap's blocks with different bytes; a reload's second
// child plays Load/Dispose cycles first.
job_report run_pair(const check& c, const check_options& o, uint64_t seed) {
    const heap_fills fills = twin_fills(seed);
    job_request requests[2];
    for (std::size_t k = 0; k < 2; ++k) {
        requests[k] = request_for(c, o, seed);
        requests[k].job.pair_side = static_cast<uint32_t>(k);
        requests[k].pid_offset = static_cast<int>(k);
        if (c.how != check::kind::twin) continue;
        requests[k].job.heap_fill = fills.fresh[k];
        requests[k].job.heap_freed_fill = fills.freed[k];
        requests[k].job.stack_fill = fills.fresh[k];
    }
    auto [first, second] = run_both(requests[0], requests[1]);
    for (side* s : {&first, &second}) {
        if (s->report.outcome != channel::outcome::pass) return std::move(s->report);
    }
    if (c.how == check::kind::reload) drop_prefix(second, check_runs::reload_prefix_calls());
    job_report report = std::move(first.report);
    report.elapsed_ms = std::max(report.elapsed_ms, second.report.elapsed_ms);
    // Both ran to their end, so the calls played matter to nothing but a fault's position.
    const std::optional<divergence> d =
        first_divergence(first, second, {}, o.panel_size, o.sound_size);
    if (!d) {
        report.reason = with_commas(first.results.size()) + " results alike";
        return report;
    }
    // State a module keeps across Dispose and Load may be meant (a mode, the handles it was
    // told); what cannot be meant (a fault, a leak, a heap that grows with the cycles) ended the
    // run above, or is the memory check's.
    report.outcome = c.how == check::kind::reload ? channel::outcome::warn : channel::outcome::fail;
    report.reason = pair_finding(c.how, *d, fills);
    return report;
}

// A check whose child sealed its slow calls (frame-time): a fresh child plays the same calls and
// gives the verdict on the calls slow in both, and another the verdict on those slow in all three,
// until a run finds slow exactly what the run before it did, or none is left, or
// most_frame_time_runs have run. A fault of a later run is its own finding.
job_report confirmed(const check& c, const check_options& o, uint64_t seed, job_report report) {
    const auto slow_verdict = [](const job_report& r) {
        return !r.faulted && r.slow.frames > 0 && r.slow.count > 0 && r.slow.settled == 0 &&
               r.slow.runs < check_runs::most_frame_time_runs &&
               (r.outcome == channel::outcome::warn || r.outcome == channel::outcome::fail);
    };
    while (slow_verdict(report)) {
        job_request request = request_for(c, o, seed);
        request.job.confirm = report.slow;
        job_report next = run_job(request);
        next.elapsed_ms += report.elapsed_ms;
        report = std::move(next);
    }
    return report;
}

} // namespace

check_result run_check(const check& c, const check_options& o, uint64_t seed,
                       trace_folder& traces) {
    job_report report = c.how == check::kind::twin || c.how == check::kind::reload
                            ? run_pair(c, o, seed)
                            : confirmed(c, o, seed, run_job(request_for(c, o, seed)));
    note_hang(o.limits, report.fault);
    const saved_replay saved = save_replay(
        report, std::string(c.name),
        "check " + std::string(c.name) +
            (c.how == check::kind::seeded ? ", seed " + std::to_string(seed) : "") + ": " +
            report.reason,
        {o.plugin, o.self, o.panel_size, o.sound_size, o.shrink_ms, o.limits.memory_mb, o.tool},
        traces);
    check_result r;
    r.what = &c;
    r.outcome = report.outcome;
    r.reason = std::move(report.reason);
    r.unusable = report.unusable;
    r.faulted = report.faulted;
    r.simhost_failed = report.simhost_failed;
    r.elapsed_ms = report.elapsed_ms;
    r.output = std::move(report.output);
    r.times = report.times;
    r.replay_file = saved.file;
    r.replay = saved.command;
    r.replay_note = saved.note;
    if (report.fault.what != fault_description::kind::none) {
        r.fault_summary = report.fault.summary();
        r.fault_site = report.site;
    }
    if (c.how == check::kind::seeded || c.how == check::kind::twin ||
        c.how == check::kind::reload) {
        r.seed = seed;
        if (r.outcome != channel::outcome::pass) r.reproduce = reproduce_command(c, o, seed);
    }
    return r;
}

job_request random_check_job(const std::string& self, const std::string& module, int32_t panel_size,
                             int32_t sound_size, uint64_t seed, uint64_t calls) {
    job_request request = check_job(self, module, panel_size, sound_size, "random");
    request.job.seed = seed;
    request.job.random_calls = calls;
    request.job.level = 2;
    request.trace_capacity =
        static_cast<uint32_t>(std::min<uint64_t>(calls + 1000, uint64_t{1} << 22));
    return request;
}

} // namespace simhost
