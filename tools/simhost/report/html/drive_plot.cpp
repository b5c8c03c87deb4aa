/*
 * Gathers what one or more runs of the same calls returned and wrote, and turns it into sections
 * of charts. Results arrive through result and ended, which feed each run's calls in order into
 * the current section_state; expectation and finding add marks to it. Run 0 sets the pace: its
 * calls open sections and give the speed, location, driver and event series, while the other runs
 * add their returned handles and written elements to the section then current. A section is drawn
 * when the next one begins or when html is called, after which its state is gone.
 */
#include "tools/simhost/report/html/drive_plot.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/report/html/html_page.hpp"
#include "tools/simhost/report/html/html_text.hpp"
#include "tools/simhost/report/html/svg_chart.hpp"
#include "tools/simhost/scenario/keywords.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>

namespace simhost {

namespace {

// The lanes of the markers, in the order the chart shows them.
enum class lane : std::size_t {
    keys,
    horn,
    doors,
    signals,
    beacons,
    lifecycle,
    other,
    expectations,
    findings,
    // Not a lane but their number, which sizes lane_looks and a section's markers.
    count
};

// How a lane is drawn: its name, its colour, and whether the markers' short words are written
// beside them.
struct lane_look {
    const char* name;
    int colour;
    bool labelled;
};

// Indexed by lane, so the rows must keep the enum's order. A lane added there without a row here
// would leave a null name at the end.
constexpr std::array<lane_look, static_cast<std::size_t>(lane::count)> lane_looks = {{
    {"keys", 0, true},
    {"horn", 4, true},
    {"doors", 2, true},
    {"signals", 3, true},
    {"beacons", 1, true},
    {"load", 6, true},
    {"calls", 5, false},
    {"expect", 2, false},
    {"faults", 1, true},
}};

// The scenario line that makes the call: "key_down 4", "beacon 99 0 100 1".
std::string line_of(const call& c) {
    // A call that no scenario keyword makes is shown by its entry's name, without arguments.
    const keyword* k = keyword_calling(c.what);
    if (k == nullptr) return std::string(name_of(c.what));
    std::string text(k->name);
    for (const argument& a : k->arguments) {
        text += ' ';
        // The keyword's table gives each argument's offset in the call's data and its type;
        // reading with the wrong type would print a float's bits as an integer.
        text += a.is == argument::type::real ? exact_text(c.get_at<float>(a.offset))
                                             : std::to_string(c.get_at<int32_t>(a.offset));
    }
    return text;
}

// The lane of a call's marker and the words written on the chart; none for the calls the
// driver's series show (the handles) and for frames.
std::optional<std::pair<lane, std::string>> marker_of(const call& c) {
    // Reads the call's data as a single integer, so it is used just in the cases whose entry
    // carries one.
    const auto integer = [&] { return std::to_string(c.get<int32_t>()); };
    switch (c.what) {
    case entry::KeyDown:
        return std::pair{lane::keys, integer() + "\u2193"};
    case entry::KeyUp:
        return std::pair{lane::keys, integer() + "\u2191"};
    case entry::HornBlow:
        return std::pair{lane::horn, integer()};
    case entry::DoorOpen:
        return std::pair{lane::doors, std::string("open")};
    case entry::DoorClose:
        return std::pair{lane::doors, std::string("close")};
    case entry::SetSignal:
        return std::pair{lane::signals, integer()};
    case entry::SetBeaconData: {
        // Type 99 with optional 1 reads "99:1".
        const auto b = c.get<BeaconData>();
        return std::pair{lane::beacons, std::to_string(b.type) + ":" + std::to_string(b.optional)};
    }
    case entry::Load:
        return std::pair{lane::lifecycle, std::string("load")};
    case entry::Dispose:
        return std::pair{lane::lifecycle, std::string("dispose")};
    case entry::SetVehicleSpec:
    case entry::Initialize:
    case entry::GetPluginVersion:
        // Marked without words on the chart; the full line still goes into the marker's label.
        return std::pair{lane::other, std::string()};
    default:
        return std::nullopt;
    }
}

// Names one slot of the arrays the module writes. Equality is what finds an element's track again.
struct element_key {
    int32_t array;
    int32_t index;
    bool operator==(const element_key&) const = default;
};

std::string element_name(const element_key& k) {
    return (k.array == static_cast<int32_t>(channel::array_id::panel) ? "panel[" : "sound[") +
           std::to_string(k.index) + "]";
}

// What one run returned and wrote.
struct run_tracks {
    std::array<step_track, 4> returned; // handle_fields' order
    std::vector<step_track> elements;   // the section's elements' order
    int64_t time = 0;                   // the run's last frame
    // False until the run's first frame; till then time holds no frame's time.
    bool framed = false;
};

// Calls before a section's first frame are marked at that frame; at most this many are kept.
constexpr std::size_t early_markers = 64;

struct early_marker {
    lane where;
    std::string label;
    std::string short_label;
};

} // namespace

// All that is gathered for one section. It is replaced whole when a section begins, so nothing
// carries over, neither the handles told nor the clock. The elements of each run's tracks stand in
// the order of `elements`, so one index serves them all.
struct drive_plot::section_state {
    std::string title;
    real_track speed;
    real_track location;
    std::array<step_track, 3> driver; // power, brake, reverser
    // The handles as run 0's calls last set them; they are sampled into `driver` at each frame.
    told_handles told;
    std::vector<std::pair<element_key, int32_t>> early_values; // written before the first frame
    std::vector<run_tracks> runs;
    std::vector<element_key> elements; // in the order first written
    std::array<marker_track, static_cast<std::size_t>(lane::count)> markers;
    std::vector<early_marker> early;
    uint64_t early_left_out = 0;
    uint64_t frames = 0;
    // The first frame of whichever run got there first; set once, and the start of the section's
    // charts.
    std::optional<int64_t> first_time;
    uint64_t held = 0;
    uint64_t failed = 0;
    uint64_t expected = 0;             // the scenario's expectations, when the source says
    std::vector<std::string> failures; // the first of them
    uint64_t failures_left_out = 0;
    std::vector<std::pair<std::string, std::optional<int64_t>>> findings;

    marker_track& lane_of(lane l) { return markers[static_cast<std::size_t>(l)]; }
};

namespace {

using section_state = drive_plot::section_state;

} // namespace

drive_plot::drive_plot(plot_source source, std::vector<std::string> runs, std::string ids)
    : source_(std::move(source)), runs_(std::move(runs)), ids_(std::move(ids)) {
    // Without names there is still one run, unnamed, so run 0 exists and the charts use plain
    // words for its lines.
    if (runs_.empty()) runs_.emplace_back();
    // Calls are numbered from 1; each entry is the next call to feed for its run.
    next_call_.assign(runs_.size(), 1);
}

// Defined here because destroying current_ needs section_state's full definition.
drive_plot::~drive_plot() = default;

void drive_plot::section(const std::string& title) {
    // The section before is complete once a new one begins, so it is drawn before its state is
    // replaced.
    if (current_) draw();
    current_ = std::make_unique<section_state>();
    current_->title = title;
    current_->runs.resize(runs_.size());
}

namespace {

void mark(section_state& s, lane l, const std::string& label, const std::string& short_label,
          bool finding, std::optional<int64_t> time) {
    // Without a time there is nowhere on the axis to put a marker. It waits for first_frame, and
    // past 64 waiting ones the rest are just counted.
    if (time) {
        s.lane_of(l).add(*time, label, short_label, finding);
    } else if (s.early.size() < early_markers) {
        s.early.push_back({l, label, short_label});
    } else {
        ++s.early_left_out;
    }
}

// The time of the run's last frame, or none before its first.
std::optional<int64_t> now(const run_tracks& r) {
    return r.framed ? std::optional<int64_t>(r.time) : std::nullopt;
}

void write_element(section_state& s, std::size_t run, element_key key, int64_t t, int32_t value) {
    auto found = std::find(s.elements.begin(), s.elements.end(), key);
    // An element gets its track when it is first written. If that is 5 at time 300 in a section
    // that began at 100, the track starts with 0 at 100 and steps to 5 at 300; a run that did not
    // write it stays at 0.
    if (found == s.elements.end()) {
        s.elements.push_back(key);
        // Every run gets the element's track, from the section's first frame, where the host's
        // arrays still hold their zeros.
        for (run_tracks& r : s.runs) {
            r.elements.emplace_back().add(s.first_time.value_or(t), 0);
        }
        found = s.elements.end() - 1;
    }
    const auto index = static_cast<std::size_t>(found - s.elements.begin());
    s.runs[run].elements[index].add(t, value);
}

void first_frame(section_state& s, std::size_t run, int64_t t) {
    run_tracks& r = s.runs[run];
    r.framed = true;
    r.time = t;
    // Set before the early values are written below, since write_element starts new tracks at this
    // time.
    if (!s.first_time) s.first_time = t;
    // Early markers and values are collected from run 0 alone, so its first frame releases them.
    if (run != 0) return;
    for (const early_marker& m : s.early)
        s.lane_of(m.where).add(t, m.label, m.short_label, false);
    if (s.early_left_out > 0) {
        s.lane_of(lane::other)
            .add(t, counted(s.early_left_out, "more call") + " before the first frame");
    }
    s.early.clear();
    for (const auto& [key, value] : s.early_values)
        write_element(s, 0, key, t, value);
    s.early_values.clear();
}

void frame(section_state& s, std::size_t run, const call& made, const channel::result_header& h) {
    const auto state = made.get<VehicleState>();
    run_tracks& r = s.runs[run];
    if (!r.framed) first_frame(s, run, state.time);
    // A time set backwards is held at the run's latest, so 500 after 520 is drawn at 520.
    const int64_t t = std::max<int64_t>(state.time, r.time);
    r.time = t;
    // The state and the driver's handles come from the calls, which are the same for all runs, so
    // one run's copy is enough.
    if (run == 0) {
        ++s.frames;
        s.speed.add(t, state.speed);
        s.location.add(t, state.location);
        s.driver[0].add(t, s.told.power);
        s.driver[1].add(t, s.told.brake);
        s.driver[2].add(t, s.told.reverser);
    }
    // A frame that returned no handles leaves the returned series as they stood.
    if (h.has_value == 0) return;
    for (std::size_t i = 0; i < handle_fields.size(); ++i)
        r.returned[i].add(t, h.handles.*handle_fields[i].member);
}

} // namespace

void drive_plot::result(std::size_t run, const channel::result_header& h,
                        const channel::element_change* changes) {
    // A call already fed is ignored, so a repeated result does no harm to the order of times.
    if (run >= runs_.size() || h.call < next_call_[run]) return;
    // Calls skipped since the last result are fed first, without one. With call 5 next and a
    // result for call 8, calls 5 to 7 are fed here and 8 below.
    ended(run, h.call - 1);
    if (const call* made = source_.call_at ? source_.call_at(h.call) : nullptr) {
        feed(run, *made, &h, changes);
    }
    next_call_[run] = h.call + 1;
}

void drive_plot::ended(std::size_t run, uint32_t returned) {
    if (run >= runs_.size()) return;
    // The reference advances next_call_ itself, so calling again with the same number feeds
    // nothing. If the source has no such call, the count stays there.
    for (uint32_t& n = next_call_[run]; n <= returned; ++n) {
        const call* made = source_.call_at ? source_.call_at(n) : nullptr;
        if (made == nullptr) break;
        feed(run, *made, nullptr, nullptr);
    }
}

bool drive_plot::ended(std::size_t run, const job_report& report) {
    const fault_description& f = report.fault;
    const bool faulted = f.what != fault_description::kind::none;
    // A call that faulted did not return: a fault in call 12 feeds up to 11, while a fault after
    // it, outside a call, feeds 12 as well.
    ended(run, faulted ? (f.in_call ? f.call - 1 : f.call) : report.calls);
    // An unusable module gets a finding tied to no call. Either way the result tells whether a
    // finding was added.
    if (report.unusable && !report.faulted) {
        finding(run, "the module cannot be used: " + report.reason, "cannot be used", nullptr);
        return true;
    }
    if (!report.faulted && report.outcome == channel::outcome::pass) return false;
    finding(run, report.reason, f.summary(), source_.call_at ? source_.call_at(f.call) : nullptr);
    return true;
}

void drive_plot::feed(std::size_t run, const call& made, const channel::result_header* h,
                      const channel::element_change* changes) {
    if (run == 0 && source_.section_of) {
        // A call whose tag belongs to no section stays in the current one; a new section begins
        // when the number changes.
        if (const auto begun = source_.section_of(made.tag); begun && begun != section_number_) {
            section_number_ = begun;
            section(source_.section_title ? source_.section_title(*begun) : std::string());
            if (source_.section_expectations)
                current_->expected = source_.section_expectations(*begun);
        }
    }
    if (!current_) section("");
    section_state& s = *current_;
    if (made.what == entry::Elapse) {
        // An Elapse without a result draws no frame. This runs before the changes below are
        // stored, because it moves the run's time to this frame, where they belong.
        if (h != nullptr) frame(s, run, made, *h);
    } else if (run == 0) {
        // Kept up to date between frames, so the next frame samples the handles as they were when
        // it was called.
        s.told.take(made);
        if (const auto m = marker_of(made)) {
            const std::string place = source_.place ? source_.place(made.tag) : std::string();
            mark(s, m->first, line_of(made) + (place.empty() ? "" : " (" + place + ")"), m->second,
                 false, now(s.runs[0]));
        }
    }
    if (h == nullptr) return;
    const run_tracks& r = s.runs[run];
    for (uint32_t i = 0; i < h->changes; ++i) {
        const channel::element_change& c = changes[i];
        const element_key key{c.array, c.index};
        if (r.framed) {
            write_element(s, run, key, r.time, c.value);
        } else if (run == 0) {
            // Of several writes before the first frame just the latest value is kept, as that is
            // the one standing when the chart begins.
            auto found = std::find_if(s.early_values.begin(), s.early_values.end(),
                                      [&](const auto& e) { return e.first == key; });
            if (found == s.early_values.end()) {
                s.early_values.emplace_back(key, c.value);
            } else {
                found->second = c.value;
            }
        }
    }
}

void drive_plot::expectation(const std::string& place, const std::string& text, bool failed,
                             int32_t got) {
    if (!current_) section("");
    section_state& s = *current_;
    // A failure carries the value found, as in "place: text: got 3"; one that held ends in "held".
    const std::string label =
        place + ": " + text + (failed ? ": got " + std::to_string(got) : ": held");
    mark(s, lane::expectations, label, failed ? "\u2717 " + place : std::string(), failed,
         now(s.runs[0]));
    if (!failed) {
        ++s.held;
        return;
    }
    ++s.failed;
    // The page lists at most 100 failures; the summary still counts them all through failed.
    if (s.failures.size() < 100) {
        s.failures.push_back(label);
    } else {
        ++s.failures_left_out;
    }
}

void drive_plot::finding(std::size_t run, const std::string& text, const std::string& short_text,
                         const call* at) {
    if (!current_) section("");
    section_state& s = *current_;
    // A finding for every run is drawn with run 0, and its text names no run.
    const std::size_t of = run == every_run ? 0 : run;
    if (of >= s.runs.size()) return;
    run_tracks& r = s.runs[of];
    // By default the run's last frame, or the section's first if this run had none; a finding in
    // an Elapse call takes that frame's own time instead.
    std::optional<int64_t> t = r.framed ? std::optional<int64_t>(r.time) : s.first_time;
    if (at != nullptr && at->what == entry::Elapse) {
        const auto state = at->get<VehicleState>();
        const int64_t own = state.time;
        if (!r.framed || own > r.time) {
            // The frame it happened in never returned; what the host reported to it still counts.
            if (!r.framed) first_frame(s, of, own);
            // With the last returned frame at 980 and a fault in the frame at 1000, the run now
            // ends at 1000 and the charts reach the fault. The frame is not added to frames, which
            // counts those that returned.
            r.time = own;
            if (of == 0) {
                s.speed.add(own, state.speed);
                s.location.add(own, state.location);
                s.driver[0].add(own, s.told.power);
                s.driver[1].add(own, s.told.brake);
                s.driver[2].add(own, s.told.reverser);
            }
        }
        t = own;
    }
    // Calls before a first frame that never came are marked where the finding is.
    if (of == 0 && !s.early.empty()) first_frame(s, 0, t.value_or(0));
    // Testing every_run first matters: it is not an index into runs_.
    const std::string who = run == every_run || runs_[run].empty() ? "" : runs_[run] + ": ";
    // The time may be none here, and then the summary gives no time and no guide is drawn, though
    // the marker still needs a place and goes to 0.
    s.findings.emplace_back(who + text, t);
    s.lane_of(lane::findings).add(t.value_or(0), who + text, "\u2717 " + who + short_text, true);
}

namespace {

// Where a run's charts begin and end: its first frame to the last frame of any run.
time_span span_of(const section_state& s) {
    time_span span;
    span.from = s.first_time.value_or(0);
    span.to = span.from;
    for (const run_tracks& r : s.runs)
        if (r.framed) span.to = std::max(span.to, r.time);
    // A finding can lie past the last frame, and the axis must reach it.
    for (const auto& f : s.findings)
        if (f.second) span.to = std::max(span.to, *f.second);
    // A drive of one frame still has a width to draw on.
    if (span.to == span.from) span.to = span.from + 20;
    return span;
}

// Dashed lines across every chart where a finding is: a fault, a failed expectation.
std::vector<int64_t> guides_of(const section_state& s) {
    std::vector<int64_t> guides;
    for (const auto& f : s.findings)
        if (f.second) guides.push_back(*f.second);
    const marker_track& expectations = s.markers[static_cast<std::size_t>(lane::expectations)];
    for (const marker_bucket& b : expectations.buckets()) {
        // The bucket's first time stands for its failures, so a line lies within one bucket's
        // width of the failure. Lines for failures stop once there are 200 in all, findings
        // included.
        if (b.findings > 0 && guides.size() < 200) guides.push_back(b.t_first);
    }
    return guides;
}

std::string summary_html(const section_state& s) {
    std::string text = counted(s.frames, "frame");
    // The words of drive's summary: those looked at, and those a fault left unreached.
    const uint64_t expectations = std::max(s.expected, s.held + s.failed);
    const uint64_t not_reached = expectations - s.held - s.failed;
    if (expectations > 0) {
        text +=
            "; " + counted(expectations, "expectation") + ": " + std::to_string(s.held) + " held, ";
        text += s.failed > 0 ? "<span class=\"bad\">" + std::to_string(s.failed) + " failed</span>"
                             : std::string("0 failed");
        if (not_reached > 0) {
            text += ", <span class=\"bad\">" + std::to_string(not_reached) + " not reached</span>";
        }
    }
    std::string out = "<p>" + text + "</p>\n";
    for (const auto& [what, at] : s.findings) {
        out += "<p class=\"finding\">" + html_text(what) +
               (at ? " <span class=\"muted\">at " + time_text(*at) + "</span>" : std::string()) +
               "</p>\n";
    }
    return out;
}

std::string failures_html(const section_state& s) {
    if (s.failures.empty()) return {};
    std::string out = "<h3>Expectations that failed</h3>\n<ul>\n";
    for (const std::string& f : s.failures)
        out += "<li class=\"mono\">" + html_text(f) + "</li>\n";
    if (s.failures_left_out > 0)
        out += "<li>and " + with_commas(s.failures_left_out) + " more</li>\n";
    return out + "</ul>\n";
}

line_style returned_style(std::size_t run) {
    static constexpr line_style looks[] = {{1, 0}, {2, 3}, {3, 2}, {4, 1}};
    // The fourth run and those after it share the last look.
    return looks[std::min<std::size_t>(run, 3)];
}

std::string returned_name(const std::vector<std::string>& runs, std::size_t run) {
    return runs[run].empty() ? std::string("returned") : "returned by " + runs[run];
}

// What the charts of one section share while it is drawn. It refers to the section's state, so it
// must not outlive it, and it is passed by reference so that the count behind the ids runs on.
struct chart_context {
    const section_state& s;
    const std::vector<std::string>& runs;
    time_span span;
    std::vector<int64_t> guides;
    std::string id;
    int count = 0;

    // With the id "d2", the third chart gets "d2-c3"; the section's number in the id keeps the
    // sections apart.
    std::string next_id() { return id + "-c" + std::to_string(++count); }
    void guide(chart& c) const {
        for (const int64_t t : guides)
            c.add_guide(t);
    }
};

std::string handle_charts(chart_context& x) {
    const section_state& s = x.s;
    struct handle_chart {
        const char* title;
        const char* unit;
        std::size_t returned; // in handle_fields
        const step_track* driver;
    };
    // The two orders differ: power is 1 in handle_fields but 0 in driver, brake the reverse.
    // Constant speed has no driver's series to compare with.
    const handle_chart handles[] = {
        {"Power", "notch", 1, &s.driver[0]},
        {"Brake", "notch", 0, &s.driver[1]},
        {"Reverser", "position", 2, &s.driver[2]},
        {"Constant speed", "", 3, nullptr},
    };
    std::string out;
    for (const handle_chart& h : handles) {
        chart c(h.title, h.unit, x.span, 70, true);
        for (std::size_t r = 0; r < s.runs.size(); ++r)
            c.add(returned_name(x.runs, r), s.runs[r].returned[h.returned], returned_style(r));
        // Drawn last, dashed, so that where the module returns what it was told both show.
        if (h.driver != nullptr) c.add("driver", *h.driver, {0, 1});
        x.guide(c);
        out += c.html(x.next_id());
    }
    return out;
}

std::string element_charts(chart_context& x) {
    const section_state& s = x.s;
    std::string out;
    for (std::size_t e = 0; e < s.elements.size(); ++e) {
        chart c(element_name(s.elements[e]), "", x.span, 48, true);
        for (std::size_t r = 0; r < s.runs.size(); ++r) {
            // Each run has a track at this index, since write_element adds one to all of them
            // together.
            c.add(x.runs[r].empty() ? std::string("value") : x.runs[r], s.runs[r].elements[e],
                  returned_style(r));
        }
        x.guide(c);
        out += c.html(x.next_id());
    }
    return out;
}

std::string marker_html(chart_context& x) {
    marker_chart events("Events", x.span);
    bool any = false;
    for (std::size_t l = 0; l < lane_looks.size(); ++l) {
        const marker_track& track = x.s.markers[l];
        // Lanes without markers are left out, and with none at all there is no chart and no id is
        // used up.
        if (track.count() == 0) continue;
        events.add_lane(lane_looks[l].name, track, lane_looks[l].colour, lane_looks[l].labelled);
        any = true;
    }
    return any ? events.html(x.next_id()) : std::string();
}

} // namespace

void drive_plot::draw() {
    const section_state& s = *current_;
    ++sections_;
    // Span and guides are worked out once, so that the charts share one axis and the same dashed
    // lines.
    chart_context x{s, runs_, span_of(s), guides_of(s), ids_ + std::to_string(sections_)};
    std::string out = "<section class=\"run\" data-t0=\"" + std::to_string(x.span.from) +
                      "\" data-t1=\"" + std::to_string(x.span.to) + "\" aria-labelledby=\"" + x.id +
                      "-h\">\n<h2 id=\"" + x.id + "-h\">" + html_text(s.title) + "</h2>\n";
    out += summary_html(s);
    out += "<div class=\"readout\" aria-hidden=\"true\"></div>\n";
    out += marker_html(x);
    chart speed("Speed", std::string(field_of(state_id::speed).unit), x.span, 110, true);
    speed.add("speed", s.speed, {0, 0});
    x.guide(speed);
    out += speed.html(x.next_id());
    chart location("Location", std::string(field_of(state_id::location).unit), x.span, 70, true);
    location.add("location", s.location, {0, 0});
    x.guide(location);
    out += location.html(x.next_id());
    out += handle_charts(x);
    out += element_charts(x);
    out += failures_html(s);
    drawn_ += out + "</section>\n";
    // Cleared so that html does not draw the section a second time.
    current_.reset();
}

std::string drive_plot::html() {
    // The last section has no successor to have it drawn. The text is then moved out, so this is
    // to be called once, after the last result and finding.
    if (current_) draw();
    return std::move(drawn_);
}

std::string plot_page(const std::string& heading,
                      const std::vector<std::pair<std::string, std::string>>& facts,
                      drive_plot& plot) {
    std::string body = "<header>\n<h1>" + html_text(heading) + "</h1>\n<table class=\"facts\">\n";
    for (const auto& [name, text] : facts) {
        // Names and texts are plain text and are escaped here; the plot's part is finished HTML
        // and goes in as it is.
        body += "<tr><th scope=\"row\">" + html_text(name) + "</th><td class=\"mono\">" +
                html_text(text) + "</td></tr>\n";
    }
    body += "</table>\n<p class=\"muted\">Drag across a chart to zoom in, double-click to see it "
            "whole; the values under the pointer are read out above the charts.</p>\n</header>\n";
    return html_page(heading, body + plot.html());
}

} // namespace simhost
