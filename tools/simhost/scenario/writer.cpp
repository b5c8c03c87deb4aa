#include "tools/simhost/scenario/writer.hpp"

#include "tools/simhost/scenario/keywords.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/vehicle_clock.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <optional>

namespace simhost {

namespace {

// Writes calls as scenario lines, keeping the vehicle clock a drive of those lines will keep, so
// that each frame gets `state` lines only where the clock would report something else.
class writer {
public:
    void add(const call& c) {
        if (c.what == entry::Elapse) return frame(c);
        const keyword* k = keyword_calling(c.what);
        if (k == nullptr) return;
        std::string text(k->name);
        for (const argument& a : k->arguments) {
            text += ' ';
            text += a.is == argument::type::real ? exact_text(c.get_at<float>(a.offset))
                                                 : std::to_string(c.get_at<int32_t>(a.offset));
        }
        line(text);
    }

    // What a bare frame would report now.
    VehicleState natural(float speed) const {
        vehicle_clock trial = clock_;
        action::frame_arguments args;
        args.step_ms = clock_.step_ms();
        args.speed = speed;
        return trial.next(args);
    }

    std::string finish() {
        flush();
        return std::move(text_);
    }

private:
    // A run of frames that differ in nothing the clock does not do by itself: one line.
    struct frame_run {
        int32_t step;
        float speed;
        int32_t count;
        bool step_written;  // the line must give the step
        bool speed_written; // and the speed
    };

    void line(const std::string& text) {
        flush();
        text_ += text;
        text_ += '\n';
    }

    void flush() {
        if (!run_) return;
        const frame_run& r = *run_;
        if (r.count > 1) {
            line_only("frame " + std::to_string(r.step) + " " + exact_text(r.speed) + " " +
                      std::to_string(r.count));
        } else if (r.speed_written) {
            line_only("frame " + std::to_string(r.step) + " " + exact_text(r.speed));
        } else if (r.step_written) {
            line_only("frame " + std::to_string(r.step));
        } else {
            line_only("frame");
        }
        run_.reset();
    }

    void line_only(const std::string& text) {
        text_ += text;
        text_ += '\n';
    }

    void set(state_id what, double value, vehicle_clock& clock) {
        action::state_setting s;
        s.what = what;
        s.value = value;
        clock.set(s);
    }

    void frame(const call& c) {
        const auto state = c.get<VehicleState>();
        const bool null_panel = (c.flags & call::null_panel) != 0;
        const bool null_sound = (c.flags & call::null_sound) != 0;
        if (null_panel != null_panel_) line(null_panel ? "panel null" : "panel given");
        if (null_sound != null_sound_) line(null_sound ? "sound null" : "sound given");
        null_panel_ = null_panel;
        null_sound_ = null_sound;
        for (const state_field& f : state_fields) {
            if (!f.reading || same_field(state, readings_, f)) continue;
            line("state " + std::string(f.name) + " " + field_text(state, f));
            set(f.id, value_of(state, f), clock_);
            copy_field(readings_, state, f);
        }

        // The step that brings the clock to the recorded time, when one can (a frame's step is
        // never negative); a jump back, or a wrap, needs the time set exactly.
        const uint32_t ahead = static_cast<uint32_t>(state.time) - static_cast<uint32_t>(time_);
        const bool time_set = ahead > static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
        const int32_t step = time_set ? clock_.step_ms() : static_cast<int32_t>(ahead);
        action::frame_arguments args;
        args.step_ms = step;
        args.speed = state.speed;

        vehicle_clock trial = clock_;
        if (time_set) set(state_id::time, state.time, trial);
        vehicle_clock before_location = trial;
        const bool location_set = !same_bits(trial.next(args).location, state.location);
        trial = before_location;
        if (location_set) set(state_id::location, state.location, trial);
        trial.next(args);

        const bool step_changed = step != clock_.step_ms();
        const bool speed_changed = !same_bits(state.speed, speed_);
        if (time_set) line("state time " + std::to_string(state.time));
        if (location_set) line("state location " + exact_text(state.location));
        const bool alone = !time_set && !location_set;
        if (alone && run_ && !step_changed && !speed_changed) {
            ++run_->count;
        } else {
            flush();
            run_ = frame_run{step, state.speed, 1, step_changed, speed_changed};
        }
        clock_ = trial;
        speed_ = state.speed;
        time_ = state.time;
    }

    std::string text_;
    vehicle_clock clock_;
    float speed_ = 0.0f;      // the speed the clock reports
    int32_t time_ = 0;        // the clock's last time, 0 before the first frame
    VehicleState readings_{}; // the readings the clock reports
    bool null_panel_ = false;
    bool null_sound_ = false;
    std::optional<frame_run> run_;
};

} // namespace

bool sound_trace(std::span<const call> calls) noexcept {
    return std::all_of(calls.begin(), calls.end(), [](const call& c) {
        return static_cast<std::size_t>(c.what) < entry_count;
    });
}

written_scenario scenario_of(std::span<const call> calls, std::string_view header) {
    writer w;
    for (const call& c : calls)
        w.add(c);
    written_scenario out;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find('\n', start);
        if (end == std::string_view::npos) end = header.size();
        out.text += "# " + std::string(header.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    out.text += w.finish();
    for (const char c : out.text)
        out.lines += c == '\n' ? 1 : 0;

    // The proof that it replays: read back as a drive reads it, it makes the same calls.
    parse_result parsed = parse_scenario(out.text, "trace");
    if (!parsed.parsed) {
        out.error = "simhost wrote a scenario it cannot read: " + parsed.error;
        return out;
    }
    const std::vector<call> again = planned_calls({std::move(*parsed.parsed)});
    // A drive ends with a Dispose of its own.
    const std::size_t n = again.empty() ? 0 : again.size() - 1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i >= n || !same_call(calls[i], again[i])) {
            out.error = "call " + std::to_string(i + 1) + " (" +
                        std::string(name_of(calls[i].what)) + ") has no exact form in a scenario";
            return out;
        }
    }
    if (n != calls.size()) out.error = "the scenario makes more calls than were recorded";
    return out;
}

VehicleState natural_state(std::span<const call> before, float speed) {
    writer w;
    for (const call& c : before)
        w.add(c);
    return w.natural(speed);
}

} // namespace simhost
