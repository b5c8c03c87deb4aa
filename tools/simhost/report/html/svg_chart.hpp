// The charts of a page: SVG, on a time axis shared by every chart of one run, drawn from the
// decimated tracks. Each chart has a title and a description for screen readers, a y axis with
// its unit, and a legend that names each series with the range it was drawn over.
#pragma once

#include "tools/simhost/report/html/decimation.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// The time a run's charts span, in ms of the host's clock.
struct time_span {
    int64_t from = 0;
    int64_t to = 1;
};

// A series' look: one of the page's colours and one of its dashes, so that series are told apart
// in colour and in print alike.
struct line_style {
    int colour = 0; // 0..6
    int dash = 0;   // 0 solid, 1 dashed, 2 dotted, 3 dash-dot
};

// "12.5", "-3", "1e+06": a number as a chart's text shows it.
std::string number_text(double value);

// "1.240 s", a time of the host's clock.
std::string time_text(int64_t ms);

class chart {
public:
    chart(std::string title, std::string unit, time_span span, int height, bool time_labels);

    // The tracks must live until html() has been called.
    void add(std::string name, const real_track& track, line_style style);
    void add(std::string name, const step_track& track, line_style style);
    // A dashed line across the chart, where a finding is (a fault, a failed expectation).
    void add_guide(int64_t time);

    std::string html(const std::string& id) const;

private:
    struct series {
        std::string name;
        const real_track* real = nullptr;
        const step_track* steps = nullptr;
        line_style style;
    };

    std::string title_;
    std::string unit_;
    time_span span_;
    int height_;
    bool time_labels_;
    std::vector<series> series_;
    std::vector<int64_t> guides_;
};

// The markers of a run, a lane for each kind, on the same time axis as its charts.
class marker_chart {
public:
    marker_chart(std::string title, time_span span);

    // `labelled`: the markers' short labels are written on the chart where there is room, not
    // only in their hover text.
    void add_lane(std::string name, const marker_track& track, int colour, bool labelled);

    std::string html(const std::string& id) const;

private:
    struct lane {
        std::string name;
        const marker_track* track;
        int colour;
        bool labelled;
    };

    std::string title_;
    time_span span_;
    std::vector<lane> lanes_;
};

// Geometry of every chart: the plot area's left edge and width, in the SVG's own units.
inline constexpr int plot_left = 64;
inline constexpr int plot_width = 900;

} // namespace simhost
