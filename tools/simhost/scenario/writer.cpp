#include "tools/simhost/scenario/writer.hpp"

#include "tools/simhost/scenario/keywords.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/text/fixed_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace simhost {

namespace {

using line_text = fixed_text<160>;

void set(state_id what, double value, vehicle_clock& clock) noexcept {
    action::state_setting s;
    s.what = what;
    s.value = value;
    clock.set(s);
}

// A field as a `state` line gives it: the shortest text that reads back as the same value.
void add_field(line_text& text, const VehicleState& s, const state_field& f) noexcept {
    switch (f.type) {
    case state_field::holds::int32:
        text.add_int(static_cast<int64_t>(value_of(s, f)));
        return;
    case state_field::holds::real32:
        text.add_real(static_cast<float>(value_of(s, f)));
        return;
    case state_field::holds::real64:
        text.add_real(value_of(s, f));
        return;
    }
}

// The whole text of a batch: each line and its newline.
class text_sink final : public line_sink {
public:
    void line(std::string_view text) noexcept override {
        // Appending to a string may throw; the batch form is not on a path that must not.
        try {
            text_.append(text);
            text_ += '\n';
        } catch (...) {
            failed_ = true;
        }
    }
    std::string take() { return std::move(text_); }
    bool failed() const noexcept { return failed_; }

private:
    std::string text_;
    bool failed_ = false;
};

// Where the lines go when only the clock counts.
class discarded_lines final : public line_sink {
public:
    void line(std::string_view) noexcept override {}
};

} // namespace

void scenario_writer::add(const call& c) noexcept {
    if (c.what == entry::Elapse) return frame(c);
    const keyword* k = keyword_calling(c.what);
    if (k == nullptr) return;
    line_text text;
    text.add(k->name);
    for (const argument& a : k->arguments) {
        text.add(' ');
        if (a.is == argument::type::real) {
            text.add_real(c.get_at<float>(a.offset));
        } else {
            text.add_int(c.get_at<int32_t>(a.offset));
        }
    }
    write_line(text.view());
}

VehicleState scenario_writer::natural(float speed) const noexcept {
    vehicle_clock trial = clock_;
    action::frame_arguments args;
    args.step_ms = clock_.step_ms();
    args.speed = speed;
    return trial.next(args);
}

void scenario_writer::write_line(std::string_view text) noexcept {
    finish();
    out_.line(text);
}

// The line of the frames held back: "frame" and what it must give of the step and the speed, or,
// for more than one, both and the count.
void scenario_writer::run_line(line_text& text) noexcept {
    frame_run& r = *run_;
    if (r.count > 1) {
        // Shown each frame, the run's line is made once, when it has two.
        if (r.count == 2 || !shows_held_) {
            run_prefix_.clear();
            run_prefix_.add("frame ").add_int(r.step).add(' ').add_real(r.speed).add(' ');
        }
        text.add(run_prefix_.view()).add_int(r.count);
        return;
    }
    text.add("frame");
    if (!r.speed_written && !r.step_written) return;
    text.add(' ').add_int(r.step);
    if (r.speed_written) text.add(' ').add_real(r.speed);
}

void scenario_writer::finish() noexcept {
    if (!run_) return;
    if (shows_held_) {
        // The line the sink was last shown.
        run_.reset();
        out_.line(held_text_.view());
        return;
    }
    line_text text;
    run_line(text);
    run_.reset();
    out_.line(text.view());
}

namespace {

// The readings are the fields from the brake cylinder's pressure to the end of the record, so
// that one comparison says whether any changed, as in most frames none does.
constexpr std::size_t readings_from = offsetof(VehicleState, bc_pressure);
static_assert(std::all_of(state_fields.begin(), state_fields.end(), [](const state_field& f) {
    return f.reading == (f.offset >= readings_from);
}));

bool same_readings(const VehicleState& a, const VehicleState& b) noexcept {
    return std::memcmp(reinterpret_cast<const char*>(&a) + readings_from,
                       reinterpret_cast<const char*>(&b) + readings_from,
                       sizeof(VehicleState) - readings_from) == 0;
}

} // namespace

// The readings that differ from those the clock reports, each a `state` line.
void scenario_writer::readings(const VehicleState& state) noexcept {
    if (same_readings(state, readings_)) return;
    for (const state_field& f : state_fields) {
        if (!f.reading || same_field(state, readings_, f)) continue;
        line_text text;
        text.add("state ").add(f.name).add(' ');
        add_field(text, state, f);
        write_line(text.view());
        set(f.id, value_of(state, f), clock_);
        copy_field(readings_, state, f);
    }
}

void scenario_writer::frame(const call& c) noexcept {
    const auto state = c.get<VehicleState>();
    const bool null_panel = (c.flags & call::null_panel) != 0;
    const bool null_sound = (c.flags & call::null_sound) != 0;
    if (null_panel != null_panel_) write_line(null_panel ? "panel null" : "panel given");
    if (null_sound != null_sound_) write_line(null_sound ? "sound null" : "sound given");
    null_panel_ = null_panel;
    null_sound_ = null_sound;
    readings(state);

    // The step that brings the clock to the recorded time, when one can (a frame's step is
    // never negative); a jump back, or a wrap, needs the time set exactly.
    const uint32_t ahead = static_cast<uint32_t>(state.time) - static_cast<uint32_t>(time_);
    const bool time_set = ahead > static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    const int32_t step = time_set ? clock_.step_ms() : static_cast<int32_t>(ahead);
    action::frame_arguments args;
    args.step_ms = step;
    args.speed = state.speed;

    const bool step_changed = step != clock_.step_ms();
    const bool speed_changed = !same_bits(state.speed, speed_);
    // The clock moved as a drive of the lines moves it: the time set when no step reaches it,
    // and the location when the distance run at the speed does not.
    if (time_set) set(state_id::time, state.time, clock_);
    const bool location_set = !same_bits(clock_.next(args).location, state.location);
    if (location_set) clock_.place(state.location);
    line_text text;
    if (time_set) write_line(text.add("state time ").add_int(state.time).view());
    text.clear();
    if (location_set) write_line(text.add("state location ").add_real(state.location).view());
    const bool alone = !time_set && !location_set;
    if (alone && run_ && !step_changed && !speed_changed && run_->count < longest_run_) {
        ++run_->count;
    } else {
        finish();
        run_ = frame_run{step, state.speed, 1, step_changed, speed_changed};
    }
    if (shows_held_) {
        if (run_->count > 2) {
            // The line of one frame fewer, counted on.
            held_text_.count_up();
        } else {
            held_text_.clear();
            run_line(held_text_);
        }
        out_.held(held_text_.view());
    }
    speed_ = state.speed;
    time_ = state.time;
}

bool sound_trace(std::span<const call> calls) noexcept {
    return std::all_of(calls.begin(), calls.end(), [](const call& c) {
        return static_cast<std::size_t>(c.what) < entry_count;
    });
}

written_scenario scenario_of(std::span<const call> calls, std::string_view header) {
    written_scenario out;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find('\n', start);
        if (end == std::string_view::npos) end = header.size();
        out.text += "# " + std::string(header.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    text_sink lines;
    scenario_writer w(lines);
    for (const call& c : calls)
        w.add(c);
    w.finish();
    if (lines.failed()) throw std::bad_alloc();
    out.text += lines.take();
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
    discarded_lines nowhere;
    scenario_writer w(nowhere);
    for (const call& c : before)
        w.add(c);
    return w.natural(speed);
}

} // namespace simhost
