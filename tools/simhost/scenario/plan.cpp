#include "tools/simhost/scenario/plan.hpp"

#include <algorithm>
#include <limits>

namespace simhost {

plan::plan(const std::vector<scenario>& scenarios) {
    int64_t tag = 1;
    for (const scenario& s : scenarios) {
        scenarios_.push_back(&s);
        first_tag_.push_back(tag);
        // The actions a scenario holds are counted here: a caller may have made or changed them.
        std::size_t lines = s.lines;
        std::size_t expectations = s.text ? s.expectations : 0;
        for (const action& a : s.actions) {
            lines = std::max(lines, static_cast<std::size_t>(std::max(a.line, 0)));
            if (a.what == action::kind::expect && !s.without_expect) ++expectations;
        }
        lines_.push_back(lines);
        tag += static_cast<int64_t>(std::max<std::size_t>(lines, 1));
        expectations_ += expectations;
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

bool plan::read_ahead() {
    if (!source_) source_.emplace(*scenarios_[scenario_]);
    action a;
    if (!source_->next(a)) {
        if (error_.empty()) error_ = source_->error();
        return false;
    }
    ahead_.push_back(std::move(a));
    return true;
}

bool plan::step(planned_call& out) {
    if (ahead_.empty() && (!error_.empty() || !read_ahead())) {
        ++scenario_;
        source_.reset();
        // Each scenario is a drive of its own: its clock starts again. A text that could not be
        // read again as it was ends the drive there.
        clock_ = vehicle_clock();
        if (!error_.empty()) scenario_ = scenarios_.size();
        return false;
    }
    const action& a = ahead_.front();
    const int64_t line_tag = first_tag_[scenario_] + a.line - 1;
    const int32_t tag =
        line_tag <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(line_tag) : 0;
    if (a.what == action::kind::frame) {
        frame(out, a);
        out.made.tag = tag;
        return true;
    }
    const action played = std::move(ahead_.front());
    ahead_.pop_front();
    if (played.what != action::kind::expect)
        pending_ += (pending_.empty() ? "" : ", ") + played.text;
    switch (played.what) {
    case action::kind::call:
        out.made = played.event;
        out.made.tag = tag;
        told_.take(out.made);
        return true;
    case action::kind::state:
        clock_.set(played.state);
        return false;
    case action::kind::panel:
        null_panel_ = !played.given;
        return false;
    case action::kind::sound:
        null_sound_ = !played.given;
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
    expectations_after(out);
    ahead_.pop_front();
}

// The expect lines after a frame line look at its last frame: up to the next frame line, past
// the calls and settings between (the parser refuses one before the first frame of its file).
// They and what lies between are read ahead; nothing past the next frame line is.
void plan::expectations_after(planned_call& out) {
    for (std::size_t i = 1;; ++i) {
        if (i == ahead_.size() && (!error_.empty() || !read_ahead())) break;
        const action& next = ahead_[i];
        if (next.what == action::kind::frame) break;
        if (next.what == action::kind::expect)
            out.expectations.push_back({next.expect, next.line, next.text, scenario_});
    }
}

std::optional<std::size_t> plan::scenario_of(int32_t tag) const {
    if (tag <= 0 || first_tag_.empty()) return std::nullopt;
    const auto after = std::upper_bound(first_tag_.begin(), first_tag_.end(), int64_t{tag});
    const auto si = static_cast<std::size_t>(after - first_tag_.begin()) - 1;
    if (after == first_tag_.begin() ||
        int64_t{tag} - first_tag_[si] >= static_cast<int64_t>(lines_[si])) {
        return std::nullopt;
    }
    return si;
}

int plan::line_of(int32_t tag) const {
    const std::optional<std::size_t> si = scenario_of(tag);
    return si ? static_cast<int>(int64_t{tag} - first_tag_[*si] + 1) : 0;
}

std::string plan::place(int32_t tag) const {
    const std::optional<std::size_t> si = scenario_of(tag);
    if (!si) return {};
    return scenarios_[*si]->file + ":" + std::to_string(line_of(tag));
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
