#include "tools/simhost/drive.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace simhost {

namespace {

// What the driver has set, as simhost told the plug-in.
struct driver_handles {
    int32_t power = 0;
    int32_t brake = 0;
    int32_t reverser = 0;
};

struct frame_row {
    int32_t time = 0;
    float speed = 0.0f;
    driver_handles driver;
    Handles out{};
    int32_t panel22 = 0;
    std::string events;
};

std::string cell(int32_t value, bool changed, int width) {
    std::string text = std::to_string(value) + (changed ? "*" : " ");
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

std::string csv_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

class table {
public:
    table(std::ostream& out, table_format format) : out_(out), format_(format) {}

    void header() {
        if (format_ == table_format::csv) {
            out_ << "time_ms,speed,driver_power,driver_brake,driver_reverser,power,brake,reverser,"
                    "const_speed,panel22,changed,events\n";
            return;
        }
        out_ << "    time_s   speed | driver   P    B    R | plug-in   P    B    R    C | p22 | "
                "events\n";
    }

    void row(const frame_row& r) {
        const bool power_changed = r.out.power != r.driver.power;
        const bool brake_changed = r.out.brake != r.driver.brake;
        const bool reverser_changed = r.out.reverser != r.driver.reverser;
        const bool changed = power_changed || brake_changed || reverser_changed;
        if (format_ == table_format::csv) {
            out_ << r.time << ',' << fixed(r.speed, 2, 0) << ',' << r.driver.power << ','
                 << r.driver.brake << ',' << r.driver.reverser << ',' << r.out.power << ','
                 << r.out.brake << ',' << r.out.reverser << ',' << r.out.const_speed << ','
                 << r.panel22 << ',' << (changed ? 1 : 0) << ',' << csv_quoted(r.events) << '\n';
            return;
        }
        out_ << (changed ? ">" : " ") << fixed(r.time / 1000.0, 3, 9) << fixed(r.speed, 1, 8)
             << " |       " << cell(r.driver.power, false, 5) << cell(r.driver.brake, false, 5)
             << cell(r.driver.reverser, false, 5) << "|        "
             << cell(r.out.power, power_changed, 5) << cell(r.out.brake, brake_changed, 5)
             << cell(r.out.reverser, reverser_changed, 5) << cell(r.out.const_speed, false, 5)
             << "|" << cell(r.panel22, false, 4) << "| " << r.events << '\n';
    }

    void footer() {
        if (format_ == table_format::text) {
            out_ << "> and * mark the frames and handles where the plug-in changed the driver's "
                    "handle.\n";
        }
    }

private:
    std::ostream& out_;
    table_format format_;
};

} // namespace

int drive(const scenario& s, const entry_points& api, std::ostream& out, std::ostream& err,
          table_format format) {
    table t(out, format);
    t.header();

    // The host's panel and sound arrays live as long as the run, as a simulator's do.
    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    driver_handles driver;
    Handles last{};
    int64_t time_ms = 0;
    int32_t step_ms = 20;
    float speed = 0.0f;
    double location = 0.0;
    std::string pending;
    int failures = 0;

    for (const action& a : s.actions) {
        if (a.what != action::kind::frame && a.what != action::kind::expect) {
            pending += (pending.empty() ? "" : ", ") + a.text;
        }
        switch (a.what) {
        case action::kind::spec:
            api.SetVehicleSpec({a.ints[0], a.ints[1], a.ints[2], a.ints[3], a.ints[4]});
            break;
        case action::kind::initialize:
            api.Initialize(a.ints[0]);
            break;
        case action::kind::load:
            api.Load();
            break;
        case action::kind::dispose:
            api.Dispose();
            break;
        case action::kind::power:
            driver.power = a.ints[0];
            api.SetPower(a.ints[0]);
            break;
        case action::kind::brake:
            driver.brake = a.ints[0];
            api.SetBrake(a.ints[0]);
            break;
        case action::kind::reverser:
            driver.reverser = a.ints[0];
            api.SetReverser(a.ints[0]);
            break;
        case action::kind::key_down:
            api.KeyDown(a.ints[0]);
            break;
        case action::kind::key_up:
            api.KeyUp(a.ints[0]);
            break;
        case action::kind::horn:
            api.HornBlow(a.ints[0]);
            break;
        case action::kind::door_open:
            api.DoorOpen();
            break;
        case action::kind::door_close:
            api.DoorClose();
            break;
        case action::kind::signal:
            api.SetSignal(a.ints[0]);
            break;
        case action::kind::beacon:
            api.SetBeaconData({a.ints[0], a.ints[1], a.real, a.ints[3]});
            break;
        case action::kind::frame:
            if (a.step_ms) step_ms = *a.step_ms;
            if (a.speed) speed = *a.speed;
            for (int32_t i = 0; i < a.repeat; ++i) {
                time_ms += step_ms;
                location += static_cast<double>(speed) / 3.6 * step_ms / 1000.0;
                VehicleState state{};
                state.location = location;
                state.speed = speed;
                // The host's clock is an int32 of milliseconds; a very long drive wraps it.
                state.time = static_cast<int32_t>(time_ms);
                last = api.Elapse(state, panel.data(), sound.data());
                frame_row r;
                r.time = state.time;
                r.speed = speed;
                r.driver = driver;
                r.out = last;
                r.panel22 = panel[22];
                r.events = std::move(pending);
                pending.clear();
                t.row(r);
            }
            break;
        case action::kind::expect: {
            int32_t got = 0;
            switch (a.expected) {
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
                got = panel[static_cast<std::size_t>(a.element)];
                break;
            }
            if (got != a.wanted) {
                ++failures;
                err << s.file << ':' << a.line << ": " << a.text << ": got " << got << '\n';
            }
            break;
        }
        }
    }
    // A host disposes of the plug-in before it unloads it.
    api.Dispose();
    t.footer();
    if (failures > 0) {
        err << s.file << ": " << failures << " expectation" << (failures == 1 ? "" : "s")
            << " failed\n";
    }
    return failures == 0 ? 0 : 1;
}

} // namespace simhost
