#include "tools/simhost/checks/runner.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/replay/comparison.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <optional>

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
           std::to_string(o.sound_size) + limit_options(o.limits);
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
    // Each check's call times go into its report.
    request.job.time_calls = 1;
    request.trace_capacity = trace_capacity(o);
    return request;
}

// Runs a twin check: the same job twice at once, in children whose stack and fresh heap blocks
// are filled with different bytes, then compares their results.
job_report run_twin(const check& c, const check_options& o, uint64_t seed) {
    job_request requests[2];
    const unsigned char fills[2] = {0x55, 0xAA};
    for (std::size_t k = 0; k < 2; ++k) {
        requests[k] = request_for(c, o, seed);
        requests[k].job.heap_fill = fills[k];
        requests[k].job.stack_fill = fills[k];
        requests[k].environment = {"MALLOC_PERTURB_=" + std::to_string(fills[k])};
        requests[k].pid_offset = static_cast<int>(k);
    }
    auto [first, second] = run_both(requests[0], requests[1]);
    for (side* s : {&first, &second}) {
        if (s->report.outcome != channel::outcome::pass) return std::move(s->report);
    }
    job_report report = std::move(first.report);
    report.elapsed_ms = std::max(report.elapsed_ms, second.report.elapsed_ms);
    // Both ran to their end, so the calls played matter to nothing but a fault's position.
    const std::optional<divergence> d =
        first_divergence(first, second, {}, o.panel_size, o.sound_size);
    if (!d) {
        report.reason = with_commas(first.results.size()) + " results alike";
        return report;
    }
    const std::string subject = d->what == entry::GetPluginVersion ? "version" : d->subject;
    std::string finding = "results differ between two runs of the same calls: call ";
    finding.append(with_commas(d->call)).append(" (").append(name_of(d->what)).append("): ");
    if (d->has_values) {
        finding.append(subject).append(" ").append(std::to_string(d->a)).append(" vs ");
        finding.append(std::to_string(d->b));
    } else {
        finding.append(d->text);
    }
    finding += " \u2014 a read of uninitialised memory, or state that depends on something other "
               "than the calls";
    report.outcome = channel::outcome::fail;
    report.reason = std::move(finding);
    return report;
}

} // namespace

check_result run_check(const check& c, const check_options& o, uint64_t seed,
                       trace_folder& traces) {
    job_report report =
        c.how == check::kind::twin ? run_twin(c, o, seed) : run_job(request_for(c, o, seed));
    const saved_replay saved = save_replay(
        report, std::string(c.name),
        "check " + std::string(c.name) +
            (c.how == check::kind::seeded ? ", seed " + std::to_string(seed) : "") + ": " +
            report.reason,
        {o.plugin, o.self, o.panel_size, o.sound_size, o.shrink_ms, o.limits.memory_mb}, traces);
    check_result r;
    r.what = &c;
    r.outcome = report.outcome;
    r.reason = std::move(report.reason);
    r.unusable = report.unusable;
    r.faulted = report.faulted;
    r.elapsed_ms = report.elapsed_ms;
    r.output = std::move(report.output);
    r.times = report.times;
    r.replay_file = saved.file;
    r.replay = saved.command;
    r.replay_note = saved.note;
    if (c.how == check::kind::seeded || c.how == check::kind::twin) {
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
