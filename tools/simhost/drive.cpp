#include "tools/simhost/drive.hpp"

#include "tools/simhost/message.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/supervisor.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace simhost {

// ---- the vehicle's clock ----

VehicleState vehicle_clock::next(const action::frame_arguments& frame) {
    if (frame.step_ms) step_ms_ = *frame.step_ms;
    if (frame.speed) speed_ = *frame.speed;
    time_ms_ += step_ms_;
    location_ += static_cast<double>(speed_) / 3.6 * step_ms_ / 1000.0;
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

// ---- from scenarios to calls ----

// What the driver has set, as simhost has told the module instance that is playing: nothing
// after a Load or a Dispose, until the host reports a handle again.
struct told_handles {
    std::optional<int32_t> power;
    std::optional<int32_t> brake;
    std::optional<int32_t> reverser;
};

struct frame_row {
    VehicleState state{};
    told_handles driver;
    std::string events; // what happened since the previous frame
};

struct expectation_at {
    const action* what;
    std::size_t scenario;
};

struct planned_call {
    std::optional<frame_row> row;             // Elapse: the row it prints
    std::vector<expectation_at> expectations; // looked at once this call has returned
};

struct plan {
    std::vector<call> calls;
    std::vector<planned_call> info;
    std::vector<std::pair<std::size_t, int>> places; // tag - 1: scenario and line
    std::vector<const scenario*> scenarios;
};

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
            p.places.emplace_back(si, a.line);
            const auto tag = static_cast<int32_t>(p.places.size());
            const auto add = [&](call c) {
                c.tag = tag;
                p.calls.push_back(c);
                p.info.emplace_back();
            };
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
                null_panel = !a.panel_given;
                break;
            case action::kind::sound:
                null_sound = !a.sound_given;
                break;
            case action::kind::frame:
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

std::vector<call> planned_calls(const std::vector<scenario>& scenarios) {
    return plan_of(scenarios).calls;
}

namespace {

// ---- the table ----

std::string cell(const std::optional<int32_t>& value, bool changed, int width) {
    std::string text = value ? std::to_string(*value) + (changed ? "*" : " ") : "- ";
    if (text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string fixed(double value, int decimals, int width) {
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

// The shortest text that reads back as the same value.
template <class Real> std::string exact(Real value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string csv_quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string optional_text(const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

class table {
public:
    explicit table(bool csv) : csv_(csv) {}

    std::string header() const {
        if (csv_) {
            return "time_ms,speed,driver_power,driver_brake,driver_reverser,power,brake,reverser,"
                   "const_speed,panel22,changed,events\n";
        }
        return "    time_s   speed | driver   P    B    R | plug-in   P    B    R    C | p22 | "
               "events\n";
    }

    std::string row(const frame_row& r, const Handles& out, int32_t panel22) const {
        const told_handles& d = r.driver;
        const bool power_changed = d.power && out.power != *d.power;
        const bool brake_changed = d.brake && out.brake != *d.brake;
        const bool reverser_changed = d.reverser && out.reverser != *d.reverser;
        const bool changed = power_changed || brake_changed || reverser_changed;
        if (csv_) {
            return std::to_string(r.state.time) + ',' + exact(r.state.speed) + ',' +
                   optional_text(d.power) + ',' + optional_text(d.brake) + ',' +
                   optional_text(d.reverser) + ',' + std::to_string(out.power) + ',' +
                   std::to_string(out.brake) + ',' + std::to_string(out.reverser) + ',' +
                   std::to_string(out.const_speed) + ',' + std::to_string(panel22) + ',' +
                   (changed ? "1" : "0") + ',' + csv_quoted(r.events) + '\n';
        }
        return (changed ? ">" : " ") + fixed(r.state.time / 1000.0, 3, 9) +
               fixed(r.state.speed, 1, 8) + " |       " + cell(d.power, false, 5) +
               cell(d.brake, false, 5) + cell(d.reverser, false, 5) + "|        " +
               cell(out.power, power_changed, 5) + cell(out.brake, brake_changed, 5) +
               cell(out.reverser, reverser_changed, 5) + cell(out.const_speed, false, 5) + "|" +
               cell(panel22, false, 4) + "| " + r.events + '\n';
    }

    std::string footer() const {
        return csv_ ? std::string()
                    : "> and * mark the frames and handles where the plug-in changed the "
                      "driver's handle; - is a handle this instance has not been told.\n";
    }

private:
    bool csv_;
};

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

} // namespace

int drive_command(const drive_options& o) {
    std::vector<scenario> scenarios;
    if (!read_scenarios(o, scenarios)) return exit_status::bad_input;
    const plan p = plan_of(scenarios);

    std::string write_error;
    const auto print = [&](const std::string& text) {
        if (write_error.empty() && !text.empty() && !platform::write_out(text, write_error)) {
            platform::write_err("simhost: cannot write the table: " + write_error + "\n");
        }
    };
    const table t(o.csv);
    const table csv_table(true);
    std::string golden_csv = csv_table.header(); // what the golden file is compared with
    if (!o.csv) print("plug-in " + o.plugin + "\n");
    print(t.header());

    const auto place_of = [&](int32_t tag) -> std::string {
        if (tag <= 0 || static_cast<std::size_t>(tag) > p.places.size()) return {};
        const auto& [si, line] = p.places[static_cast<std::size_t>(tag) - 1];
        return p.scenarios[si]->file + ":" + std::to_string(line);
    };

    std::vector<int32_t> panel(static_cast<std::size_t>(o.panel_size), 0);
    std::vector<int32_t> sound(static_cast<std::size_t>(o.sound_size), 0);
    Handles last{};
    int failures = 0;
    int evaluated = 0;
    std::string module_line; // the module's output not yet shown: a line at a time
    const std::string mark = "module| ";

    job_request request;
    request.self = o.self;
    request.job.kind = channel::job_kind::play;
    const std::size_t path_length = std::min(o.plugin.size(), sizeof request.job.module - 1);
    std::copy_n(o.plugin.data(), path_length, request.job.module);
    request.job.panel_size = o.panel_size;
    request.job.sound_size = o.sound_size;
    // A drive may be as long as it likes; each call has the limit.
    request.job.timeout_ms = 24 * 3600 * 1000;
    request.call_limit_ms = o.timeout_ms;
    request.job.stream_results = 1;
    request.input = p.calls;
    request.place = place_of;
    request.on_result = [&](const channel::result_header& h,
                            const channel::element_change* changes) {
        for (uint32_t i = 0; i < h.changes; ++i) {
            const channel::element_change& c = changes[i];
            std::vector<int32_t>& array =
                c.array == static_cast<int32_t>(channel::array_id::panel) ? panel : sound;
            if (c.index >= 0 && static_cast<std::size_t>(c.index) < array.size()) {
                array[static_cast<std::size_t>(c.index)] = c.value;
            }
        }
        if (h.call == 0 || h.call > p.info.size()) return;
        const planned_call& info = p.info[h.call - 1];
        if (!info.row || h.has_value == 0) return;
        last = h.handles;
        print(t.row(*info.row, last, panel.size() > 22 ? panel[22] : 0));
        if (!o.golden.file.empty()) {
            golden_csv += csv_table.row(*info.row, last, panel.size() > 22 ? panel[22] : 0);
        }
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
            ++evaluated;
            if (got != x.wanted) {
                ++failures;
                platform::write_err(p.scenarios[e.scenario]->file + ":" +
                                    std::to_string(e.what->line) + ": " + e.what->text + ": got " +
                                    std::to_string(got) + "\n");
            }
        }
    };
    // The module's output goes to standard error, each line marked, never into the table.
    uint64_t shown = 0;
    request.on_output = [&](const char* data, std::size_t size) {
        if (shown >= module_output::kept) return;
        shown += size;
        module_line.append(data, size);
        std::size_t end = 0;
        while ((end = module_line.find('\n')) != std::string::npos) {
            platform::write_err(mark + module_line.substr(0, end) + "\n");
            module_line.erase(0, end + 1);
        }
        if (shown >= module_output::kept) {
            platform::write_err(mark + module_line + "\n" + mark +
                                "[... more output; the last of it follows at the end ...]\n");
            module_line.clear();
        }
    };

    const job_report report = run_job(request);
    if (!module_line.empty() && shown < module_output::kept) {
        platform::write_err(mark + module_line + "\n");
    }
    if (report.output.total() > module_output::kept) {
        std::string tail =
            mark + "[... " + counted(report.output.left_out(), "byte") + " left out ...]\n";
        module_output final_part;
        const std::string kept = report.output.tail();
        final_part.append(kept.data(), kept.size());
        platform::write_err(tail + final_part.marked(mark));
    }
    print(t.footer());

    int status = exit_status::ok;
    if (report.unusable && !report.faulted) {
        platform::write_err(report.reason + "\n");
        return exit_status::no_module;
    }
    std::size_t expectations = 0;
    for (const planned_call& c : p.info)
        expectations += c.expectations.size();
    if (failures > 0) {
        platform::write_err(counted(static_cast<uint64_t>(failures), "expectation") + " failed\n");
        status = exit_status::failed;
    }
    if (report.faulted || report.outcome != channel::outcome::pass) {
        platform::write_err("simhost: the module faulted: " + report.reason + "\n");
        const auto not_reached = static_cast<int>(expectations) - evaluated;
        if (not_reached > 0) {
            platform::write_err(counted(static_cast<uint64_t>(not_reached), "expectation") +
                                " not reached\n");
        }
        status = std::max(status, report.faulted ? exit_status::faulted : exit_status::failed);
    }
    if (!o.golden.file.empty()) {
        const bool finished = !report.faulted && report.outcome == channel::outcome::pass;
        status = std::max(status, judge_golden(o.golden, golden_csv, finished));
    }
    if (!write_error.empty()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
