/*
 * Tells check results as lines for a person. text_line and text_totals take a palette, so the same
 * code serves a terminal and a file; text_report joins them for a whole run and leaves the palette
 * at its plain default, which keeps colour codes out of the file.
 */
#include "tools/simhost/report/text/check_text.hpp"

#include "tools/simhost/report/outcomes.hpp"
#include "tools/simhost/text/numbers.hpp"

namespace simhost {

namespace {

// 999 stays "999 ms"; from 1000 on, in_seconds words it.
std::string duration(int64_t ms) {
    return ms < 1000 ? std::to_string(ms) + " ms" : in_seconds(ms);
}

} // namespace

std::string text_line(const check_result& r, const palette& colors) {
    const outcome_words& words = words_of(r.outcome);
    std::string line = colors.paint(words.label, words.tone) + "  " + std::string(r.what->name);
    if (!r.reason.empty()) line += ": " + r.reason;
    line += colors.paint(" [" + duration(r.elapsed_ms) + "]", palette::tone::note) + "\n";
    if (!r.reproduce.empty()) {
        line += "      seed " + std::to_string(r.seed) + "; reproduce: " + r.reproduce + "\n";
    }
    if (!r.replay_note.empty()) line += "      " + r.replay_note + "\n";
    if (!r.replay.empty()) line += "      replay: " + r.replay + "\n";
    if (!r.output.empty() && r.outcome != channel::outcome::pass) {
        line += "      the module's output (" + counted(r.output.total(), "byte") + "):\n" +
                r.output.marked("      module| ", 20);
    }
    return line;
}

std::string text_totals(const check_totals& t, const palette& colors) {
    // The counted word comes from the outcome table, so the totals use the same words as other
    // readers of that table.
    const auto told = [](std::size_t n, channel::outcome o) {
        return std::to_string(n) + " " + std::string(words_of(o).counted);
    };
    std::string totals = told(t.passed, channel::outcome::pass) + ", ";
    // Warnings are named only when there are some; the other three counts are shown even at 0.
    if (t.warned > 0) {
        totals += colors.paint(told(t.warned, channel::outcome::warn), palette::tone::warn) + ", ";
    }
    const std::string failures = told(t.failed, channel::outcome::fail);
    totals += (t.failed > 0 ? colors.paint(failures, palette::tone::fail) : failures) + ", ";
    return totals + told(t.skipped, channel::outcome::skip) + "\n";
}

std::string text_report(const check_run& run) {
    std::string report;
    for (const check_result& r : run.results)
        report += text_line(r);
    // The notes on the run as a whole stand between the lines and the totals, so the totals end
    // the report.
    return report + repeated_faults(run.results) +
           not_carried_out(run.results, run.options->allow_incomplete) + text_totals(run.totals);
}

} // namespace simhost
