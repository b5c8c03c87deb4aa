#include "tools/simhost/supervise/phase_clock.hpp"

#include <algorithm>

namespace simhost {

phase_clock::phase_clock(channel::block& b, const run_limits& limits, clock now)
    : b_(b), limits_(limits), now_(now), spawned_(now()) {}

bool phase_clock::over() {
    const int64_t now = now_();
    const channel::progress_state& p = b_.progress;
    const progress seen{p.attached.load() != 0, p.phase.load(), p.calls.load(), p.in_call.load()};
    if (!seen.attached)
        return passed(now - spawned_, startup_limit_ms, limit_reached::which::start);
    // The parent's clock, from the moment it saw the child take up the job: the channel's own
    // times are the module's to write.
    if (!seen_attached_) {
        seen_attached_ = true;
        attached_ = now;
        moved_ = now;
    }
    if (!(seen == last_)) {
        if (seen.calls != last_.calls) b_.progress.call_began.store(now, std::memory_order_relaxed);
        last_ = seen;
        moved_ = now;
    }
    if (limits_.total_ms > 0 &&
        passed(now - attached_, limits_.total_ms, limit_reached::which::total)) {
        return true;
    }
    // Loading the module, and the child's exit after the verdict, are mostly the system's work
    // (the loader, Wine): however short the limit of a call, they have what a loaded machine
    // may need.
    int64_t step_ms = limits_.call_ms;
    bool known = false;
    if (seen.phase == static_cast<uint32_t>(channel::phase::loading)) {
        step_ms = std::max<int64_t>(step_ms, loading_limit_ms);
    } else if (seen.phase == static_cast<uint32_t>(channel::phase::finished)) {
        step_ms = std::max<int64_t>(step_ms, exit_limit_ms);
    } else if (seen.in_call != 0 && limits_.hung_in != nullptr) {
        // A call of an entry point another run found hanging, this long, is that hang again.
        const uint32_t e = p.entry.load();
        if (e < 32 && (limits_.hung_in->load() >> e & 1u) != 0)
            known = limits_.hung_again_ms < step_ms;
        if (known) step_ms = limits_.hung_again_ms;
    }
    if (!passed(now - moved_, step_ms, limit_reached::which::step)) return false;
    reached_.known_hang = known;
    return true;
}

bool phase_clock::passed(int64_t ns, int64_t limit_ms, limit_reached::which what) {
    if (ns <= limit_ms * 1000000) return false;
    reached_ = {what, limit_ms};
    return true;
}

} // namespace simhost
