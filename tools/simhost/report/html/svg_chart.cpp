/*
 * Turns decimated tracks into SVG figures in two coordinate systems: curves and marks are placed
 * in a nested plot area that starts at 0, while grid, ticks and names are placed in the outer
 * drawing and add the margins themselves. A chart first merges the ranges of its series into one y
 * axis, then draws each series against it as path text, and joins the pieces in painting order.
 * Marker lanes share the same time mapping but stack in rows of fixed height. Tracks are held by
 * pointer, so html() reads whatever they hold when it runs.
 */
#include "tools/simhost/report/html/svg_chart.hpp"

#include "tools/simhost/report/html/html_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace simhost {

namespace {

constexpr int svg_width = plot_left + plot_width + 16;
constexpr int top_margin = 18;
constexpr int lane_height = 18;

// A coordinate with one decimal, without a trailing ".0".
void put(std::string& out, double v) {
    char text[32];
    // Rounds before choosing the format, so that 2.96 becomes 3 and is written as "3", where
    // formatting first would give "3.0".
    const double rounded = std::round(v * 10.0) / 10.0;
    const int n = rounded == std::floor(rounded)
                      ? std::snprintf(text, sizeof text, "%.0f", rounded)
                      : std::snprintf(text, sizeof text, "%.1f", rounded);
    out.append(text, static_cast<std::size_t>(std::max(n, 0)));
}

std::string coordinate(double v) {
    std::string out;
    put(out, v);
    return out;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double nice_step(double span, int parts) {
    // `span` must be above zero, or the logarithm has no finite result. For 100 in 4 parts raw is
    // 25, power 10 and m 2.5, so the step is 20 and the span gets five parts.
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    return (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0) * power;
}

// The y axis: a range with room around what is drawn, and where a value goes.
struct y_axis {
    double low = 0;
    double high = 1;
    double step = 1;
    int height = 100;

    // SVG's y grows downwards, so `low` lands at `height` and `high` at 0; axis_over keeps the two
    // apart, which the division needs.
    double y(double v) const { return height - (v - low) / (high - low) * height; }
};

y_axis axis_over(std::optional<std::pair<double, double>> range, bool integers, int height) {
    auto [low, high] = range.value_or(std::pair{0.0, 1.0});
    // A flat range would give no step, so it is padded. Reals all at 50 get a pad of 5: 45 to 55,
    // a step of 2, and an axis from 44 to 56. Integers all at 3 become 2 to 4 with a step of 1.
    if (high - low < (integers ? 1.0 : 1e-9 * std::max(1.0, std::abs(high)))) {
        const double pad = integers ? 1.0 : std::max(1.0, std::abs(high) * 0.1);
        low -= pad;
        high += pad;
    }
    y_axis a;
    a.height = height;
    a.step = nice_step(high - low, 4);
    // Whole values get no lines between them: for 0 to 1 nice_step gives 0.2, which is raised to
    // 1.
    if (integers) a.step = std::max(1.0, std::round(a.step));
    a.low = std::floor(low / a.step) * a.step;
    a.high = std::ceil(high / a.step) * a.step;
    if (a.high <= a.low) a.high = a.low + a.step;
    return a;
}

// Maps a time within the span to 0..plot_width inside the plot area. `span.to` must lie after
// `span.from`, or x() divides by zero; both chart constructors see to that.
struct x_axis {
    time_span span;
    double x(int64_t t) const {
        return static_cast<double>(t - span.from) / static_cast<double>(span.to - span.from) *
               plot_width;
    }
};

// A real track as a path: per bucket its first, lowest, highest and last value in time order;
// a bucket of values that are not finite breaks the line.
std::string real_path(const real_track& track, const x_axis& xs, const y_axis& ys) {
    std::string d;
    bool open = false;
    for (const real_bucket& b : track.buckets()) {
        // A bucket with nothing in it leaves the line open, so the next value joins on across the
        // gap; one with just non-finite values ends it.
        if (b.samples == 0) {
            if (b.not_finite > 0) open = false;
            continue;
        }
        std::pair<int64_t, double> p[4] = {
            {b.t_first, b.first}, {b.t_low, b.low}, {b.t_high, b.high}, {b.t_last, b.last}};
        // Stable, so that points at the same time keep the order first, low, high, last: a bucket
        // whose values share one timestamp still starts at its first and leaves at its last.
        std::stable_sort(std::begin(p), std::end(p),
                         [](const auto& a, const auto& c) { return a.first < c.first; });
        std::optional<std::pair<double, double>> last_point;
        for (const auto& [t, v] : p) {
            const std::pair<double, double> point{xs.x(t), ys.y(v)};
            if (last_point == point) continue;
            last_point = point;
            // Number pairs after an M are line segments in SVG path syntax, so a space is enough
            // to carry on and a new M starts a separate piece.
            d += open ? " " : "M";
            put(d, point.first);
            d += ' ';
            put(d, point.second);
            open = true;
        }
        if (b.not_finite > 0) open = false;
    }
    return d;
}

// A step track as a path of its changes; a dense bucket as a bar over what it held.
struct step_drawing {
    std::string d;
    std::string bars;
};

// Draws one track and is then spent: draw() moves the result out and nothing resets the state. It
// keeps references to the axes, which must outlive it.
class step_drawer {
public:
    step_drawer(const x_axis& xs, const y_axis& ys, std::string bar_class)
        : xs_(xs), ys_(ys), bar_class_(std::move(bar_class)) {}

    step_drawing draw(const step_track& track, int64_t end) {
        value_ = track.initial();
        if (track.started()) to(track.axis().origin(), value_);
        for (const step_bucket& b : track.buckets()) {
            if (b.count == 0) continue;
            if (!b.dense()) {
                for (uint32_t i = 0; i < b.count; ++i)
                    to(b.changes[i].t, b.changes[i].value);
                continue;
            }
            bar(b);
        }
        if (value_) point(xs_.x(end), ys_.y(*value_));
        return std::move(out_);
    }

private:
    void point(double x, double y) {
        if (last_ == std::pair{x, y}) return;
        out_.d += open_ ? " " : "M";
        put(out_.d, x);
        out_.d += ' ';
        put(out_.d, y);
        open_ = true;
        last_ = {x, y};
    }

    // The series takes `v` at `t`: along at the old value, then up or down to the new one.
    void to(int64_t t, std::optional<int32_t> v) {
        // A change from 0 to 3 at x = 100 writes the point (100, y of 0), then (100, y of 3),
        // which makes the step square; without the first the line would slope from the previous
        // change.
        const double x = xs_.x(t);
        if (value_) point(x, ys_.y(*value_));
        value_ = v;
        // No value means a gap. Forgetting the last point matters too: a value that returns at the
        // same place would else be skipped as a duplicate, and its M with it.
        if (!v) {
            open_ = false;
            last_.reset();
            return;
        }
        point(x, ys_.y(*v));
    }

    void bar(const step_bucket& b) {
        if (value_) point(xs_.x(b.t_first), ys_.y(*value_));
        std::optional<int32_t> low = b.low;
        std::optional<int32_t> high = b.high;
        // The value held on entry counts as well, since the series still had it when the bucket
        // began; a bucket with no low or high of its own takes it alone.
        if (value_) {
            low = low ? std::min(*low, *value_) : value_;
            high = high ? std::max(*high, *value_) : value_;
        }
        if (low && high) {
            const double x0 = xs_.x(b.t_first);
            // At least one unit wide, so that changes within one instant stay visible; the height
            // likewise gets one unit above and below, so y from 20 to 60 gives a rect at 19, 42
            // high.
            const double x1 = std::max(xs_.x(b.t_last), x0 + 1.0);
            const double top = ys_.y(*high);
            const double bottom = ys_.y(*low);
            out_.bars += "<rect class=\"" + bar_class_ + "\" x=\"" + coordinate(x0) + "\" y=\"" +
                         coordinate(top - 1) + "\" width=\"" + coordinate(x1 - x0) +
                         "\" height=\"" + coordinate(bottom - top + 2) + "\"/>";
        }
        // The line stops at the bar's left edge and starts afresh at its right edge with the
        // bucket's last value, leaving the bar to stand for what lies between.
        open_ = false;
        last_.reset();
        value_ = b.last;
        if (value_) point(std::max(xs_.x(b.t_last), xs_.x(b.t_first) + 1.0), ys_.y(*value_));
    }

    const x_axis& xs_;
    const y_axis& ys_;
    std::string bar_class_;
    std::optional<int32_t> value_;
    std::optional<std::pair<double, double>> last_;
    bool open_ = false;
    step_drawing out_;
};

// Out-of-range styles are pulled to the nearest class: colour 9 with dash 2 gives "k6 d2", and a
// dash of 0 or less adds no class.
std::string style_class(const line_style& s) {
    std::string c = "k" + std::to_string(std::clamp(s.colour, 0, 6));
    if (s.dash > 0) c += " d" + std::to_string(std::min(s.dash, 3));
    return c;
}

std::string swatch(const line_style& s) {
    return "<svg width=\"26\" height=\"8\" aria-hidden=\"true\"><path class=\"l " + style_class(s) +
           "\" d=\"M1 4H25\"/></svg> ";
}

// The vertical lines of the time axis, and under the lowest chart of a run the seconds.
std::string time_ticks(const time_span& span, int top, int height, bool labels) {
    const double length = static_cast<double>(span.to - span.from);
    const double step = nice_step(length, 8);
    const int label_y = top + height + 14;
    std::string out = "<g class=\"xaxis axis\"" +
                      (labels ? " data-label=\"" + std::to_string(label_y) + "\"" : std::string()) +
                      ">";
    // The step is in ms and the labels in seconds, with enough decimals to tell neighbours apart:
    // 0 to 4000 ms gives a step of 500 and labels 0.0, 0.5, 1.0.
    const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : step >= 10 ? 2 : 3;
    // Begins at the first multiple of the step inside the span: from 1300 with a step of 500, at
    // 1500.
    for (double t = std::ceil(static_cast<double>(span.from) / step) * step;
         t <= static_cast<double>(span.to); t += step) {
        const double x = plot_left + (t - static_cast<double>(span.from)) / length * plot_width;
        out += "<line x1=\"" + coordinate(x) + "\" x2=\"" + coordinate(x) + "\" y1=\"" +
               std::to_string(top) + "\" y2=\"" + std::to_string(top + height) + "\"/>";
        if (!labels) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, t / 1000.0);
        out += "<text x=\"" + coordinate(x) + "\" y=\"" + std::to_string(label_y) +
               "\" text-anchor=\"middle\">" + text + "</text>";
    }
    out += "</g>";
    if (labels) {
        out += "<text class=\"axis\" x=\"" + std::to_string(plot_left + plot_width) + "\" y=\"" +
               std::to_string(label_y + 14) + "\" text-anchor=\"end\">time (s)</text>";
    }
    return out;
}

// Leaves the svg element open for the caller to close. `id` goes in as given and names the title
// and description elements, so it must differ for each chart on a page; the two texts are escaped
// here.
std::string svg_open(const std::string& id, int height, const std::string& title,
                     const std::string& description) {
    return "<svg class=\"plot\" viewBox=\"0 0 " + std::to_string(svg_width) + " " +
           std::to_string(height) + "\" role=\"img\" aria-labelledby=\"" + id + "-t " + id +
           "-d\"><title id=\"" + id + "-t\">" + html_text(title) + "</title><desc id=\"" + id +
           "-d\">" + html_text(description) + "</desc>";
}

// Opens a nested viewport, one unit inside equal to one outside, in which x_axis and y_axis
// coordinates hold without margins. `data` is ready-made attribute text with its leading space.
std::string area_open(int top, int height, const std::string& data) {
    return "<svg class=\"area\" x=\"" + std::to_string(plot_left) + "\" y=\"" +
           std::to_string(top) + "\" width=\"" + std::to_string(plot_width) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(plot_width) + " " +
           std::to_string(height) + "\" preserveAspectRatio=\"none\"" + data + ">";
}

} // namespace

std::string number_text(double value) {
    char text[32];
    if (value == std::floor(value) && std::abs(value) < 1e9) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.4g", value);
    }
    return text;
}

std::string time_text(int64_t ms) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// ---- a chart of series ----

chart::chart(std::string title, std::string unit, time_span span, int height, bool time_labels)
    : title_(std::move(title)), unit_(std::move(unit)), span_(span), height_(height),
      time_labels_(time_labels) {
    if (span_.to <= span_.from) span_.to = span_.from + 1;
}

void chart::add(std::string name, const real_track& track, line_style style) {
    series_.push_back({std::move(name), &track, nullptr, style});
}

void chart::add(std::string name, const step_track& track, line_style style) {
    series_.push_back({std::move(name), nullptr, &track, style});
}

void chart::add_guide(int64_t time) {
    guides_.push_back(time);
}

namespace {

// What a series was drawn over, for its legend and the description a screen reader reads.
std::string range_text(const std::optional<std::pair<double, double>>& r, const std::string& unit) {
    if (!r) return "no value";
    const std::string u = unit.empty() ? "" : " " + unit;
    if (r->first == r->second) return number_text(r->first) + u;
    return number_text(r->first) + " to " + number_text(r->second) + u;
}

std::optional<std::pair<double, double>> widened(std::optional<std::pair<double, double>> a,
                                                 std::optional<std::pair<double, double>> b) {
    if (!a) return b;
    if (!b) return a;
    return std::pair{std::min(a->first, b->first), std::max(a->second, b->second)};
}

std::string y_grid(const y_axis& ys, int top) {
    std::string out = "<g class=\"grid axis\">";
    // The small allowance keeps the top line when repeated addition drifts past `high`: 0.1 added
    // three times is slightly more than 0.3.
    for (double v = ys.low; v <= ys.high + ys.step * 1e-9; v += ys.step) {
        const double y = top + ys.y(v);
        out += "<line x1=\"" + std::to_string(plot_left) + "\" x2=\"" +
               std::to_string(plot_left + plot_width) + "\" y1=\"" + coordinate(y) + "\" y2=\"" +
               coordinate(y) + "\"/><text x=\"" + std::to_string(plot_left - 6) + "\" y=\"" +
               coordinate(y + 4) + "\" text-anchor=\"end\">" + number_text(v) + "</text>";
    }
    return out + "</g>";
}

} // namespace

std::string chart::html(const std::string& id) const {
    std::optional<std::pair<double, double>> range;
    bool integers = true;
    std::vector<std::optional<std::pair<double, double>>> ranges;
    // The ranges are all needed before anything is drawn, because the series share one y axis;
    // ranges[i] stays beside series_[i] for the legend.
    for (const series& s : series_) {
        std::optional<std::pair<double, double>> r;
        if (s.real != nullptr) {
            r = s.real->range();
            integers = false;
        } else if (const auto steps = s.steps->range()) {
            r = std::pair<double, double>{steps->first, steps->second};
        }
        ranges.push_back(r);
        range = widened(range, r);
    }
    const y_axis ys = axis_over(range, integers, height_);
    const x_axis xs{span_};
    const std::string heading = title_ + (unit_.empty() ? "" : " (" + unit_ + ")");
    std::string legend;
    std::string description =
        heading + ", from " + time_text(span_.from) + " to " + time_text(span_.to) + ":";
    std::string paths;
    for (std::size_t i = 0; i < series_.size(); ++i) {
        const series& s = series_[i];
        const std::string drawn = range_text(ranges[i], unit_);
        std::string note;
        if (s.real != nullptr && s.real->not_finite() > 0)
            note = ", " + std::to_string(s.real->not_finite()) + " not finite (not drawn)";
        legend += "<span>" + swatch(s.style) + html_text(s.name) + ": " + html_text(drawn + note) +
                  "</span>";
        description.append(" ").append(s.name).append(" ").append(drawn).append(note).append(";");
        const std::string cls = style_class(s.style);
        std::string d;
        std::string bars;
        if (s.real != nullptr) {
            d = real_path(*s.real, xs, ys);
        } else {
            // A series ends at its last frame, not at the edge of the chart.
            step_drawing drawing =
                step_drawer(xs, ys, "dense " + cls).draw(*s.steps, s.steps->axis().latest());
            d = std::move(drawing.d);
            bars = std::move(drawing.bars);
        }
        // SVG paints in document order: a series' bars first, then its line, and the guides over
        // all series.
        paths += bars;
        paths += "<path class=\"l " + cls + "\" data-name=\"" + html_text(s.name) + "\"" +
                 (unit_.empty() ? "" : " data-unit=\"" + html_text(unit_) + "\"") +
                 (s.steps != nullptr ? " data-step=\"1\"" : "") + " d=\"";
        paths.append(d).append("\"/>");
    }
    for (const int64_t t : guides_) {
        paths += "<path class=\"guide\" d=\"M" + coordinate(xs.x(t)) + " 0V" +
                 std::to_string(height_) + "\"/>";
    }
    // 34 leaves room for the tick labels 14 below the plot and the caption 28 below it.
    const int total = top_margin + height_ + (time_labels_ ? 34 : 6);
    std::string out = "<figure>" + svg_open(id, total, heading, description);
    out += "<text x=\"" + std::to_string(plot_left) + "\" y=\"12\">" + html_text(heading) +
           "</text>" + y_grid(ys, top_margin) +
           time_ticks(span_, top_margin, height_, time_labels_);
    out += area_open(top_margin, height_,
                     " data-lo=\"" + number_text(ys.low) + "\" data-hi=\"" + number_text(ys.high) +
                         "\"") +
           paths + "</svg>";
    out += "<rect class=\"frame\" x=\"" + std::to_string(plot_left) + "\" y=\"" +
           std::to_string(top_margin) + "\" width=\"" + std::to_string(plot_width) +
           "\" height=\"" + std::to_string(height_) + "\"/></svg>";
    return out + "<figcaption>" + legend + "</figcaption></figure>\n";
}

// ---- markers ----

marker_chart::marker_chart(std::string title, time_span span)
    : title_(std::move(title)), span_(span) {
    if (span_.to <= span_.from) span_.to = span_.from + 1;
}

void marker_chart::add_lane(std::string name, const marker_track& track, int colour,
                            bool labelled) {
    lanes_.push_back({std::move(name), &track, colour, labelled});
}

namespace {

// A bucket's hover text: its markers' words, and how many there were.
std::string marker_title(const marker_bucket& b) {
    std::string text;
    for (const std::string& label : b.labels)
        text += (text.empty() ? "" : "\n") + label;
    // With 3 labels kept out of 10 markers, 2 of them findings, the text ends in "(10 here in all,
    // 2 of them findings)".
    if (b.count > b.labels.size()) {
        text += "\n(" + std::to_string(b.count) + " here in all";
        if (b.findings > 0) text += ", " + std::to_string(b.findings) + " of them findings";
        text += ")";
    }
    return text;
}

} // namespace

std::string marker_chart::html(const std::string& id) const {
    const x_axis xs{span_};
    // A chart without lanes still gets the height of one, since a viewBox of zero height turns off
    // drawing.
    const int height = std::max<int>(1, static_cast<int>(lanes_.size())) * lane_height;
    std::string marks;
    std::string labels = "<g class=\"labels\">";
    std::string names = "<g class=\"axis\">";
    std::string description =
        title_ + ", from " + time_text(span_.from) + " to " + time_text(span_.to) + ":";
    for (std::size_t li = 0; li < lanes_.size(); ++li) {
        const lane& l = lanes_[li];
        const int top = static_cast<int>(li) * lane_height;
        names += "<text x=\"" + std::to_string(plot_left - 6) + "\" y=\"" +
                 std::to_string(top_margin + top + 13) + "\" text-anchor=\"end\">" +
                 html_text(l.name) + "</text>";
        description += " " + l.name + " " + std::to_string(l.track->count()) + ";";
        double free_from = -1e9; // where the next label may start, so that labels never overlap
        for (const marker_bucket& b : l.track->buckets()) {
            if (b.count == 0) continue;
            const double x = xs.x(b.t_first);
            std::string cls = "m k" + std::to_string(l.colour);
            if (b.findings > 0) cls += " finding";
            marks += "<path class=\"" + cls + "\" d=\"M" + coordinate(x) + " " +
                     std::to_string(top + 2) + "v" + std::to_string(lane_height - 4) +
                     "\"><title>" + html_text(marker_title(b)) + "</title></path>";
            // A finding can get its label even in a lane that isn't labelled; a label that would
            // start before the previous one's room ends is left out, though its mark and hover
            // text stay.
            if ((!l.labelled && b.findings == 0) || b.short_label.empty() || x < free_from) {
                continue;
            }
            // An estimate, as nothing here can measure text; it counts bytes. Eight of them take
            // 60 units, so at x = 850 the label would reach 910, past 900, and is put before its
            // marker.
            const double width = 6.5 * static_cast<double>(b.short_label.size()) + 8;
            free_from = x + width;
            // A label that would run past the chart's right edge ends at its marker instead.
            const bool before = x + width > plot_width;
            labels += "<text" + std::string(b.findings > 0 ? " class=\"flag\"" : "") +
                      (before ? " text-anchor=\"end\"" : "") + " data-t=\"" +
                      std::to_string(b.t_first) + "\" x=\"" +
                      coordinate(plot_left + x + (before ? -3 : 3)) + "\" y=\"" +
                      std::to_string(top_margin + top + 13) + "\">" + html_text(b.short_label) +
                      "</text>";
        }
    }
    const int total = top_margin + height + 34;
    std::string out = "<figure>" + svg_open(id, total, title_, description);
    out += "<text x=\"" + std::to_string(plot_left) + "\" y=\"12\">" + html_text(title_) +
           "</text>" + names + "</g>" + time_ticks(span_, top_margin, height, true);
    out += area_open(top_margin, height, "") + marks + "</svg>" + labels + "</g>";
    out += "<rect class=\"frame\" x=\"" + std::to_string(plot_left) + "\" y=\"" +
           std::to_string(top_margin) + "\" width=\"" + std::to_string(plot_width) +
           "\" height=\"" + std::to_string(height) + "\"/></svg>";
    return out + "</figure>\n";
}

} // namespace simhost
