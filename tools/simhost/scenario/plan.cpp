#include "tools/simhost/scenario/plan.hpp"

#include "tools/simhost/scenario/vehicle_clock.hpp"

namespace simhost {

namespace {

// Plays the scenarios' lines in order as a host would, writing down each call.
class planner {
public:
    plan finish() {
        // A host disposes of the plug-in before it unloads it.
        p_.calls.push_back(call::of(entry::Dispose));
        p_.info.emplace_back();
        return std::move(p_);
    }

    void add(const std::vector<scenario>& scenarios) {
        for (std::size_t si = 0; si < scenarios.size(); ++si) {
            p_.scenarios.push_back(&scenarios[si]);
            // Each scenario is a drive of its own: its clock starts again.
            clock_ = vehicle_clock();
            for (const action& a : scenarios[si].actions)
                add(a, si);
        }
    }

private:
    void add(const action& a, std::size_t si) {
        p_.places.emplace_back(si, a.line);
        tag_ = static_cast<int32_t>(p_.places.size());
        if (a.what != action::kind::frame && a.what != action::kind::expect) {
            pending_ += (pending_.empty() ? "" : ", ") + a.text;
        }
        switch (a.what) {
        case action::kind::call:
            add_call(a.event);
            break;
        case action::kind::state:
            clock_.set(a.state);
            break;
        case action::kind::panel:
            null_panel_ = !a.given;
            break;
        case action::kind::sound:
            null_sound_ = !a.given;
            break;
        case action::kind::frame:
            for (int32_t i = 0; i < a.frame.repeat; ++i)
                add_frame(a.frame);
            break;
        case action::kind::expect:
            // The parser refuses an expectation before the first frame of its file.
            if (last_frame_) p_.info[*last_frame_].expectations.push_back({&a, si});
            break;
        }
    }

    void add_call(call c) {
        switch (c.what) {
        case entry::Load:
        case entry::Dispose:
            told_ = {};
            break;
        case entry::SetPower:
            told_.power = c.get<int32_t>();
            break;
        case entry::SetBrake:
            told_.brake = c.get<int32_t>();
            break;
        case entry::SetReverser:
            told_.reverser = c.get<int32_t>();
            break;
        default:
            break;
        }
        c.tag = tag_;
        p_.calls.push_back(c);
        p_.info.emplace_back();
    }

    void add_frame(const action::frame_arguments& frame) {
        frame_row row;
        row.state = clock_.next(frame);
        row.driver = told_;
        row.events = std::move(pending_);
        pending_.clear();
        call c = call::with(entry::Elapse, row.state);
        if (null_panel_) c.flags |= call::null_panel;
        if (null_sound_) c.flags |= call::null_sound;
        add_call(c);
        p_.info.back().row = std::move(row);
        last_frame_ = p_.calls.size() - 1;
    }

    plan p_;
    vehicle_clock clock_;
    told_handles told_;
    std::string pending_;
    std::optional<std::size_t> last_frame_;
    int32_t tag_ = 0;
    bool null_panel_ = false;
    bool null_sound_ = false;
};

} // namespace

std::optional<std::size_t> plan::scenario_of(int32_t tag) const {
    if (tag <= 0 || static_cast<std::size_t>(tag) > places.size()) return std::nullopt;
    return places[static_cast<std::size_t>(tag) - 1].first;
}

std::string plan::place(int32_t tag) const {
    const std::optional<std::size_t> si = scenario_of(tag);
    if (!si) return {};
    return scenarios[*si]->file + ":" +
           std::to_string(places[static_cast<std::size_t>(tag) - 1].second);
}

plan plan_of(const std::vector<scenario>& scenarios) {
    planner p;
    p.add(scenarios);
    return p.finish();
}

std::vector<call> planned_calls(const std::vector<scenario>& scenarios) {
    return plan_of(scenarios).calls;
}

} // namespace simhost
