// A drive as charts: fed every call a run made with what it returned and wrote, in order, as the
// run plays, and kept in memory that does not grow with the drive (the tracks of decimation.hpp).
// The same observer draws `drive --plot`, the failing scenario of a check in `check --report
// x.html`, and the two modules of `diff --plot`, overlaid.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/report/html/decimation.hpp"
#include "tools/simhost/supervise/fault.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

// Where a plot finds the calls a run made: a child streams results only for the calls that
// returned a value or changed an element, so the plot takes the others from here.
struct plot_source {
    std::function<const call*(uint32_t)> call_at; // the n-th call made (1-based), or null
    place_namer place;                            // a call's tag as its line, "a.scn:7"
    // The scenario a call's tag comes from, whose section it goes in; none: the current one.
    std::function<std::optional<std::size_t>(int32_t)> section_of;
    std::function<std::string(std::size_t)> section_title; // the scenario's, for its section
    // The expectations of that scenario, so that its section counts those it never reached.
    std::function<uint64_t(std::size_t)> section_expectations;
};

class drive_plot {
public:
    struct section_state;
    static constexpr std::size_t every_run = SIZE_MAX;

    // `runs`: the name of each run fed; one unnamed run for a drive, "A" and "B" for a diff.
    // `ids`: what the ids of its elements begin with ("s1-h"), apart from every other plot's on
    // the same page.
    explicit drive_plot(plot_source source, std::vector<std::string> runs = {""},
                        std::string ids = "s");
    ~drive_plot();
    drive_plot(const drive_plot&) = delete;
    drive_plot& operator=(const drive_plot&) = delete;

    // A scenario begins: the charts of the one before are drawn, and its tracks let go.
    void section(const std::string& title);

    // What a call of run `run` returned and wrote, in the order the run made them; the calls
    // before it that streamed nothing are taken from the source. Only the first run's calls give
    // the vehicle state, the driver's handles, the markers and the sections (the runs of one
    // plot make the same calls).
    void result(std::size_t run, const channel::result_header& h,
                const channel::element_change* changes);

    // The run ended with its first `returned` calls made and returned: those after its last
    // result are taken from the source.
    void ended(std::size_t run, uint32_t returned);

    // The run ended as `report` says: the calls it made and returned after its last result are
    // fed, and its fault, or why the module could not be used, is marked. False when it ended
    // without either.
    bool ended(std::size_t run, const job_report& report);

    // An expectation looked at once the last frame fed has returned: where it is ("a.scn:12"),
    // its line ("expect reverser 0"), and what was found.
    void expectation(const std::string& place, const std::string& text, bool failed, int32_t got);

    // A finding of run `run` (a fault), or of `every_run` (a divergence), marked where it
    // happened: in the call `at` when there is one (a frame's own time), otherwise after the
    // last frame fed. Findings of one section are given in the order they happened.
    // `short_text` is written on the chart ("crashed in Elapse"), `text` in full beside it.
    void finding(std::size_t run, const std::string& text, const std::string& short_text,
                 const call* at);

    // Every section's charts, as HTML for the page's body; the plot is done with.
    std::string html();

private:
    void draw();
    void feed(std::size_t run, const call& made, const channel::result_header* h,
              const channel::element_change* changes);

    plot_source source_;
    std::vector<std::string> runs_;
    std::vector<uint32_t> next_call_; // of each run: the number of the next call to feed
    std::unique_ptr<section_state> current_;
    std::optional<std::size_t> section_number_;
    std::string drawn_;
    std::string ids_;
    int sections_ = 0;
};

// A page of plots: its heading, the facts under it (module, scenarios, outcome; each a name and
// its text) and the plot's sections.
std::string plot_page(const std::string& heading,
                      const std::vector<std::pair<std::string, std::string>>& facts,
                      drive_plot& plot);

} // namespace simhost
