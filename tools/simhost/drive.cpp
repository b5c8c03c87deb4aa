/*
 * Turns scenarios into one list of calls, plays it into a plug-in and shows the frames as a table
 * or CSV, or the outcome as JSON. plan_of makes the calls along with a parallel list of the rows
 * and expectations that belong to them, taking each frame's state from a vehicle_clock. During the
 * run, the result callback in drive_command updates the host's arrays, judges expectations and
 * feeds up to three tables: the screen, the report file and the CSV for the golden comparison. The
 * summary, the reports and the exit status follow once the run has ended.
 */
#include "tools/simhost/drive.hpp"

#include "tools/simhost/json_report.hpp"
#include "tools/simhost/message.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/supervisor.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace simhost {

// ---- the vehicle's clock ----

VehicleState vehicle_clock::next(const action::frame_arguments& frame) {
    // A step or speed given once stays in force for later frames that give none. At speed 72 with
    // a 50 ms step the vehicle moves at 72 / 3.6 = 20 m/s, so location grows by 1 m per frame.
    if (frame.step_ms) step_ms_ = *frame.step_ms;
    if (frame.speed) speed_ = *frame.speed;
    time_ms_ += step_ms_;
    location_ += static_cast<double>(speed_) / 3.6 * step_ms_ / 1000.0;
    // Exact values replace the advanced ones for this frame and are then dropped, and later frames
    // count on from them: time set to 1000 with a 50 ms step gives 1000, then 1050.
    if (exact_time_) time_ms_ = *exact_time_;
    if (exact_location_) location_ = *exact_location_;
    exact_time_.reset();
    exact_location_.reset();
    VehicleState state = readings_;
    state.location = location_;
    state.speed = speed_;
    // The host's clock is an int32 of milliseconds; a very long drive wraps it.
    state.time = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(time_ms_)));
    return state;
}

// Time and location are held for the next frame alone, as next() uses them up. The pressures and
// the current go into readings_ and are reported by each later frame until they are set again.
void vehicle_clock::set(const action::state_setting& setting) {
    const auto reading = static_cast<float>(setting.value);
    switch (setting.what) {
    case action::field::time:
        exact_time_ = static_cast<int32_t>(setting.value);
        break;
    case action::field::location:
        exact_location_ = setting.value;
        break;
    case action::field::bc_pressure:
        readings_.bc_pressure = reading;
        break;
    case action::field::mr_pressure:
        readings_.mr_pressure = reading;
        break;
    case action::field::er_pressure:
        readings_.er_pressure = reading;
        break;
    case action::field::bp_pressure:
        readings_.bp_pressure = reading;
        break;
    case action::field::sap_pressure:
        readings_.sap_pressure = reading;
        break;
    case action::field::current:
        readings_.current = reading;
        break;
    }
}

namespace {

// "tests/scenarios/a.scn" as "a.scn".
std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- from scenarios to calls ----

// What the driver has set, as simhost has told the module instance that is playing: nothing
// after a Load or a Dispose, until the host reports a handle again.
struct told_handles {
    std::optional<int32_t> power;
    std::optional<int32_t> brake;
    std::optional<int32_t> reverser;
};

// state and driver are copies taken while planning, so a row shows what had been told by that
// frame and not what later actions changed.
struct frame_row {
    VehicleState state{};
    told_handles driver;
    std::string events; // what happened since the previous frame
};

// what points into the caller's scenario and is also the key under which drive_command stores the
// result; scenario is the index that leads to the file name.
struct expectation_at {
    const action* what;
    std::size_t scenario;
};

struct planned_call {
    std::optional<frame_row> row;             // Elapse: the row it prints
    std::vector<expectation_at> expectations; // looked at once this call has returned
};

// calls and info run in parallel: entry i of one belongs to entry i of the other, and the result
// callback finds its info by taking 1 from the call number. The plan points into the scenarios it
// was made from, so that vector must outlive it and must not be changed meanwhile.
struct plan {
    std::vector<call> calls;
    std::vector<planned_call> info;
    std::vector<std::pair<std::size_t, int>> places; // tag - 1: scenario and line
    std::vector<const scenario*> scenarios;
};

// Handles told, pending events, the null-array switches and the last frame carry over from one
// scenario to the next, because all of them are played as one sequence of calls. The clock alone
// starts afresh.
plan plan_of(const std::vector<scenario>& scenarios) {
    plan p;
    told_handles told;
    std::string pending;
    std::optional<std::size_t> last_frame;
    bool null_panel = false;
    bool null_sound = false;
    for (std::size_t si = 0; si < scenarios.size(); ++si) {
        const scenario& s = scenarios[si];
        p.scenarios.push_back(&s);
        // Each scenario is a drive of its own: its clock starts again.
        vehicle_clock clock;
        for (const action& a : s.actions) {
            // Each action gets a place, even one that makes no call, so a tag is the action's
            // position: load, state, and a frame with repeat 2 give tag 1 to the Load and tag 3 to
            // both Elapse calls.
            p.places.emplace_back(si, a.line);
            const auto tag = static_cast<int32_t>(p.places.size());
            // Adding to both lists in one step keeps them aligned. A call pushed without add needs
            // its own info entry, as the closing Dispose gets.
            const auto add = [&](call c) {
                c.tag = tag;
                p.calls.push_back(c);
                p.info.emplace_back();
            };
            // Texts collect here until a frame takes them for its events column. Those after the
            // last frame have no row to appear in.
            if (a.what != action::kind::frame && a.what != action::kind::expect) {
                pending += (pending.empty() ? "" : ", ") + a.text;
            }
            switch (a.what) {
            case action::kind::spec:
                add(call::with(entry::SetVehicleSpec, a.spec));
                break;
            case action::kind::initialize:
                add(call::with(entry::Initialize, a.value));
                break;
            case action::kind::load:
                told = {};
                add(call::of(entry::Load));
                break;
            case action::kind::dispose:
                told = {};
                add(call::of(entry::Dispose));
                break;
            case action::kind::power:
                told.power = a.value;
                add(call::with(entry::SetPower, a.value));
                break;
            case action::kind::brake:
                told.brake = a.value;
                add(call::with(entry::SetBrake, a.value));
                break;
            case action::kind::reverser:
                told.reverser = a.value;
                add(call::with(entry::SetReverser, a.value));
                break;
            case action::kind::key_down:
                add(call::with(entry::KeyDown, a.value));
                break;
            case action::kind::key_up:
                add(call::with(entry::KeyUp, a.value));
                break;
            case action::kind::horn:
                add(call::with(entry::HornBlow, a.value));
                break;
            case action::kind::door_open:
                add(call::of(entry::DoorOpen));
                break;
            case action::kind::door_close:
                add(call::of(entry::DoorClose));
                break;
            case action::kind::version:
                add(call::of(entry::GetPluginVersion));
                break;
            case action::kind::signal:
                add(call::with(entry::SetSignal, a.value));
                break;
            case action::kind::beacon:
                add(call::with(entry::SetBeaconData, a.beacon));
                break;
            case action::kind::state:
                clock.set(a.state);
                break;
            case action::kind::panel:
                // Makes no call itself: it decides the flag that later frames carry until another
                // panel action changes it.
                null_panel = !a.panel_given;
                break;
            case action::kind::sound:
                null_sound = !a.sound_given;
                break;
            case action::kind::frame:
                // A frame with a repeat becomes that many Elapse calls, with the clock advanced
                // for each. Pending events go to the first of them; the clear is needed because a
                // moved-from string has no specified content.
                for (int32_t i = 0; i < a.frame.repeat; ++i) {
                    frame_row row;
                    row.state = clock.next(a.frame);
                    row.driver = told;
                    row.events = std::move(pending);
                    pending.clear();
                    call c = call::with(entry::Elapse, row.state);
                    if (null_panel) c.flags |= call::null_panel;
                    if (null_sound) c.flags |= call::null_sound;
                    add(c);
                    // Has to follow add, which appends the empty info entry; before it, back()
                    // would be the previous call's.
                    p.info.back().row = std::move(row);
                    last_frame = p.calls.size() - 1;
                }
                break;
            case action::kind::expect:
                // The parser refuses an expectation before the first frame of its file.
                if (last_frame) p.info[*last_frame].expectations.push_back({&a, si});
                break;
            }
        }
    }
    // A host disposes of the plug-in before it unloads it.
    p.calls.push_back(call::of(entry::Dispose));
    p.info.emplace_back();
    return p;
}

} // namespace

// Only the calls are handed out. The plan's pointers into scenarios go away with the plan, so the
// argument may be a temporary, as in diff_command.
std::vector<call> planned_calls(const std::vector<scenario>& scenarios) {
    return plan_of(scenarios).calls;
}

namespace {

// ---- the table ----

// A column besides the handles: an element of a host array, or a field of the vehicle state.
struct column {
    enum class source { panel, sound, state };
    source from = source::panel;
    int32_t index = 0;                             // panel and sound
    action::field field = action::field::location; // state

    // Lets std::find look a column up by value. field takes part as well, so panel and sound
    // columns have to keep its default, or equal elements would not match.
    bool operator==(const column&) const = default;
};

// Without --show: panel element 22, then the elements the module writes, up to this many.
constexpr std::size_t automatic_columns = 8;

std::string title(const column& c, bool csv) {
    switch (c.from) {
    case column::source::panel:
        return (csv ? "panel" : "p") + std::to_string(c.index);
    case column::source::sound:
        return (csv ? "sound" : "s") + std::to_string(c.index);
    case column::source::state:
        break;
    }
    return std::string(field_name(c.field));
}

std::string named(const column& c) {
    if (c.from == column::source::state) return std::string(field_name(c.field));
    return (c.from == column::source::panel ? "panel " : "sound ") + std::to_string(c.index);
}

// The last character is kept for the mark, so digits line up with or without it: in width 5, a
// changed 3 is three spaces and 3*, an unchanged one is three spaces, 3 and a space. Without a
// value there is a dash. Longer text is not cut.
std::string cell(const std::optional<int32_t>& value, bool changed, int width) {
    std::string text = value ? std::to_string(*value) + (changed ? "*" : " ") : "- ";
    if (text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string right(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string fixed(double value, int decimals, int width) {
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

// Doubles the quotes inside the text, the usual CSV escape, so commas and quotes in events or
// failures stay within one field.
std::string csv_quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Empty, and not 0, for a handle that has not been told, so the CSV keeps the two apart.
std::string optional_text(const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::string state_text(const VehicleState& s, action::field f) {
    switch (f) {
    case action::field::time:
        return std::to_string(s.time);
    case action::field::location:
        return exact_text(s.location);
    case action::field::bc_pressure:
        return exact_text(s.bc_pressure);
    case action::field::mr_pressure:
        return exact_text(s.mr_pressure);
    case action::field::er_pressure:
        return exact_text(s.er_pressure);
    case action::field::bp_pressure:
        return exact_text(s.bp_pressure);
    case action::field::sap_pressure:
        return exact_text(s.sap_pressure);
    case action::field::current:
        return exact_text(s.current);
    }
    return {};
}

// "panel:22", "sound:3" or a field of the vehicle state, as --show names a column.
bool parse_column(const std::string& text, const drive_options& o, column& out,
                  std::string& error) {
    if (const auto field = field_named(text)) {
        out = {column::source::state, 0, *field};
        return true;
    }
    const std::size_t colon = text.find(':');
    const std::string array = text.substr(0, colon);
    const bool panel = array == "panel";
    if (colon == std::string::npos || (!panel && array != "sound")) {
        error = "expected panel:N, sound:N or a field of the vehicle state (time, location, "
                "bc_pressure, mr_pressure, er_pressure, bp_pressure, sap_pressure, current), "
                "found \"" +
                text + "\"";
        return false;
    }
    const int32_t size = panel ? o.panel_size : o.sound_size;
    int32_t index = -1;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, problem] = std::from_chars(first, last, index);
    // The number must reach to the end of the text: panel:22x stops early and panel: has no
    // digits, so both are refused. With a size of 256, index 255 is the last accepted.
    if (problem != std::errc() || end != last || first == last || index < 0 || index >= size) {
        error = "expected an element of the " + std::string(panel ? "panel" : "sound array") +
                " from 0 to " + std::to_string(size - 1) + " (--" + array + "-size), found \"" +
                text + "\"";
        return false;
    }
    // Leaves field at its default, which the comparison of columns relies on.
    out = {panel ? column::source::panel : column::source::sound, index};
    return true;
}

// One frame as it is shown: what the host reported, what the module returned and wrote, and the
// expectations that failed on it.
struct frame_view {
    // Borrowed, like panel and sound below: a view is built for one result, and the table keeps
    // none of its pointers.
    const frame_row* row = nullptr;
    Handles out{};
    const std::vector<int32_t>* panel = nullptr;
    const std::vector<int32_t>* sound = nullptr;
    std::string failures; // "failing.scn:5: expect reverser 1: got 0; ..."
};

class table {
public:
    // previous_ is sized from columns_ and not from the parameter, which has been moved from by
    // then. This depends on columns_ being declared before previous_.
    table(bool csv, std::vector<column> columns, bool automatic, bool changes_only, palette colors)
        : csv_(csv), columns_(std::move(columns)), previous_(columns_.size(), 0),
          automatic_(automatic), changes_only_(changes_only), colors_(colors) {}

    // A scenario begins: its own section and header in the text table; in CSV, which has one
    // header, the header before the first.
    std::string section(const std::string& file) {
        // Makes the scenario's first frame appear even when only changes are shown. The text
        // header is not printed here but left to row(), which may add columns before it.
        first_in_section_ = true;
        if (csv_) {
            if (csv_header_done_) return {};
            csv_header_done_ = true;
            std::string line = "scenario,time_ms,speed,driver_power,driver_brake,driver_reverser,"
                               "power,brake,reverser,const_speed";
            for (const column& c : columns_)
                line += "," + title(c, true);
            return line + ",changed,events,failed\n";
        }
        header_due_ = true;
        return colors_.paint("scenario " + file, palette::tone::note) + "\n";
    }

    // The row of a frame, or nothing when only changes are shown and nothing changed. `written`
    // holds the elements the module has changed so far, in the order it first changed them.
    std::string row(const std::string& file, const frame_view& v,
                    const std::vector<column>& written) {
        std::string out;
        // Only the text table grows, as its header can be printed again. CSV has a single header,
        // so its number of fields must stay fixed.
        if (automatic_ && !csv_) {
            const std::size_t before = columns_.size();
            for (const column& c : written) {
                // The limit counts the columns already there: with panel 22 taking one, up to 7
                // more are added, in the order the module first wrote them.
                if (columns_.size() >= automatic_columns) break;
                if (std::find(columns_.begin(), columns_.end(), c) == columns_.end()) {
                    columns_.push_back(c);
                    previous_.push_back(0); // the arrays start at 0
                }
            }
            // A column is added as soon as the module first writes its element.
            header_due_ = header_due_ || columns_.size() != before;
        }
        if (header_due_ && !csv_) out += header();
        header_due_ = false;
        const told_handles& d = v.row->driver;
        // A handle counts as changed only if the driver's position is known: told 3 and returned 5
        // is a change, while one not yet told is not.
        const bool power_changed = d.power && v.out.power != *d.power;
        const bool brake_changed = d.brake && v.out.brake != *d.brake;
        const bool reverser_changed = d.reverser && v.out.reverser != *d.reverser;
        const bool changed = power_changed || brake_changed || reverser_changed;

        bool output_changed = !last_out_ || std::memcmp(&*last_out_, &v.out, sizeof v.out) != 0;
        std::vector<std::string> values;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const column& c = columns_[i];
            // Vehicle state does not count as output. Otherwise a time column, which moves by
            // itself, would make a moving clock look like a change by the module.
            if (c.from == column::source::state) {
                values.push_back(state_text(v.row->state, c.field));
                continue;
            }
            const std::vector<int32_t>& array =
                c.from == column::source::panel ? *v.panel : *v.sound;
            const int32_t value = array[static_cast<std::size_t>(c.index)];
            output_changed = output_changed || value != previous_[i];
            previous_[i] = value;
            values.push_back(std::to_string(value));
        }
        // Recorded, like previous_, before the row may be dropped below, so a change is measured
        // against the frame before and not against the last row printed.
        last_out_ = v.out;
        const bool wanted = !changes_only_ || first_in_section_ || output_changed ||
                            !v.row->events.empty() || !v.failures.empty();
        first_in_section_ = false;
        // out may already hold a header here. header_due_ has been cleared, so returning an empty
        // string instead would lose that header for the rows that follow.
        if (!wanted) return out;

        if (csv_) {
            // The order of fields must match the header line in section(): scenario to
            // const_speed, the chosen columns, then changed, events and failed.
            out += csv_quoted(file) + ',' + std::to_string(v.row->state.time) + ',' +
                   exact_text(v.row->state.speed) + ',' + optional_text(d.power) + ',' +
                   optional_text(d.brake) + ',' + optional_text(d.reverser) + ',' +
                   std::to_string(v.out.power) + ',' + std::to_string(v.out.brake) + ',' +
                   std::to_string(v.out.reverser) + ',' + std::to_string(v.out.const_speed);
            for (const std::string& value : values)
                out += ',' + value;
            return out + ',' + (changed ? "1" : "0") + ',' + csv_quoted(v.row->events) + ',' +
                   csv_quoted(v.failures) + '\n';
        }
        // A failed expectation outranks a changed handle, so a frame with both shows !.
        const char* mark = !v.failures.empty() ? "!" : changed ? ">" : " ";
        out += mark + fixed(v.row->state.time / 1000.0, 3, 9) + fixed(v.row->state.speed, 1, 8) +
               " |       " + cell(d.power, false, 5) + cell(d.brake, false, 5) +
               cell(d.reverser, false, 5) + "|        " + cell(v.out.power, power_changed, 5) +
               cell(v.out.brake, brake_changed, 5) + cell(v.out.reverser, reverser_changed, 5) +
               cell(v.out.const_speed, false, 5) + "|";
        for (std::size_t i = 0; i < columns_.size(); ++i)
            out += " " + right(values[i], width(columns_[i])) + " ";
        out += "| " + v.row->events;
        if (!v.failures.empty()) {
            out += (v.row->events.empty() ? "" : " ") +
                   colors_.paint("FAILED " + v.failures, palette::tone::fail);
        }
        return out + '\n';
    }

    // The legend, the elements written but not shown, and the summary.
    std::string footer(const std::vector<column>& written, const std::string& summary) const {
        if (csv_) return {};
        std::string out = "> and * mark the frames and handles where the plug-in changed the "
                          "driver's handle; - is a handle this instance has not been told; ! marks "
                          "a frame where an expectation failed.\n";
        std::string unshown;
        // Written elements are listed only when the columns were picked automatically; those
        // beyond the limit of 8 turn up here.
        if (automatic_) {
            for (const column& c : written) {
                if (std::find(columns_.begin(), columns_.end(), c) != columns_.end()) continue;
                unshown += (unshown.empty() ? "" : ", ") + named(c);
            }
        }
        if (!unshown.empty()) {
            out += "The module also wrote " + unshown + "; --show picks the columns.\n";
        }
        return out + summary;
    }

private:
    // Shared by header() and row(), which keeps them aligned. A title longer than the minimum
    // widens its column: p22 takes 3 characters, p100 takes 4.
    static std::size_t width(const column& c) {
        return std::max<std::size_t>(title(c, false).size(),
                                     c.from == column::source::state ? 8 : 3);
    }

    // The spacing mirrors row(): one character for the mark, 9 for the time and 8 for the speed
    // make up the first 18. A width changed there has to change here.
    std::string header() const {
        std::string line =
            "    time_s   speed | driver   P    B    R | plug-in   P    B    R    C |";
        for (const column& c : columns_)
            line += " " + right(title(c, false), width(c)) + " ";
        return line + "| events\n";
    }

    bool csv_;
    std::vector<column> columns_;
    std::vector<int32_t> previous_; // each column's value on the frame before
    bool automatic_;
    bool changes_only_;
    palette colors_;
    bool csv_header_done_ = false;
    bool first_in_section_ = true;
    bool header_due_ = false;
    std::optional<Handles> last_out_;
};

// Without files the built-in demo is played. Files are read in order, and the first problem is
// reported and ends the reading, so out may be partly filled and is not to be used after false.
bool read_scenarios(const drive_options& o, std::vector<scenario>& out) {
    if (o.scenarios.empty()) {
        parse_result parsed = parse_scenario(demo_scenario, "demo.scn");
        if (!parsed.parsed) {
            platform::write_err(parsed.error + "\n");
            return false;
        }
        out.push_back(std::move(*parsed.parsed));
        return true;
    }
    for (const std::string& file : o.scenarios) {
        std::string text;
        std::string error;
        const std::string name = file == "-" ? "<stdin>" : file;
        if (!platform::read_file(file, text, error)) {
            platform::write_err(std::string(name).append(": cannot read the scenario: ") + error +
                                "\n");
            return false;
        }
        parse_result parsed = parse_scenario(text, name);
        if (!parsed.parsed) {
            platform::write_err(parsed.error + "\n");
            return false;
        }
        for (const action& a : parsed.parsed->actions) {
            if (a.what != action::kind::expect) continue;
            const bool panel = a.expect.what == action::target::panel;
            const bool sound = a.expect.what == action::target::sound;
            const int32_t size = panel ? o.panel_size : o.sound_size;
            // The result callback indexes the arrays with this element and does no check of its
            // own, so one past the end has to be refused here: with 256 elements, 255 passes and
            // 256 does not.
            if ((panel || sound) && a.expect.element >= size) {
                platform::write_err(name + ":" + std::to_string(a.line) + ": " + a.text +
                                    ": element " + std::to_string(a.expect.element) +
                                    " is past the " + (panel ? "panel" : "sound array") + " of " +
                                    std::to_string(size) + " elements (--" +
                                    (panel ? "panel" : "sound") + "-size)\n");
                return false;
            }
        }
        out.push_back(std::move(*parsed.parsed));
    }
    return true;
}

// What became of one expectation.
struct expectation_result {
    bool failed = false;
    int32_t got = 0;
};

std::string summary_of(uint32_t frames, std::size_t expectations, std::size_t failed,
                       std::size_t not_reached) {
    std::string text = counted(frames, "frame") + "; " + counted(expectations, "expectation");
    if (expectations > 0) {
        // Held is what remains: 5 expectations with 1 failed and 1 not reached leave 3. The
        // subtraction needs the two groups to be separate, and they are, as a failure is counted
        // only for an expectation that was reached.
        text += ": " + std::to_string(expectations - failed - not_reached) + " held, " +
                std::to_string(failed) + " failed";
        if (not_reached > 0) text += ", " + std::to_string(not_reached) + " not reached";
    }
    return text + "\n";
}

drive_record record_of(const drive_options& o, const plan& p,
                       const std::map<const action*, expectation_result>& results,
                       const std::vector<uint32_t>& frames, const job_report& report, int status) {
    drive_record record;
    record.module = o.plugin;
    for (std::size_t si = 0; si < p.scenarios.size(); ++si) {
        drive_record::scenario_record& s = record.scenarios.emplace_back();
        s.file = p.scenarios[si]->file;
        s.frames = frames[si];
        for (const action& a : p.scenarios[si]->actions) {
            if (a.what != action::kind::expect) continue;
            drive_record::expectation& e = s.expectations.emplace_back();
            e.line = a.line;
            e.text = a.text;
            e.wanted = a.expect.wanted;
            // Looked up by the action's address, the key the result callback used. An expectation
            // without an entry was not reached, and its result keeps the default.
            const auto found = results.find(&a);
            if (found != results.end()) {
                e.result = found->second.failed ? drive_record::finding::failed
                                                : drive_record::finding::held;
                e.got = found->second.got;
            }
        }
    }
    // Wider than report.faulted: an outcome other than a pass counts too, and its reason is
    // recorded as the fault.
    record.faulted = report.faulted || report.outcome != channel::outcome::pass;
    if (record.faulted) record.fault = report.reason;
    record.exit_status = status;
    return record;
}

} // namespace

int drive_command(const drive_options& o) {
    std::vector<scenario> scenarios;
    if (!read_scenarios(o, scenarios)) return exit_status::bad_input;
    std::vector<column> shown;
    for (const std::string& name : o.show) {
        column c;
        std::string error;
        if (!parse_column(name, o, c, error)) {
            platform::write_err("simhost: --show: " + error + "\n");
            return exit_status::bad_input;
        }
        shown.push_back(c);
    }
    const bool automatic = shown.empty();
    if (automatic) shown.push_back({column::source::panel, 22});
    const plan p = plan_of(scenarios);

    // Standard output gets the table for a person unless the format is asked for there; a report
    // file gets the format asked for.
    const drive_format screen_format = o.report.empty() ? o.format : drive_format::text;
    const palette colors = palette::for_stdout(o.color);
    std::optional<table> screen;
    if (screen_format != drive_format::json && !o.quiet) {
        screen.emplace(screen_format == drive_format::csv, shown, automatic, o.changes, colors);
    }
    std::optional<table> file_table;
    if (!o.report.empty() && o.format != drive_format::json) {
        file_table.emplace(o.format == drive_format::csv, shown, automatic, o.changes,
                           palette::plain());
    }
    std::string file_text;

    std::string write_error;
    const auto print = [&](const std::string& text) {
        if (write_error.empty() && !text.empty() && !platform::write_out(text, write_error)) {
            platform::write_err("simhost: cannot write the table: " + write_error + "\n");
        }
    };
    if (screen_format == drive_format::text && !o.quiet) print("plug-in " + o.plugin + "\n");
    if (file_table && o.format == drive_format::text) file_text += "plug-in " + o.plugin + "\n";
    // The CSV the golden file is compared with: every row, whatever is printed.
    std::optional<table> golden_table;
    std::string golden_csv;
    if (!o.golden.file.empty()) golden_table.emplace(true, shown, false, false, palette::plain());

    const auto place_of = [&](int32_t tag) -> std::string {
        if (tag <= 0 || static_cast<std::size_t>(tag) > p.places.size()) return {};
        const auto& [si, line] = p.places[static_cast<std::size_t>(tag) - 1];
        return p.scenarios[si]->file + ":" + std::to_string(line);
    };

    std::vector<int32_t> panel(static_cast<std::size_t>(o.panel_size), 0);
    std::vector<int32_t> sound(static_cast<std::size_t>(o.sound_size), 0);
    std::vector<column> written; // in the order the module first changed them
    std::map<const action*, expectation_result> results;
    std::vector<uint32_t> frames(p.scenarios.size(), 0);
    std::optional<std::size_t> section;
    Handles last{};
    std::size_t failures = 0;
    std::string module_line; // the module's output not yet shown: a line at a time
    const std::string mark = "module| ";

    job_request request = play_job(o.self, o.plugin, o.panel_size, o.sound_size);
    // A drive may be as long as it likes; each call has the limit.
    request.job.timeout_ms = 24 * 3600 * 1000;
    request.call_limit_ms = o.timeout_ms;
    request.job.stream_results = 1;
    request.input = p.calls;
    request.place = place_of;
    // Takes one streamed result through the arrays, the expectations and the rows, in that order.
    // Writes are taken in for any call, so what a Load changed shows in the next frame's row; the
    // rest applies only to an Elapse that returned a value.
    request.on_result = [&](const channel::result_header& h,
                            const channel::element_change* changes) {
        for (uint32_t i = 0; i < h.changes; ++i) {
            const channel::element_change& c = changes[i];
            const bool to_panel = c.array == static_cast<int32_t>(channel::array_id::panel);
            std::vector<int32_t>& array = to_panel ? panel : sound;
            if (c.index < 0 || static_cast<std::size_t>(c.index) >= array.size()) continue;
            array[static_cast<std::size_t>(c.index)] = c.value;
            const column changed{to_panel ? column::source::panel : column::source::sound, c.index};
            if (std::find(written.begin(), written.end(), changed) == written.end()) {
                written.push_back(changed);
            }
        }
        if (h.call == 0 || h.call > p.info.size()) return;
        const planned_call& info = p.info[h.call - 1];
        if (!info.row || h.has_value == 0) return;
        last = h.handles;
        frame_view view{&*info.row, last, &panel, &sound, {}};
        for (const expectation_at& e : info.expectations) {
            const action::expectation& x = e.what->expect;
            int32_t got = 0;
            switch (x.what) {
            case action::target::brake:
                got = last.brake;
                break;
            case action::target::power:
                got = last.power;
                break;
            case action::target::reverser:
                got = last.reverser;
                break;
            case action::target::const_speed:
                got = last.const_speed;
                break;
            case action::target::panel:
                got = panel[static_cast<std::size_t>(x.element)];
                break;
            case action::target::sound:
                got = sound[static_cast<std::size_t>(x.element)];
                break;
            }
            // Each expectation hangs on one frame, so it is judged at most once; those without an
            // entry at the end are the ones not reached.
            results[e.what] = {got != x.wanted, got};
            if (got != x.wanted) {
                ++failures;
                const std::string finding = p.scenarios[e.scenario]->file + ":" +
                                            std::to_string(e.what->line) + ": " + e.what->text +
                                            ": got " + std::to_string(got);
                view.failures += (view.failures.empty() ? "" : "; ") + finding;
                platform::write_err(finding + "\n");
            }
        }
        // A call with a row was added by add in plan_of, so its tag is at least 1 and the index is
        // valid.
        const int32_t tag = p.calls[h.call - 1].tag;
        const std::size_t si = p.places[static_cast<std::size_t>(tag) - 1].first;
        ++frames[si];
        const std::string& file = p.scenarios[si]->file;
        // section starts empty, which differs from any index, so the first frame opens a section
        // too. A scenario without frames gets none.
        if (section != si) {
            section = si;
            if (screen) print(screen->section(file));
            if (file_table) file_text += file_table->section(file);
            if (golden_table) golden_csv += golden_table->section(file_name_of(file));
        }
        if (screen) print(screen->row(file, view, written));
        if (file_table) file_text += file_table->row(file, view, written);
        // A drive from another folder is the same drive: the golden CSV names each scenario by
        // its file name alone.
        if (golden_table) golden_csv += golden_table->row(file_name_of(file), view, written);
    };
    // The module's output goes to standard error, each line marked, never into the table.
    uint64_t shown_output = 0;
    request.on_output = [&](const char* data, std::size_t size) {
        // The limit counts bytes, and a chunk that crosses it is still shown whole. An unfinished
        // line waits in module_line: ab, then c, a newline and d, prints abc and holds d.
        if (shown_output >= module_output::kept) return;
        shown_output += size;
        module_line.append(data, size);
        std::size_t end = 0;
        while ((end = module_line.find('\n')) != std::string::npos) {
            platform::write_err(mark + module_line.substr(0, end) + "\n");
            module_line.erase(0, end + 1);
        }
        if (shown_output >= module_output::kept) {
            platform::write_err(mark + module_line + "\n" + mark +
                                "[... more output; the last of it follows at the end ...]\n");
            module_line.clear();
        }
    };

    const job_report report = run_job(request);
    if (!module_line.empty() && shown_output < module_output::kept) {
        platform::write_err(mark + module_line + "\n");
    }
    // The end of a long output is taken from the report and shown now. It passes through a fresh
    // module_output so that marked() can put the prefix on its lines.
    if (report.output.total() > module_output::kept) {
        std::string tail =
            mark + "[... " + counted(report.output.left_out(), "byte") + " left out ...]\n";
        module_output final_part;
        const std::string kept = report.output.tail();
        final_part.append(kept.data(), kept.size());
        platform::write_err(tail + final_part.marked(mark));
    }

    std::size_t expectations = 0;
    for (const planned_call& c : p.info)
        expectations += c.expectations.size();
    // Each key in results is an expectation from the plan, so this cannot go below zero.
    const std::size_t not_reached = expectations - results.size();
    uint32_t played = 0;
    for (const uint32_t n : frames)
        played += n;
    const std::string summary = summary_of(played, expectations, failures, not_reached);
    if (screen) print(screen->footer(written, summary));
    if (o.quiet && screen_format == drive_format::text) print(summary);
    if (file_table) file_text += file_table->footer(written, summary);

    int status = exit_status::ok;
    // A module that could not be used has its own status, and failed expectations are then not
    // looked at. A fault takes the other branch even if unusable is set as well.
    if (report.unusable && !report.faulted) {
        platform::write_err(report.reason + "\n");
        status = exit_status::no_module;
    } else {
        if (failures > 0) {
            platform::write_err(counted(failures, "expectation") + " failed\n");
            status = exit_status::failed;
        }
        if (report.faulted || report.outcome != channel::outcome::pass) {
            platform::write_err("simhost: the module faulted: " + report.reason + "\n");
            if (not_reached > 0) {
                platform::write_err(counted(not_reached, "expectation") + " not reached\n");
            }
            status = std::max(status, report.faulted ? exit_status::faulted : exit_status::failed);
        }
    }
    // Comes after the status from the run is settled, because the record contains it. With JSON
    // there is no file_table, so file_text is still empty when the document is put there.
    if (o.format == drive_format::json) {
        const std::string document = json_report(record_of(o, p, results, frames, report, status));
        if (o.report.empty()) {
            print(document);
        } else {
            file_text = document;
        }
    }
    if (!o.report.empty()) {
        std::string error;
        if (!platform::write_file(o.report, file_text, error)) {
            platform::write_err("simhost: cannot write the report to " + o.report + ": " + error +
                                "\n");
            status = std::max(status, exit_status::bad_input);
        }
    }
    if (!o.golden.file.empty()) {
        // judge_golden is told whether the run came to its end, because after a fault golden_csv
        // holds only the rows up to that point.
        const bool finished = !report.faulted && report.outcome == channel::outcome::pass;
        status = std::max(status, judge_golden(o.golden, golden_csv, finished));
    }
    // print drops text after the first failed write, so this is where a table cut short reaches
    // the exit status.
    if (!write_error.empty()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
