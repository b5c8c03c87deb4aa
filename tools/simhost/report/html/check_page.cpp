/*
 * Builds the HTML page for a check run: the facts, a table of results, the call times, and
 * pictures of the failing calls. Times come from two places: figures parsed out of each finding's
 * text, which become tables and bars, and the counts in each result, which become histograms
 * summed over all checks. The pictures are made by running the module again on each saved replay
 * scenario, so building the page starts child processes and can take time. Each section is
 * returned as a string and is empty when it has nothing to show, which also drops its heading.
 */
#include "tools/simhost/report/html/check_page.hpp"

#include "tools/simhost/channel/time_figures.hpp"
#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/html/drive_plot.hpp"
#include "tools/simhost/report/html/html_page.hpp"
#include "tools/simhost/report/html/html_text.hpp"
#include "tools/simhost/report/html/svg_chart.hpp"
#include "tools/simhost/report/outcomes.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/supervise/job.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace simhost {

namespace {

// "0.4 us" and the like, as nanoseconds; the length read.
std::optional<double> time_at(std::string_view text, std::size_t& length) {
    // For "0.4 us, p99" the result is 400 and the length is 6, covering the number, the space and
    // the unit. The length is set only on success, so callers must not use it otherwise.
    double value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end == text.data()) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    // At most one space may stand between the number and its unit.
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    static constexpr std::pair<std::string_view, double> units[] = {
        {"ns", 1.0}, {"us", 1e3}, {"\u00b5s", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    for (const auto& [unit, scale] : units) {
        if (rest.substr(0, unit.size()) != unit) continue;
        // A unit must not run on into another letter, so "5 sec" is not read as 5 s. The cast
        // keeps isalpha defined for bytes above 127, such as those of the micro sign.
        const std::string_view after = rest.substr(unit.size());
        if (!after.empty() && std::isalpha(static_cast<unsigned char>(after.front())) != 0)
            continue;
        length = static_cast<std::size_t>(rest.data() + unit.size() - text.data());
        return value * scale;
    }
    return std::nullopt;
}

bool figure_word(std::string_view word) {
    if (word == "median" || word == "worst" || word == "mean" || word == "max" || word == "min")
        return true;
    // Accepts percentiles such as p50 and p99.9; a lone p is refused by the length test.
    if (word.size() < 2 || word[0] != 'p') return false;
    return std::all_of(word.begin() + 1, word.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
    });
}

call_times times_in_part(std::string_view part) {
    call_times t;
    // Takes the first name in the order of entry_names that stands as a word of its own, so a name
    // within a longer word does not count. The entry stays empty when none is found.
    for (const std::string_view name : entry_names) {
        const std::size_t at = part.find(name);
        if (at == std::string_view::npos) continue;
        const bool word_start =
            at == 0 || std::isalpha(static_cast<unsigned char>(part[at - 1])) == 0;
        const std::size_t after = at + name.size();
        const bool word_end =
            after >= part.size() || std::isalpha(static_cast<unsigned char>(part[after])) == 0;
        if (word_start && word_end) {
            t.entry = std::string(name);
            break;
        }
    }
    // Walks the words of the part, which end at a space or comma. From "median 0.4 us, p99 1.2 us
    // over 600 frames" it collects median 400 and p99 1200, both in nanoseconds, and "600 frames"
    // as the over text.
    std::size_t i = 0;
    while (i < part.size()) {
        std::size_t end = i;
        while (end < part.size() && part[end] != ' ' && part[end] != ',')
            ++end;
        const std::string_view word = part.substr(i, end - i);
        std::size_t length = 0;
        if (figure_word(word) && end < part.size()) {
            if (const auto ns = time_at(part.substr(end + 1), length)) {
                t.figures.emplace_back(std::string(word), *ns);
                // Jumps past the time just read; the comma and space that follow then give empty
                // words, which match nothing.
                i = end + 1 + length;
                continue;
            }
        }
        if (word == "over" && end < part.size()) {
            // The over text runs to the next semicolon or closing bracket, or else to the end of
            // the part. The walk still goes on through those words.
            const std::size_t stop = part.find_first_of(";)", end + 1);
            t.over = std::string(part.substr(
                end + 1, stop == std::string_view::npos ? std::string_view::npos : stop - end - 1));
        }
        i = end + 1;
    }
    return t;
}

} // namespace

std::vector<call_times> call_times_in(std::string_view finding) {
    std::vector<call_times> all;
    std::size_t start = 0;
    // The parts lie between semicolons, and one without any figure is dropped. When no semicolon
    // is left, end becomes the size and start goes one past it, which ends the loop.
    while (start <= finding.size()) {
        std::size_t end = finding.find(';', start);
        if (end == std::string_view::npos) end = finding.size();
        call_times t = times_in_part(finding.substr(start, end - start));
        if (!t.figures.empty()) all.push_back(std::move(t));
        start = end + 1;
    }
    return all;
}

namespace {

// 10 ns, 1 us, 100 ms: a mark of the scale of powers of ten.
std::string scale_text(double ns) {
    static constexpr std::pair<double, const char*> units[] = {
        {1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1.0, "ns"}};
    // The units run from largest to smallest, so the first that fits is used: 100000 gives "100
    // us". Anything below 1 ns falls through to the last line.
    for (const auto& [size, unit] : units) {
        if (ns >= size) return number_text(ns / size) + " " + unit;
    }
    return number_text(ns) + " ns";
}

std::string code(const std::string& text) {
    return "<code>" + html_text(text) + "</code>";
}

std::string results_table(const check_run& run) {
    std::string out =
        "<table>\n<caption class=\"muted\">Each check ran in a supervised child of "
        "its own.</caption>\n<thead><tr><th scope=\"col\">check</th><th "
        "scope=\"col\">level</th><th scope=\"col\">verdict</th><th "
        "scope=\"col\">finding</th><th scope=\"col\">time</th></tr></thead>\n<tbody>\n";
    for (const check_result& r : run.results) {
        const outcome_words& look = words_of(r.outcome);
        std::string finding = html_text(r.reason);
        // The seed is shown only together with a command to reproduce the check.
        if (!r.reproduce.empty()) {
            finding += "<br>seed " + std::to_string(r.seed) + "; reproduce: " + code(r.reproduce);
        }
        if (!r.replay_note.empty()) finding += "<br>" + html_text(r.replay_note);
        if (!r.replay.empty()) finding += "<br>replay: " + code(r.replay);
        // Only the amount of output is told, and only for checks that did not pass.
        if (!r.output.empty() && r.outcome != channel::outcome::pass) {
            finding += "<br><span class=\"muted\">the module wrote " +
                       html_text(counted(r.output.total(), "byte")) + " of output</span>";
        }
        out += "<tr><th scope=\"row\" class=\"name\">" + code(std::string(r.what->name)) +
               "</th><td class=\"num\">" + std::to_string(r.what->level) + "</td><td class=\"" +
               std::string(look.css) + "\"><strong>" + std::string(look.label) +
               "</strong></td><td>" + finding + "</td><td class=\"num\">" +
               html_text(r.elapsed_ms < 1000 ? std::to_string(r.elapsed_ms) + " ms"
                                             : in_seconds(r.elapsed_ms)) +
               "</td></tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

// The call times one check found, as bars on a scale of powers of ten, an entry point a row.
std::string times_chart(const std::string& id, const std::string& check,
                        const std::vector<call_times>& times) {
    // Starting at 1000 ns keeps the scale at least three decades long: 1000 * 1.01 rounds up to
    // 10000, so it runs from 10 ns to 10 us.
    double longest = 1000;
    std::size_t bars = 0;
    for (const call_times& t : times) {
        for (const auto& f : t.figures)
            longest = std::max(longest, f.second);
        bars += t.figures.size();
    }
    const double low = 10.0;
    // The factor 1.01 lifts a time that is exactly a power of ten into the next decade, so its bar
    // does not end at the right edge.
    const double high = std::pow(10.0, std::ceil(std::log10(longest * 1.01)));
    const auto x = [&](double ns) {
        // Maps the logarithm of a time onto the width left beside the 60 units kept for the
        // figures' names. Times under 10 ns are drawn as 10 ns, which avoids the logarithm of 0
        // and negative widths. With a top of 10 us, 400 ns falls at about 0.53 of the way.
        return plot_left + 60 +
               (std::log10(std::max(ns, low)) - std::log10(low)) /
                   (std::log10(high) - std::log10(low)) * (plot_width - 60);
    };
    const int row = 14;
    // 14 for each bar and 8 after each entry point, plus 40. As y starts at 10, it ends 30 above
    // the bottom, which leaves room for the axis labels drawn 14 below it.
    const int height = static_cast<int>(bars) * row + static_cast<int>(times.size()) * 8 + 40;
    std::string title = "Time of one call, " + check + " (scale of powers of ten)";
    std::string description = title + ":";
    std::string body;
    int y = 10;
    for (const call_times& t : times) {
        body += "<text x=\"" + std::to_string(plot_left - 4) + "\" y=\"" + std::to_string(y + 11) +
                "\" text-anchor=\"end\">" + html_text(t.entry) + "</text>";
        for (std::size_t k = 0; k < t.figures.size(); ++k) {
            const auto& [name, ns] = t.figures[k];
            const std::string value = in_time(static_cast<int64_t>(ns));
            // The description is filled in the same loop as the bars, so a reader who cannot see
            // the picture gets the same figures.
            description.append(" ").append(t.entry).append(" ").append(name).append(" ");
            description.append(value).append(";");
            body += "<text x=\"" + std::to_string(plot_left + 54) + "\" y=\"" +
                    std::to_string(y + 11) + "\" text-anchor=\"end\">" + html_text(name) +
                    "</text><rect class=\"k" + std::to_string(k % 6) + "\" x=\"" +
                    std::to_string(plot_left + 60) + "\" y=\"" + std::to_string(y + 2) +
                    "\" height=\"10\" width=\"" + number_text(std::round(x(ns) - plot_left - 60)) +
                    "\"/><text x=\"" + number_text(std::round(x(ns) + 4)) + "\" y=\"" +
                    std::to_string(y + 11) + "\">" + html_text(value) + "</text>";
            y += row;
        }
        y += 8;
    }
    std::string axis = "<g class=\"xaxis axis\">";
    // The slack of 1.001 keeps the last mark when repeated multiplication or pow lands slightly
    // off the exact power of ten.
    for (double v = low; v <= high * 1.001; v *= 10) {
        const std::string at = number_text(std::round(x(v)));
        axis.append("<line x1=\"").append(at).append("\" x2=\"").append(at);
        axis += "\" y1=\"6\" y2=\"" + std::to_string(y) + "\"/><text x=\"";
        axis.append(at).append("\" y=\"");
        axis += std::to_string(y + 14) + "\" text-anchor=\"middle\">" + html_text(scale_text(v)) +
                "</text>";
    }
    axis += "</g>";
    return "<figure><svg class=\"plot\" viewBox=\"0 0 980 " + std::to_string(height) +
           "\" role=\"img\" aria-labelledby=\"" + id + "-t " + id + "-d\"><title id=\"" + id +
           "-t\">" + html_text(title) + "</title><desc id=\"" + id + "-d\">" +
           html_text(description) + "</desc>" + axis + body + "</svg><figcaption>" +
           html_text(title) + "</figcaption></figure>\n";
}

// ---- the histograms of call times ----

using bins = std::array<uint64_t, channel::time_bins>;

// The time under which the share `parts` / `whole` of the calls of a histogram ended: the upper
// edge of the bin that holds it.
double quantile(const bins& b, uint64_t total, uint64_t parts, uint64_t whole) {
    // The answer is exact only to the width of a bin, hence the word "under" where it is shown.
    // The min keeps the edge of the last bin at the end of the scale.
    const std::size_t bin =
        channel::bin_holding(b.data(), channel::rank_index(total, parts, whole));
    return channel::time_bin_floor(std::min(bin + 1, b.size()));
}

std::string histogram_chart(const std::string& id, std::string_view entry, const bins& b,
                            std::size_t first, std::size_t last) {
    uint64_t total = 0;
    // Starts at 1, not 0, so that top below cannot be zero when the bar heights are divided by it.
    uint64_t most = 1;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        total += b[i];
        most = std::max(most, b[i]);
        // The bins rise with time, so the last one that is not empty holds the slowest call.
        if (b[i] > 0) worst = i;
    }
    const std::string figures = "median under " + scale_text(quantile(b, total, 50, 100)) +
                                ", p99 under " + scale_text(quantile(b, total, 99, 100)) +
                                ", p99.9 under " + scale_text(quantile(b, total, 999, 1000)) +
                                ", worst from " + scale_text(channel::time_bin_floor(worst)) +
                                " to " + scale_text(channel::time_bin_floor(worst + 1));
    const std::string title = std::string(entry) + ": " + counted(total, "call");
    const int height = 44;
    const double width = static_cast<double>(plot_width) / static_cast<double>(last - first + 1);
    const double top = std::log10(static_cast<double>(most) + 1.0);
    std::string bars;
    for (std::size_t i = first; i <= last; ++i) {
        if (b[i] == 0) continue;
        // Heights follow the logarithm of the count plus one: if the fullest bin has 999 calls, a
        // bin with 9 gets a third of the height, about 14.7 of 44. The minimum of 1 keeps a single
        // call visible beside millions.
        const double h = std::max(1.0, std::log10(static_cast<double>(b[i]) + 1.0) / top * height);
        bars +=
            "<rect class=\"k0\" x=\"" +
            number_text(std::round((plot_left + width * static_cast<double>(i - first)) * 10) /
                        10) +
            "\" y=\"" + number_text(std::round((20 + height - h) * 10) / 10) + "\" width=\"" +
            number_text(std::max(1.0, std::round(width * 9) / 10)) + "\" height=\"" +
            number_text(std::round(h * 10) / 10) + "\"><title>" +
            html_text(counted(b[i], "call") + " from " + scale_text(channel::time_bin_floor(i)) +
                      " to " + scale_text(channel::time_bin_floor(i + 1))) +
            "</title></rect>";
    }
    std::string axis = "<g class=\"xaxis axis\">";
    // A mark at each power of ten: a bin is a quarter of a power of two.
    for (double v = 1.0; v < 1e13; v *= 10) {
        // The place of the time v counted in bins from 1 ns: 1000 ns gives about 39.9. Marks
        // outside the bins shown are skipped.
        const double at = 4.0 * std::log2(v);
        if (at < static_cast<double>(first) || at > static_cast<double>(last + 1)) continue;
        const std::string x = number_text(
            std::round((plot_left + width * (at - static_cast<double>(first))) * 10) / 10);
        axis.append("<line x1=\"").append(x).append("\" x2=\"").append(x);
        axis += "\" y1=\"20\" y2=\"" + std::to_string(20 + height) + "\"/><text x=\"";
        axis.append(x).append("\" y=\"");
        axis += std::to_string(20 + height + 14) + "\" text-anchor=\"middle\">" +
                html_text(scale_text(v)) + "</text>";
    }
    axis += "</g>";
    // The axis goes before the bars because SVG paints in document order, so its lines lie beneath
    // them.
    return "<figure><svg class=\"plot\" viewBox=\"0 0 980 " + std::to_string(height + 40) +
           "\" role=\"img\" aria-labelledby=\"" + id + "-t " + id + "-d\"><title id=\"" + id +
           "-t\">" + html_text(title) + "</title><desc id=\"" + id + "-d\">" +
           html_text("How long each call took, on a scale of powers of two; the number of calls "
                     "on a scale of powers of ten. " +
                     figures) +
           "</desc><text x=\"" + std::to_string(plot_left) + "\" y=\"12\">" + html_text(title) +
           "</text>" + axis + bars + "</svg><figcaption>" + html_text(figures) +
           "</figcaption></figure>\n";
}

// Every call of every check, per entry point, by how long it took.
std::string histograms_html(const check_run& run) {
    // Counts are summed over all checks, entry point by entry point and bin by bin.
    std::array<bins, entry_count> all{};
    for (const check_result& r : run.results) {
        for (std::size_t e = 0; e < entry_count; ++e)
            for (std::size_t i = 0; i < channel::time_bins; ++i)
                all[e][i] += r.times.count[e][i];
    }
    // first starts past the end and last at 0, so first stays greater than last exactly when no
    // call was counted. One range serves all the charts, so they can be compared by eye.
    std::size_t first = channel::time_bins;
    std::size_t last = 0;
    for (const bins& b : all) {
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (b[i] == 0) continue;
            first = std::min(first, i);
            last = std::max(last, i);
        }
    }
    if (first > last) return {};
    // Whole octaves, and a little room on each side.
    first = first >= 4 ? (first - 4) / 4 * 4 : 0;
    last = std::min(channel::time_bins - 1, (last + 8) / 4 * 4 - 1);
    std::string out = "<h3>Every call of every check, by entry point</h3>\n";
    for (std::size_t e = 0; e < entry_count; ++e) {
        if (std::all_of(all[e].begin(), all[e].end(), [](uint64_t n) { return n == 0; })) continue;
        out += histogram_chart("hist" + std::to_string(e), entry_names[e], all[e], first, last);
    }
    return out;
}

std::string times_html(const check_run& run) {
    std::string out;
    int n = 0;
    for (const check_result& r : run.results) {
        const std::vector<call_times> times = call_times_in(r.reason);
        if (times.empty()) continue;
        out += "<table>\n<thead><tr><th scope=\"col\">" + code(std::string(r.what->name)) + "</th>";
        // The entry points of one finding may give different figures, so the columns are the union
        // of their names in the order first seen. A figure that an entry point lacks leaves its
        // cell blank.
        std::vector<std::string> names;
        for (const call_times& t : times) {
            for (const auto& f : t.figures) {
                if (std::find(names.begin(), names.end(), f.first) == names.end())
                    names.push_back(f.first);
            }
        }
        for (const std::string& name : names)
            out += "<th scope=\"col\" class=\"num\">" + html_text(name) + "</th>";
        out += "<th scope=\"col\">over</th></tr></thead>\n<tbody>\n";
        for (const call_times& t : times) {
            out += "<tr><th scope=\"row\">" + html_text(t.entry) + "</th>";
            for (const std::string& name : names) {
                const auto found = std::find_if(t.figures.begin(), t.figures.end(),
                                                [&](const auto& f) { return f.first == name; });
                out += "<td class=\"num\">" +
                       (found == t.figures.end()
                            ? std::string()
                            : html_text(in_time(static_cast<int64_t>(found->second)))) +
                       "</td>";
            }
            out += "<td>" + html_text(t.over) + "</td></tr>\n";
        }
        out += "</tbody>\n</table>\n" +
               times_chart("times" + std::to_string(++n), std::string(r.what->name), times);
    }
    // The histograms rest on the counts and not on the findings' text, so they can appear even
    // when no finding mentions a time.
    out += histograms_html(run);
    if (out.empty()) return {};
    return "<h2>Call times</h2>\n" + out;
}

// The limit of one call when a fault's calls are played again: the one its replay command gives
// (a hang is one within the shrinker's limit), or the check's.
int replay_limit_ms(const check_result& r, int fallback) {
    // From a replay command containing " --timeout-ms 250" the result is 250. A missing option, or
    // a value that is not a positive int, gives the fallback.
    constexpr std::string_view option = " --timeout-ms ";
    const std::size_t at = r.replay.find(option);
    if (at == std::string::npos) return fallback;
    int limit = 0;
    const char* first = r.replay.data() + at + option.size();
    const auto [end, problem] = std::from_chars(first, r.replay.data() + r.replay.size(), limit);
    return problem == std::errc() && end != first && limit > 0 ? limit : fallback;
}

std::string no_picture(const check_result& r, const std::string& why) {
    // A scenario that cannot be read or parsed costs only its own picture: this paragraph takes
    // its place and the rest of the page is still built.
    return "<p class=\"finding\">" + html_text(r.replay_file) + ": no picture: " + html_text(why) +
           "</p>\n";
}

// A check's failing calls played again, as `drive` plays them, as a section of charts; the
// `number`-th such picture on the page, whose ids are its own.
std::string picture_of(const check_result& r, const check_options& o, std::size_t number) {
    std::string text;
    std::string error;
    if (!os::read_file(r.replay_file, text, error)) return no_picture(r, error);
    parse_result parsed = parse_scenario(text, r.replay_file);
    if (!parsed.parsed) return no_picture(r, parsed.error);
    const std::vector<scenario> scenarios{std::move(*parsed.parsed)};
    // A shrunk scenario is short: its calls are held at once.
    const plan p(scenarios);
    const std::vector<call> calls = planned_calls(scenarios);
    plot_source source;
    source.call_at = [&calls](uint32_t n) {
        // Calls are numbered from 1 here; 0 or a number past the end gives a null pointer.
        return n > 0 && n <= calls.size() ? &calls[n - 1] : nullptr;
    };
    source.place = [&p](int32_t tag) { return p.place(tag); };
    // The prefix, such as "f1s", keeps the ids of one picture apart from those of the next on the
    // same page.
    drive_plot plot(source, {""}, "f" + std::to_string(number) + "s");
    drive_plot* into = &plot;
    plot.section("the failing calls of " + std::string(r.what->name) + ": " + r.replay_file);
    job_request request = play_job(o.self, o.plugin, o.panel_size, o.sound_size);
    request.limits = o.limits;
    // Must come after the line that copies all the limits, which would otherwise overwrite the
    // replay's own.
    request.limits.call_ms = replay_limit_ms(r, o.limits.call_ms);
    request.job.stream_results = 1;
    request.input = calls;
    request.place = source.place;
    // The callbacks refer to the locals calls, p and plot, so these have to live until run_job has
    // returned.
    request.on_result = [into](const channel::result_header& h, const channel::element_change* c) {
        into->result(0, h, c);
    };
    // The run is an argument of ended, so it finishes before ended is entered. When ended returns
    // false, the picture says that the fault did not come back.
    if (!plot.ended(0, run_job(request)))
        plot.finding(0, "played again, the calls did not fault", "no fault", nullptr);
    return plot.html();
}

std::string failures_html(const check_run& run) {
    std::string out;
    std::size_t pictures = 0;
    for (const check_result& r : run.results) {
        // Only a check with a replay file gets a picture, and these are numbered from 1.
        if (r.replay_file.empty()) continue;
        out += picture_of(r, *run.options, ++pictures);
    }
    if (out.empty()) return {};
    return "<h2>The failing calls, played again</h2>\n<p>Each fault's calls, shrunk and written "
           "as a scenario, played again in a supervised child as <code>simhost drive</code> "
           "plays them.</p>\n" +
           out;
}

} // namespace

std::string html_check_report(const check_run& run) {
    // The run must carry its options, as the pointer is followed here without a test.
    const check_options& o = *run.options;
    const check_totals& t = run.totals;
    std::string totals = std::to_string(t.passed) + " passed, " + std::to_string(t.warned) +
                         " warned, " + std::to_string(t.failed) + " failed, " +
                         std::to_string(t.skipped) + " skipped";
    std::string body = "<header>\n<h1>simhost check</h1>\n<table class=\"facts\">\n";
    std::vector<std::pair<const char*, std::string>> facts = {
        {"module", o.plugin},
        {"simhost", SIMHOST_VERSION},
        {"level", std::to_string(o.level)},
        {"checks", totals},
    };
    // "not carried out: soak (...)\n", as the text's summary says it.
    constexpr std::string_view not_done = "not carried out: ";
    if (std::string line = not_carried_out(run.results, o.allow_incomplete); !line.empty()) {
        line.pop_back();
        // The heading cell already says "not carried out", so the same words are cut from the line
        // by length. The constant has to match the start of what not_carried_out returns.
        facts.emplace_back("not carried out", line.substr(not_done.size()));
    }
    facts.emplace_back("exit status", std::to_string(run.status));
    // The values are escaped because they include free text such as the module's path; the names
    // are literals from the list above.
    for (const auto& [name, text] : facts) {
        body += "<tr><th scope=\"row\">" + std::string(name) + "</th><td class=\"mono\">" +
                html_text(text) + "</td></tr>\n";
    }
    body += "</table>\n</header>\n<h2>Checks</h2>\n" + results_table(run) + times_html(run) +
            failures_html(run);
    return html_page("simhost check: " + o.plugin, body);
}

} // namespace simhost
