#include "tools/simhost/replay/shrink.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>

namespace simhost {

namespace {

// What the calls before one have set up, kept as the shrinker walks forward, so that looking at a
// call costs the same wherever it stands: the clock a bare frame would report from, and the spec
// last reported.
class call_prefix {
public:
    call_prefix() = default;
    call_prefix(const call_prefix&) = delete;
    call_prefix& operator=(const call_prefix&) = delete;

    void add(const call& c) noexcept {
        writer_.add(c);
        if (c.what == entry::SetVehicleSpec) spec_ = c.get<VehicleSpec>();
    }
    VehicleState natural(float speed) const noexcept { return writer_.natural(speed); }
    const std::optional<VehicleSpec>& spec() const noexcept { return spec_; }

private:
    struct discard : line_sink {
        void line(std::string_view) noexcept override {}
    };
    discard sink_;
    scenario_writer writer_{sink_};
    std::optional<VehicleSpec> spec_;
};

// Values in order of preference: only those preferred to `value` are worth trying, so that the
// shrinker never moves a value back and forth.
std::vector<int32_t> preferred_to(int32_t value, std::vector<int32_t> ranked) {
    const auto at = std::find(ranked.begin(), ranked.end(), value);
    ranked.erase(at, ranked.end());
    std::vector<int32_t> unique;
    for (const int32_t v : ranked) {
        if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
    }
    return unique;
}

void simpler_frames(const call& c, const call_prefix& before, std::vector<call>& out) {
    const auto state = c.get<VehicleState>();
    const auto add = [&](const VehicleState& s, uint8_t flags) {
        call simpler = call::with(entry::Elapse, s);
        simpler.flags = flags;
        if (!same_call(simpler, c)) out.push_back(simpler);
    };
    // The frame a bare `frame` line makes, then the one at the recorded speed.
    add(before.natural(0.0f), 0);
    const VehicleState natural = before.natural(state.speed);
    add(natural, c.flags);
    // One field at a time.
    if (!same_bits(state.speed, 0.0f)) {
        VehicleState s = state;
        s.speed = 0.0f;
        add(s, c.flags);
    }
    if (c.flags != 0) add(state, 0);
    for (const state_field& f : state_fields) {
        // The speed was tried above, at 0 and as a bare frame gives it.
        if (f.id == state_id::speed || same_field(state, natural, f)) continue;
        VehicleState s = state;
        copy_field(s, natural, f);
        add(s, c.flags);
    }
}

// The simpler versions of `c`, made after the calls `before` holds.
std::vector<call> simpler_after(const call& c, const call_prefix& before) {
    std::vector<call> out;
    const auto integers = [&](std::vector<int32_t> ranked) {
        for (const int32_t v : preferred_to(c.get<int32_t>(), std::move(ranked)))
            out.push_back(call::with(c.what, v));
    };
    const std::optional<VehicleSpec>& spec = before.spec();
    switch (c.what) {
    case entry::Elapse:
        simpler_frames(c, before, out);
        break;
    case entry::SetBrake:
        if (spec) {
            integers({0, spec->ats_notch, spec->brake_notches});
        } else {
            integers({0});
        }
        break;
    case entry::SetPower:
        if (spec) {
            integers({0, spec->power_notches});
        } else {
            integers({0});
        }
        break;
    case entry::Initialize:
        integers({0});
        break;
    case entry::SetReverser:
    case entry::KeyDown:
    case entry::KeyUp:
    case entry::HornBlow:
    case entry::SetSignal:
        // Then the value a host commonly sends: forward, key 4, horn 1, a clear signal.
        integers({0, ordinary_call(c.what).get<int32_t>()});
        break;
    case entry::SetVehicleSpec: {
        const auto s = c.get<VehicleSpec>();
        if (!same_bits(s, ordinary_spec)) out.push_back(call::with(c.what, ordinary_spec));
        const std::array<int32_t VehicleSpec::*, 5> fields = {
            &VehicleSpec::brake_notches, &VehicleSpec::power_notches, &VehicleSpec::ats_notch,
            &VehicleSpec::b67_notch, &VehicleSpec::cars};
        for (const auto member : fields) {
            if (s.*member == ordinary_spec.*member) continue;
            VehicleSpec simpler = s;
            simpler.*member = ordinary_spec.*member;
            out.push_back(call::with(c.what, simpler));
        }
        break;
    }
    case entry::SetBeaconData: {
        const auto b = c.get<BeaconData>();
        const BeaconData zero{};
        if (!same_bits(b, zero)) out.push_back(call::with(c.what, zero));
        BeaconData simpler = b;
        if (b.type != 0) out.push_back(call::with(c.what, (simpler.type = 0, simpler)));
        simpler = b;
        if (b.signal != 0) out.push_back(call::with(c.what, (simpler.signal = 0, simpler)));
        simpler = b;
        if (!same_bits(b.distance, 0.0f)) {
            out.push_back(call::with(c.what, (simpler.distance = 0.0f, simpler)));
        }
        simpler = b;
        if (b.optional != 0) out.push_back(call::with(c.what, (simpler.optional = 0, simpler)));
        break;
    }
    case entry::Load:
    case entry::Dispose:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        break;
    }
    return out;
}

} // namespace

std::vector<call> simpler_calls(const std::vector<call>& calls, std::size_t i) {
    call_prefix before;
    for (std::size_t j = 0; j < i; ++j)
        before.add(calls[j]);
    return simpler_after(calls[i], before);
}

namespace {

class shrinker {
public:
    shrinker(std::vector<call> calls, const probe& still_fails, int64_t budget_ms)
        : still_fails_(still_fails), deadline_(os::steady_nanoseconds() + budget_ms * 1000000) {
        result_.original = calls.size();
        result_.calls = std::move(calls);
    }

    shrinker(const stored_calls& trace, const probe& still_fails, int64_t budget_ms)
        : still_fails_(still_fails), deadline_(os::steady_nanoseconds() + budget_ms * 1000000),
          stored_(&trace) {
        result_.original = static_cast<std::size_t>(trace.count);
    }

    shrunk run() {
        const int64_t start = os::steady_nanoseconds();
        if (stored_ != nullptr) {
            stored_suffixes();
        } else {
            suffixes();
        }
        for (std::size_t chunk = calls().size() / 2; chunk > 1 && !out_of_time(); chunk /= 2)
            drop_chunks(chunk);
        singles();
        // A simpler argument can make a call that mattered before unneeded.
        if (arguments()) singles();
        result_.elapsed_ms = (os::steady_nanoseconds() - start) / 1000000;
        return std::move(result_);
    }

private:
    std::vector<call>& calls() noexcept { return result_.calls; }

    bool out_of_time() {
        if (os::steady_nanoseconds() < deadline_) return false;
        result_.complete = false;
        return true;
    }

    // Plays the candidate; keeps it, cut after the call that showed the fault, when it fails the
    // same way.
    bool attempt(std::vector<call> candidate) {
        if (out_of_time()) return false;
        ++result_.candidates;
        const probe_result r = still_fails_(candidate);
        if (!r.same) return false;
        if (r.used > 0 && r.used < candidate.size()) candidate.resize(r.used);
        calls() = std::move(candidate);
        return true;
    }

    // The fault is at the end of the sequence: the shortest tail that still shows it is often
    // all that matters, and found in a few candidates.
    void suffixes() {
        for (std::size_t keep = 1; keep < calls().size(); keep *= 2) {
            const std::vector<call> tail(calls().end() - static_cast<std::ptrdiff_t>(keep),
                                         calls().end());
            if (attempt(tail) || out_of_time()) return;
        }
    }

    // suffixes() played from the store: only the tail kept, or else the whole trace, is read.
    void stored_suffixes() {
        const uint64_t n = stored_->count;
        for (uint64_t keep = 1; keep < n; keep *= 2) {
            if (out_of_time()) break;
            ++result_.candidates;
            const probe_result r = stored_->play(n - keep, keep);
            if (r.same) {
                calls() =
                    stored_->store->read(n - keep, r.used > 0 && r.used < keep ? r.used : keep);
                return;
            }
            if (out_of_time()) break;
        }
        calls() = stored_->store->read(0, n);
    }

    void drop_chunks(std::size_t chunk) {
        for (std::size_t at = 0; at < calls().size() && !out_of_time();) {
            std::vector<call> candidate = calls();
            const std::size_t end = std::min(at + chunk, candidate.size());
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(at),
                            candidate.begin() + static_cast<std::ptrdiff_t>(end));
            if (!attempt(std::move(candidate))) at += chunk;
        }
    }

    // One pass, from the end: a call found needed is rarely freed by a later drop, and each try
    // costs a child (a fraction of a second under Wine).
    void singles() {
        for (std::size_t at = calls().size(); at-- > 0 && !out_of_time();) {
            if (at >= calls().size()) continue;
            std::vector<call> candidate = calls();
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(at));
            attempt(std::move(candidate));
        }
    }

    // True when an argument moved.
    bool arguments() {
        // Every call at its most ordinary at once first: often all that is needed, in one
        // candidate instead of one a call.
        std::vector<call> ordinary = calls();
        bool any = false;
        call_prefix made;
        for (call& c : ordinary) {
            const std::vector<call> simpler = simpler_after(c, made);
            if (!simpler.empty()) {
                c = simpler.front();
                any = true;
            }
            made.add(c);
        }
        bool moved_any = any && attempt(std::move(ordinary));
        call_prefix before;
        for (std::size_t i = 0; i < calls().size() && !out_of_time(); ++i) {
            for (bool moved = true; moved && i < calls().size();) {
                moved = false;
                for (const call& simpler : simpler_after(calls()[i], before)) {
                    std::vector<call> candidate = calls();
                    candidate[i] = simpler;
                    if (attempt(std::move(candidate))) {
                        moved = moved_any = true;
                        break;
                    }
                    if (out_of_time()) return moved_any;
                }
            }
            // A candidate may have ended the calls at this one.
            if (i < calls().size()) before.add(calls()[i]);
        }
        return moved_any;
    }

    const probe& still_fails_;
    int64_t deadline_;
    const stored_calls* stored_ = nullptr;
    shrunk result_;
};

} // namespace

shrunk shrink(std::vector<call> calls, const probe& still_fails, int64_t budget_ms) {
    return shrinker(std::move(calls), still_fails, budget_ms).run();
}

shrunk shrink(const stored_calls& trace, const probe& still_fails, int64_t budget_ms) {
    return shrinker(trace, still_fails, budget_ms).run();
}

} // namespace simhost
