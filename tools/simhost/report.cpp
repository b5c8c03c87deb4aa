/*
 * Turns the outcome of checks into the text a person reads and the number a process exits with.
 * Each result is handled alone: text_line builds its whole block, taking the word from label and
 * the time from duration, while status picks its exit code. Only check_totals carries state from
 * one result to the next, added to by count and rendered by text_totals.
 */
#include "tools/simhost/report.hpp"

#include "tools/simhost/message.hpp"

#include <cstdio>

namespace simhost {

namespace {

const char* label(channel::outcome o) {
    switch (o) {
    case channel::outcome::pass:
        return "PASS";
    case channel::outcome::warn:
        return "WARN";
    case channel::outcome::fail:
    case channel::outcome::fault:
        return "FAIL";
    case channel::outcome::skip:
        return "SKIP";
    }
    return "FAIL";
}

// The unit changes at one second: 999 gives "999 ms", 1000 gives "1.0 s" and 1530 gives "1.5 s".
std::string duration(int64_t ms) {
    if (ms < 1000) return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

} // namespace

// The order ranks the findings: a fault wins over an unusable module, and that over a plain
// failure. A warning or a skip with neither flag set ends as ok.
int check_result::status() const noexcept {
    if (faulted || outcome == channel::outcome::fault) return exit_status::faulted;
    if (unusable) return exit_status::no_module;
    if (outcome == channel::outcome::fail) return exit_status::failed;
    return exit_status::ok;
}

void check_totals::count(const check_result& r) noexcept {
    switch (r.outcome) {
    case channel::outcome::pass:
        ++passed;
        break;
    case channel::outcome::warn:
        ++warned;
        break;
    case channel::outcome::fail:
    case channel::outcome::fault:
        ++failed;
        break;
    case channel::outcome::skip:
        ++skipped;
        break;
    }
}

// `what` must point to a check, since its name is read without a test.
std::string text_line(const check_result& r) {
    std::string line = std::string(label(r.outcome)) + "  " + std::string(r.what->name);
    if (!r.reason.empty()) line += ": " + r.reason;
    line += " [" + duration(r.elapsed_ms) + "]\n";
    if (!r.reproduce.empty()) {
        line += "      seed " + std::to_string(r.seed) + "; reproduce: " + r.reproduce + "\n";
    }
    if (!r.replay_note.empty()) line += "      " + r.replay_note + "\n";
    if (!r.replay.empty()) line += "      replay: " + r.replay + "\n";
    if (!r.output.empty() && r.outcome != channel::outcome::pass) {
        line += "      the module's output (" + counted(r.output.total(), "byte") + "):\n" +
                r.output.marked("      module| ");
    }
    return line;
}

std::string text_totals(const check_totals& t) {
    std::string totals = std::to_string(t.passed) + " passed, ";
    if (t.warned > 0) totals += std::to_string(t.warned) + " warned, ";
    return totals + std::to_string(t.failed) + " failed, " + std::to_string(t.skipped) +
           " skipped\n";
}

} // namespace simhost
