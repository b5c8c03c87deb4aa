/*
 * Builds JSON documents and turns them into text that replaces bytes which are not UTF-8 instead
 * of throwing. The check list and the check report are built whole. A drive is split: the
 * constructor writes the document around a placeholder and cuts it there into head and tail, and
 * each frame is then formatted alone. The text is valid when the head, the frames in the order
 * they were formatted, and the tail are written one after another.
 */
#include "tools/simhost/report/json/json_report.hpp"

#include "tools/simhost/report/outcomes.hpp"

#include <nlohmann/json.hpp>

namespace simhost {

namespace {

// Members in the order they are written, for a reader's sake.
using json = nlohmann::ordered_json;

// 64-bit seeds as decimal strings: a JSON number that large loses digits in many readers.
json seed_of(const check_result& r) {
    if (r.seed == 0) return nullptr; // a check that draws no random numbers
    return std::to_string(r.seed);
}

// Text from a module may hold any bytes; what is not UTF-8 becomes U+FFFD.
std::string text_of(const json& document) {
    // With the default strict handler dump() throws on malformed UTF-8, and the whole report would
    // be lost; `false` leaves non-ASCII characters unescaped.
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

std::string json_check_list() {
    json list = json::array();
    for (const check& c : checks())
        list.push_back({{"name", c.name}, {"level", c.level}, {"description", c.description}});
    return text_of({{"simhost", {{"version", SIMHOST_VERSION}}}, {"checks", list}});
}

std::string json_report(const check_run& run) {
    // Both `run.options` and each result's `what` are read without a check, so they must not be
    // null.
    const check_options& o = *run.options;
    json checks = json::array();
    for (const check_result& r : run.results) {
        // A braced list becomes an object just when every element is a pair that starts with a
        // string, so an entry of another shape would turn the result into an array. Output is left
        // empty for a passed check.
        checks.push_back({
            {"name", r.what->name},
            {"level", r.what->level},
            {"outcome", words_of(r.outcome).json}, // a fault says so in "faulted"
            {"faulted", r.faulted || r.outcome == channel::outcome::fault},
            {"unusable", r.unusable},
            {"simhost_failed", r.simhost_failed},
            {"duration_ms", r.elapsed_ms},
            {"reason", r.reason},
            {"seed", seed_of(r)},
            {"reproduce", r.reproduce},
            {"replay", r.replay},
            {"replay_file", r.replay_file},
            {"module_output", r.outcome == channel::outcome::pass ? "" : r.output.text()},
        });
    }
    // A seed of 0 is written as null, and a memory limit of 0 is replaced by what
    // default_memory_mb() returns.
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
          {"warnings_as_errors", o.warnings_as_errors},
          {"allow_incomplete", o.allow_incomplete}}},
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

namespace {

// Where the frames go in the drive's document, which is written around them.
constexpr std::string_view frames_mark = "\u0001frames\u0001";

json optional_number(const std::optional<int32_t>& value) {
    return value ? json(*value) : json(nullptr);
}

} // namespace

drive_json::drive_json(const drive_record& drive, std::vector<column> columns)
    : columns_(std::move(columns)) {
    json scenarios = json::array();
    std::size_t total = 0;
    std::size_t failed = 0;
    std::size_t not_reached = 0;
    for (const drive_record::scenario_record& s : drive.scenarios) {
        json expectations = json::array();
        for (const drive_record::expectation& e : s.expectations) {
            // Held is not counted but derived below: 10 expectations with 2 failed and 3 not
            // reached leave 5.
            ++total;
            if (e.result == drive_record::finding::failed) ++failed;
            if (e.result == drive_record::finding::not_reached) ++not_reached;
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
    // Taken from columns_, as the parameter has been moved from; frame() calls column_title the
    // same way, so its element keys match these names.
    json names = json::array();
    for (const column& c : columns_)
        names.push_back(column_title(c, true));
    const std::string document = text_of({
        {"simhost", {{"version", SIMHOST_VERSION}}},
        {"module", drive.module},
        {"columns", names},
        {"frames", std::string(frames_mark)},
        {"scenarios", scenarios},
        {"totals",
         {{"expectations", total},
          {"held", total - failed - not_reached},
          {"failed", failed},
          {"not_reached", not_reached}}},
        {"faulted", drive.faulted && !drive.simhost_failed},
        {"simhost_failed", drive.simhost_failed},
        {"fault", drive.fault},
        {"exit_status", drive.exit_status},
    });
    const std::string marked = json(std::string(frames_mark)).dump();
    const std::size_t at = document.find(marked);
    // The quoted mark is dropped and brackets take its place. With no frames the result is an
    // opening bracket, a line break and a closing one, still a valid empty array.
    head_ = document.substr(0, at) + "[";
    tail_ = "\n  ]" + document.substr(at + marked.size());
}

std::string drive_json::frame(const std::string& file, const frame_view& v) {
    const told_handles& d = v.row->driver;
    json elements = json::object();
    for (const column& c : columns_) {
        if (c.from == column::source::state) {
            elements[column_title(c, true)] = value_of(v.row->state, field_of(c.field));
            continue;
        }
        // `c.index` is not checked against the array, so it must be within it; the panel or sound
        // pointer is followed just when a column asks for it.
        const std::vector<int32_t>& array = c.from == column::source::panel ? *v.panel : *v.sound;
        elements[column_title(c, true)] = array[static_cast<std::size_t>(c.index)];
    }
    const json frame = {
        {"scenario", file},
        {"time_ms", v.row->state.time},
        {"speed", v.row->state.speed},
        {"driver",
         {{"power", optional_number(d.power)},
          {"brake", optional_number(d.brake)},
          {"reverser", optional_number(d.reverser)}}},
        {"returned",
         {{"power", v.out.power},
          {"brake", v.out.brake},
          {"reverser", v.out.reverser},
          {"const_speed", v.out.const_speed}}},
        {"elements", elements},
        {"events", v.row->events},
        {"failed", v.failures},
    };
    // The separator comes before the frame, so no comma follows the last one; `first_` makes the
    // order of calls matter, and -1 keeps each frame on one line.
    std::string out = (first_ ? "\n    " : ",\n    ") +
                      frame.dump(-1, ' ', false, json::error_handler_t::replace);
    first_ = false;
    return out;
}

} // namespace simhost
