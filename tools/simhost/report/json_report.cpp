/*
 * Turns a finished run of checks, or a finished drive, into one JSON document returned as a
 * string. Each json_report overload walks its record, builds an ordered tree and hands it to
 * text_of, which does the indenting, the repair of bad bytes and the closing newline for both. A
 * run brings its totals already counted, while a drive's totals are counted here as its
 * expectations are walked. Nothing is kept between calls.
 */
#include "tools/simhost/report/json_report.hpp"

#include <nlohmann/json.hpp>

namespace simhost {

namespace {

// Members in the order they are written, for a reader's sake.
using json = nlohmann::ordered_json;

// The four outcomes a report names; a fault is a failure that says so in "faulted".
const char* outcome_name(channel::outcome o) {
    switch (o) {
    case channel::outcome::pass:
        return "pass";
    case channel::outcome::warn:
        return "warn";
    case channel::outcome::skip:
        return "skip";
    case channel::outcome::fail:
    case channel::outcome::fault:
        break;
    }
    // Reached by fail, by fault and by a value outside the enumeration, so an unknown outcome is
    // never written as a pass.
    return "fail";
}

// 64-bit seeds as decimal strings: a JSON number that large loses digits in many readers.
json seed_of(const check_result& r) {
    if (r.seed == 0) return nullptr; // a check that draws no random numbers
    return std::to_string(r.seed);
}

// Text from a module may hold any bytes; what is not UTF-8 becomes U+FFFD.
std::string text_of(const json& document) {
    // The replace handler matters: dump's default is strict and throws on the first byte that is
    // not UTF-8, which would lose the whole report.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

const char* result_name(drive_record::finding r) {
    switch (r) {
    case drive_record::finding::held:
        return "held";
    case drive_record::finding::failed:
        return "failed";
    case drive_record::finding::not_reached:
        break;
    }
    return "not reached";
}

} // namespace

std::string json_report(const check_run& run) {
    const check_options& o = *run.options;
    // An explicit array, so that a run with no results is written as [] and not as null.
    json checks = json::array();
    for (const check_result& r : run.results) {
        // "faulted" is true from either the flag or the outcome, so a result whose outcome is a
        // plain fail can still say it faulted. The module's output is left empty for a pass.
        checks.push_back({
            {"name", r.what->name},
            {"level", r.what->level},
            {"outcome", outcome_name(r.outcome)},
            {"faulted", r.faulted || r.outcome == channel::outcome::fault},
            {"unusable", r.unusable},
            {"duration_ms", r.elapsed_ms},
            {"reason", r.reason},
            {"seed", seed_of(r)},
            {"reproduce", r.reproduce},
            {"replay", r.replay},
            {"replay_file", r.replay_file},
            {"module_output", r.outcome == channel::outcome::pass ? "" : r.output.text()},
        });
    }
    // Lists of name and value pairs become objects, which is why a nested object needs double
    // braces. Two options are not written as they stand: a seed of 0 becomes null, and a memory
    // limit of 0 becomes the number default_memory_mb() gives.
    const json report = {
        {"simhost", {{"version", SIMHOST_VERSION}}},
        {"module", o.plugin},
        {"options",
         {{"level", o.level},
          {"only", o.only},
          {"skip", o.skip},
          {"seed", o.seed == 0 ? json(nullptr) : json(std::to_string(o.seed))},
          {"random_calls", o.random_calls},
          {"timeout_ms", o.limits.call_ms},
          {"total_timeout_ms", o.limits.total_ms},
          {"memory_limit_mb", o.limits.memory_mb != 0 ? o.limits.memory_mb : default_memory_mb()},
          {"panel_size", o.panel_size},
          {"sound_size", o.sound_size},
          {"jobs", o.jobs},
          {"warnings_as_errors", o.warnings_as_errors}}},
        {"checks", checks},
        {"totals",
         {{"passed", run.totals.passed},
          {"warned", run.totals.warned},
          {"failed", run.totals.failed},
          {"skipped", run.totals.skipped}}},
        {"exit_status", run.status},
    };
    return text_of(report);
}

std::string json_report(const drive_record& drive) {
    json scenarios = json::array();
    std::size_t total = 0;
    std::size_t failed = 0;
    std::size_t not_reached = 0;
    for (const drive_record::scenario_record& s : drive.scenarios) {
        json expectations = json::array();
        for (const drive_record::expectation& e : s.expectations) {
            ++total;
            if (e.result == drive_record::finding::failed) ++failed;
            if (e.result == drive_record::finding::not_reached) ++not_reached;
            // "got" is null for an expectation the drive never reached, so that a reader can't
            // take the field's leftover value for something found.
            expectations.push_back(
                {{"line", e.line},
                 {"text", e.text},
                 {"wanted", e.wanted},
                 {"result", result_name(e.result)},
                 {"got",
                  e.result == drive_record::finding::not_reached ? json(nullptr) : json(e.got)}});
        }
        scenarios.push_back(
            {{"file", s.file}, {"frames", s.frames}, {"expectations", expectations}});
    }
    // "held" is what remains after the other two counts: 5 expectations with 1 failed and 2 not
    // reached give 2.
    return text_of({
        {"simhost", {{"version", SIMHOST_VERSION}}},
        {"module", drive.module},
        {"scenarios", scenarios},
        {"totals",
         {{"expectations", total},
          {"held", total - failed - not_reached},
          {"failed", failed},
          {"not_reached", not_reached}}},
        {"faulted", drive.faulted},
        {"fault", drive.fault},
        {"exit_status", drive.exit_status},
    });
}

} // namespace simhost
