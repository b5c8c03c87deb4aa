#include "tools/simhost/scenario/plan.hpp"

namespace simhost {

plan::plan(const std::vector<scenario>& scenarios) {
    for (std::size_t si = 0; si < scenarios.size(); ++si) {
        scenarios_.push_back(&scenarios[si]);
        first_place_.push_back(places_.size());
        for (const action& a : scenarios[si].actions) {
            places_.emplace_back(si, a.line);
            if (a.what == action::kind::expect) ++expectations_;
        }
    }
}

bool plan::next(planned_call& out) {
    out = planned_call{};
    while (scenario_ < scenarios_.size()) {
        if (step(out)) return true;
    }
    if (disposed_) return false;
    // A host disposes of the plug-in before it unloads it.
    disposed_ = true;
    out.made = call::of(entry::Dispose);
    return true;
}

bool plan::step(planned_call& out) {
    const std::vector<action>& actions = scenarios_[scenario_]->actions;
    if (action_ >= actions.size()) {
        ++scenario_;
        action_ = 0;
        // Each scenario is a drive of its own: its clock starts again.
        clock_ = vehicle_clock();
        return false;
    }
    const action& a = actions[action_];
    const auto tag = static_cast<int32_t>(first_place_[scenario_] + action_ + 1);
    if (a.what == action::kind::frame) {
        frame(out, a);
        out.made.tag = tag;
        return true;
    }
    ++action_;
    if (a.what != action::kind::expect) pending_ += (pending_.empty() ? "" : ", ") + a.text;
    switch (a.what) {
    case action::kind::call:
        out.made = a.event;
        out.made.tag = tag;
        told_.take(out.made);
        return true;
    case action::kind::state:
        clock_.set(a.state);
        return false;
    case action::kind::panel:
        null_panel_ = !a.given;
        return false;
    case action::kind::sound:
        null_sound_ = !a.given;
        return false;
    case action::kind::frame:
    case action::kind::expect:
        // An expectation was given to the frame before it.
        return false;
    }
    return false;
}

void told_handles::take(const call& c) noexcept {
    switch (c.what) {
    case entry::Load:
    case entry::Dispose:
        *this = {};
        break;
    case entry::SetPower:
        power = c.get<int32_t>();
        break;
    case entry::SetBrake:
        brake = c.get<int32_t>();
        break;
    case entry::SetReverser:
        reverser = c.get<int32_t>();
        break;
    default:
        break;
    }
}

void plan::frame(planned_call& out, const action& a) {
    frame_row row;
    row.state = clock_.next(a.frame);
    row.driver = told_;
    row.events = std::move(pending_);
    pending_.clear();
    out.made = call::with(entry::Elapse, row.state);
    if (null_panel_) out.made.flags |= call::null_panel;
    if (null_sound_) out.made.flags |= call::null_sound;
    out.row = std::move(row);
    if (++frames_done_ < a.frame.repeat) return;
    frames_done_ = 0;
    ++action_;
    expectations_after(out);
}

// The expect lines after a frame line look at its last frame: up to the next frame line, past
// the calls and settings between (the parser refuses one before the first frame of its file).
void plan::expectations_after(planned_call& out) const {
    const std::vector<action>& actions = scenarios_[scenario_]->actions;
    for (std::size_t i = action_; i < actions.size(); ++i) {
        if (actions[i].what == action::kind::frame) break;
        if (actions[i].what == action::kind::expect)
            out.expectations.push_back({&actions[i], scenario_});
    }
}

std::optional<std::size_t> plan::scenario_of(int32_t tag) const {
    if (tag <= 0 || static_cast<std::size_t>(tag) > places_.size()) return std::nullopt;
    return places_[static_cast<std::size_t>(tag) - 1].first;
}

std::string plan::place(int32_t tag) const {
    const std::optional<std::size_t> si = scenario_of(tag);
    if (!si) return {};
    return scenarios_[*si]->file + ":" +
           std::to_string(places_[static_cast<std::size_t>(tag) - 1].second);
}

std::vector<call> planned_calls(const std::vector<scenario>& scenarios) {
    plan p(scenarios);
    std::vector<call> calls;
    planned_call c;
    while (p.next(c))
        calls.push_back(c.made);
    return calls;
}

} // namespace simhost
