// The checks that drive a module for long: random sequences, ordinary driving, the heap over
// time, the time a frame takes, the handles it returns.
#include "tools/simhost/checks/runs.hpp"

#include "tools/simhost/checks/driving.hpp"
#include "tools/simhost/checks/heap_watch.hpp"
#include "tools/simhost/checks/random_calls.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/memory.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace simhost::check_runs {

verdict check_random(session& s) {
    make_random_calls(s, s.job().random_calls);
    return verdict::pass(counted(s.job().random_calls, "call") + ", seed " +
                         std::to_string(s.job().seed));
}

// The same seeded calls in two children whose memory differs; the parent compares what they
// return and write. The child's part is to make the calls.
verdict check_deterministic(session& s) {
    make_random_calls(s, s.job().level >= 3 ? 100000 : 20000);
    return verdict::pass();
}

namespace {

// One Load/Dispose cycle of the reload check: a short drive with every entry point and what a
// host may send them (the ordinary start, each of keys 0 to 15 pressed and released, beacons of
// several types, each signal aspect, the horn, the doors), nothing any one module is known to
// react to. It ends as it began, with no key held and the doors closed.
std::vector<call> reload_cycle() {
    std::vector<call> calls;
    int32_t clock = 0;
    const auto add = [&](entry e) { calls.push_back(ordinary_call(e)); };
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            VehicleState state{};
            state.time = clock += 20;
            state.speed = 20.0f;
            calls.push_back(call::with(entry::Elapse, state));
        }
    };
    for (const entry e : {entry::Load, entry::SetVehicleSpec, entry::Initialize, entry::SetReverser,
                          entry::SetPower, entry::SetBrake})
        add(e);
    frames(2);
    for (int32_t key = 0; key < 16; ++key) {
        calls.push_back(call::with(entry::KeyDown, key));
        frames(1);
        calls.push_back(call::with(entry::KeyUp, key));
        frames(1);
    }
    for (int32_t type = 0; type < 4; ++type) {
        calls.push_back(call::with(
            entry::SetBeaconData, BeaconData{type, type, 100.0f * static_cast<float>(type), type}));
        frames(1);
    }
    for (int32_t aspect = 0; aspect < 6; ++aspect) {
        calls.push_back(call::with(entry::SetSignal, aspect));
        frames(1);
    }
    for (const entry e : {entry::HornBlow, entry::DoorOpen, entry::DoorClose})
        add(e);
    frames(2);
    add(entry::Dispose);
    return calls;
}

} // namespace

uint32_t reload_prefix_calls() {
    return static_cast<uint32_t>(reload_cycle().size()) * reload_cycles;
}

// The same seeded calls after a host's start (Load, the spec, Initialize and the handles' places)
// in a fresh child and, in the other, after Load/Dispose cycles; the parent compares what they
// return and write.
verdict check_reload(session& s) {
    if (s.job().pair_side == 1) {
        const std::vector<call> cycle = reload_cycle();
        for (int i = 0; i < reload_cycles; ++i) {
            for (const call& c : cycle)
                s.perform(c);
        }
        // A new instance finds the host's arrays as a fresh one does.
        s.clear_arrays();
    }
    for (const entry e : {entry::Load, entry::SetVehicleSpec, entry::Initialize, entry::SetReverser,
                          entry::SetPower, entry::SetBrake})
        s.perform(ordinary_call(e));
    make_random_calls(s, s.job().level >= 3 ? 100000 : 20000);
    return verdict::pass();
}

verdict check_soak(session& s) {
    const uint64_t frames = s.job().level >= 3 ? 1000000 : 200000;
    const int64_t loaded = os::steady_nanoseconds();
    start_driving(s);
    s.expect_calls(static_cast<uint64_t>(static_cast<double>(frames) * driving::calls_per_frame));
    driving d(s, s.job().seed);
    for (uint64_t i = 0; i < frames; ++i)
        d.frame();
    // A thread the module started goes on after its calls have returned: the child stays two
    // seconds after Load, a frame every 10 ms, so that what such a thread does lands here.
    s.expect_calls(0);
    while (os::steady_nanoseconds() - loaded < 2000000000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        d.frame();
    }
    s.Dispose();
    return verdict::pass(with_commas(s.frames()) + " frames after one Load");
}

namespace {

// Over a long drive after one Load: the blocks that two windows of frames left live at its end,
// exactly; and the heap's trend for what simhost's heap does not serve.
std::string drive_leak(session& s) {
    start_driving(s);
    driving d(s, s.job().seed);
    constexpr uint64_t warm_up = 5000;
    constexpr uint64_t window = 1000;
    const uint64_t frames = s.job().level >= 3 ? 200000 : 20000;
    s.expect_calls(static_cast<uint64_t>(static_cast<double>(frames) * driving::calls_per_frame));
    heap_watch driven("frame");
    // Windows of frames whose blocks are looked for at the end: one early, one late.
    const uint64_t window_starts[2] = {warm_up, frames - 2 * window};
    uint32_t window_calls[2][2] = {};
    for (uint64_t i = 1; i <= frames; ++i) {
        for (std::size_t w = 0; w < 2; ++w) {
            if (i == window_starts[w]) window_calls[w][0] = s.calls();
            if (i == window_starts[w] + window) window_calls[w][1] = s.calls();
        }
        d.frame();
        if (i < warm_up || i % window != 0) continue;
        driven.sample(i, os::heap_in_use());
    }
    std::vector<std::vector<heap_survivors>> windows;
    for (const auto& calls : window_calls) {
        windows.push_back(s.heap() != nullptr ? s.heap()->survivors(calls[0] + 1, calls[1])
                                              : std::vector<heap_survivors>{});
    }
    s.Dispose();
    if (std::string leak = exact_leak(windows, window, "frame"); !leak.empty()) return leak;
    return driven.leak();
}

// Over Load/Dispose cycles: the blocks each cycle left live, exactly, leaving out the first (a
// module may keep what it makes once) and the last (one may free a cycle's blocks in the next);
// and the heap's trend over many cycles for what simhost's heap does not serve.
std::string cycle_leak(session& s) {
    const auto cycle = [&](uint64_t i) {
        start_driving(s);
        press_every_key(s, static_cast<float>(i % 100));
        s.Dispose();
    };
    constexpr uint64_t exact_cycles = 8;
    std::vector<std::vector<heap_survivors>> cycles;
    uint32_t began[exact_cycles + 1] = {};
    for (uint64_t i = 0; i < exact_cycles; ++i) {
        began[i] = s.calls();
        cycle(i);
    }
    began[exact_cycles] = s.calls();
    for (uint64_t i = 1; i + 1 < exact_cycles; ++i) {
        cycles.push_back(s.heap() != nullptr ? s.heap()->survivors(began[i] + 1, began[i + 1])
                                             : std::vector<heap_survivors>{});
    }
    if (std::string leak = exact_leak(cycles, 1, "Load/Dispose cycle"); !leak.empty()) return leak;
    const uint64_t trend_cycles = 2000;
    s.expect_calls(trend_cycles * (every_key_calls + 5));
    heap_watch cycled("Load/Dispose cycle");
    for (uint64_t i = 1; i <= trend_cycles; ++i) {
        cycle(i);
        if (i < 200 || i % 100 != 0) continue;
        cycled.sample(i, os::heap_in_use());
        if (cycled.certain()) break;
    }
    return cycled.leak();
}

} // namespace

verdict check_memory(session& s) {
    if (std::string leak = drive_leak(s); !leak.empty()) return verdict::fail(leak);
    if (std::string leak = cycle_leak(s); !leak.empty()) return verdict::fail(leak);
    return verdict::pass();
}

frame_limits frame_limits_of(const channel::job_spec& job) {
    const auto ns = [](uint32_t ms, uint32_t otherwise) {
        return int64_t{ms != 0 ? ms : otherwise} * 1000000;
    };
    return {ns(job.frame_limit_ms, default_frame_limit_ms),
            ns(job.freeze_limit_ms, default_freeze_limit_ms)};
}

namespace {

std::string figures_of_entry(const timed_entry& t) {
    const bool frame = t.what == entry::Elapse;
    return t.figures.text() + " per " + std::string(name_of(t.what)) + " over " +
           counted(t.figures.calls, frame ? "frame" : "call");
}

std::string a_call_of(entry what) {
    return what == entry::Elapse ? std::string("a frame")
                                 : "a call of " + std::string(name_of(what));
}

} // namespace

verdict frame_time_verdict(const std::vector<timed_entry>& timed, const frame_limits& limits) {
    if (timed.empty() || timed.front().figures.calls == 0)
        return verdict::skip("not carried out: no frame was timed");
    for (const timed_entry& t : timed) {
        if (t.figures.worst <= limits.freeze_ns) continue;
        return verdict::fail(
            "froze the picture: " + a_call_of(t.what) + " took " + in_time(t.figures.worst) +
            ", longer than the " + in_time(limits.freeze_ns) +
            " a driver sees as a frozen picture (--freeze-limit-ms): " + figures_of_entry(t));
    }
    for (const timed_entry& t : timed) {
        if (t.figures.p99 <= limits.frame_ns) continue;
        return verdict::fail(
            "too slow for a host: " + std::string(name_of(t.what)) +
            " takes longer than the simulator's frame of " + in_time(limits.frame_ns) +
            " (--frame-limit-ms) in more than 1 call of 100: " + figures_of_entry(t));
    }
    constexpr int64_t millisecond = 1000000;
    for (const timed_entry& t : timed) {
        if (t.figures.median <= millisecond) continue;
        return verdict::warn(t.what == entry::Elapse
                                 ? "more than 1 ms a frame: " + figures_of_entry(t)
                                 : std::string(name_of(t.what)) +
                                       " takes more than 1 ms a call: " + figures_of_entry(t));
    }
    for (const timed_entry& t : timed) {
        if (t.figures.stutters == 0) continue;
        const bool frame = t.what == entry::Elapse;
        return verdict::warn(a_call_of(t.what) + " took " + in_time(t.figures.worst) + " (" +
                             with_commas(t.figures.stutters) + " of " +
                             counted(t.figures.calls, frame ? "frame" : "call") + " over " +
                             in_time(channel::stutter_ns) +
                             ", a stutter a driver sees): " + figures_of_entry(t));
    }
    return verdict::pass(figures_of_entry(timed.front()));
}

int64_t slow_call_ns(const frame_limits& limits) {
    return std::min(channel::stutter_ns, limits.frame_ns);
}

namespace {

// The calls frame-time judges: Elapse and the events between frames. Load and the other calls of
// a start are made once, outside the frames.
bool judged(uint32_t what) {
    const auto e = static_cast<entry>(what);
    return what < entry_count && e != entry::Load && e != entry::Dispose &&
           e != entry::GetPluginVersion && e != entry::SetVehicleSpec && e != entry::Initialize;
}

// As many frames as two seconds allow, at most this many: a slow module is told at once.
constexpr uint32_t most_timed_frames = 20000;

// Elapse first, then each event called, from every call's time.
std::vector<timed_entry> timed_of(const std::vector<channel::slow_call>& calls) {
    std::vector<std::vector<int64_t>> by_entry(entry_count);
    for (const channel::slow_call& c : calls) {
        if (judged(c.entry)) by_entry[c.entry].push_back(c.ns);
    }
    constexpr auto frame = static_cast<std::size_t>(entry::Elapse);
    std::vector<timed_entry> timed = {
        {entry::Elapse, channel::figures_of(std::move(by_entry[frame]))}};
    for (std::size_t e = 0; e < entry_count; ++e) {
        if (e == frame || by_entry[e].empty()) continue;
        timed.push_back({static_cast<entry>(e), channel::figures_of(std::move(by_entry[e]))});
    }
    return timed;
}

// A confirming run of frame-time: the calls of the runs before again, every one timed and kept,
// and the verdict on the times every run confirms, with the calls still slow for another run.
verdict frame_time_again(session& s, const channel::slow_calls& listed) {
    const frame_limits limits = frame_limits_of(s.job());
    start_driving(s);
    s.keep_calls_over(-1, std::size_t{std::min<uint32_t>(listed.calls, 1u << 20)} + 8);
    driving d(s, s.job().seed);
    for (uint32_t i = 0; i < std::min(listed.frames, most_timed_frames); ++i)
        d.frame();
    s.Dispose();
    confirmation confirmed = confirm_calls(listed, s.kept_calls(), slow_call_ns(limits));
    verdict v = frame_time_verdict(timed_of(confirmed.counted), limits);
    if (v.outcome == channel::outcome::skip) return v;
    const uint32_t runs = confirmed.next.runs;
    v.reason += "; each slow call timed again in " +
                (runs == 2 ? std::string("a second run") : counted(runs - 1, "more run")) +
                " of the same calls";
    if (confirmed.next.left_out > 0) {
        v.reason += ", " + counted(confirmed.next.left_out, "call") + " slow in " +
                    (runs == 2 ? "one run only" : "only some runs") + " left out as the machine's";
    }
    if ((v.outcome == channel::outcome::warn || v.outcome == channel::outcome::fail) &&
        confirmed.next.count > 0)
        v.slow = confirmed.next;
    return v;
}

} // namespace

channel::slow_calls first_slow_calls(const std::vector<channel::slow_call>& kept, uint64_t over,
                                     uint32_t frames, uint32_t calls) {
    channel::slow_calls slow{};
    slow.frames = frames;
    slow.calls = calls;
    for (const channel::slow_call& c : kept) {
        if (!judged(c.entry)) continue;
        if (slow.count == channel::slow_calls_kept) {
            slow.cut = 1;
            break;
        }
        slow.at[slow.count++] = c;
    }
    if (over > kept.size()) slow.cut = 1;
    slow.runs = 1;
    return slow;
}

confirmation confirm_calls(const channel::slow_calls& listed,
                           const std::vector<channel::slow_call>& run, int64_t slow_ns) {
    const channel::slow_call* at = listed.at;
    const channel::slow_call* end =
        at + std::min<std::size_t>(listed.count, channel::slow_calls_kept);
    // The last call the list speaks for.
    uint32_t reach = UINT32_MAX;
    if (listed.cut != 0) reach = at == end ? 0 : (end - 1)->call;
    confirmation out;
    out.counted.reserve(run.size());
    std::size_t found_again = 0;
    for (const channel::slow_call& c : run) {
        if (c.ns <= slow_ns || c.call > reach || !judged(c.entry)) {
            out.counted.push_back(c);
            continue;
        }
        const channel::slow_call* there = std::lower_bound(
            at, end, c.call, [](const channel::slow_call& a, uint32_t n) { return a.call < n; });
        if (there != end && there->call == c.call && there->entry == c.entry) {
            out.counted.push_back({c.call, c.entry, std::min(c.ns, there->ns)});
            ++found_again;
        } else {
            ++out.left_out;
        }
    }
    std::vector<channel::slow_call> still;
    for (const channel::slow_call& c : out.counted) {
        if (c.ns > slow_ns) still.push_back(c);
    }
    out.next = first_slow_calls(still, still.size(), listed.frames, listed.calls);
    out.next.runs = listed.runs + 1;
    out.next.left_out = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{listed.left_out} + out.left_out, UINT32_MAX));
    // Agreement as far as the list speaks: each listed call slow again, and no other.
    out.next.settled =
        out.left_out == 0 && found_again == static_cast<std::size_t>(end - at) ? 1 : 0;
    return out;
}

verdict check_frame_time(session& s) {
    // A busy machine's other work is not the module's: each call is timed as the module's own.
    s.time_own_calls();
    if (s.job().confirm.frames > 0) return frame_time_again(s, s.job().confirm);
    const frame_limits limits = frame_limits_of(s.job());
    start_driving(s);
    // The slow calls are kept for a second run to confirm: even the module's own time (where the
    // system can tell it) takes in a wait of the machine's, such as a page fault held up by
    // another process's memory; one over the room is Dispose's.
    s.keep_calls_over(slow_call_ns(limits), channel::slow_calls_kept + 1);
    driving d(s, s.job().seed);
    std::vector<int64_t> times;
    const int64_t began = os::steady_nanoseconds();
    while (times.size() < most_timed_frames && os::steady_nanoseconds() - began < 2000000000) {
        d.frame();
        times.push_back(s.last_call_ns());
    }
    const auto frames = static_cast<uint32_t>(times.size());
    s.Dispose();
    // Elapse exactly; the events between frames, whose time adds to a frame's, from the child's
    // bins.
    std::vector<timed_entry> timed = {{entry::Elapse, channel::figures_of(std::move(times))}};
    for (std::size_t e = 0; e < entry_count; ++e) {
        if (e == static_cast<std::size_t>(entry::Elapse) || !judged(static_cast<uint32_t>(e)))
            continue;
        const channel::time_figures f = channel::figures_of(s.times(), e);
        if (f.calls > 0) timed.push_back({static_cast<entry>(e), f});
    }
    verdict v = frame_time_verdict(timed, limits);
    // A frozen picture fails at once; a warning, or a FAIL of too many slow calls, waits for the
    // second run.
    const bool froze = std::any_of(timed.begin(), timed.end(), [&](const timed_entry& t) {
        return t.figures.worst > limits.freeze_ns;
    });
    if (froze || (v.outcome != channel::outcome::warn && v.outcome != channel::outcome::fail))
        return v;
    const channel::slow_calls slow =
        first_slow_calls(s.kept_calls(), s.calls_over(), frames, s.calls());
    if (slow.count > 0) v.slow = slow;
    return v;
}

std::string handles_outside(const Handles& h, const VehicleSpec& spec) {
    const auto outside = [](const char* what, int32_t value, int32_t low, int32_t high) {
        return what + std::string(" ") + std::to_string(value) + ", outside " +
               std::to_string(low) + ".." + std::to_string(high);
    };
    // The emergency brake is one notch past the service notches.
    const int64_t brake_limit = int64_t{spec.brake_notches} + 1;
    if (h.power < 0 || h.power > spec.power_notches) {
        return outside("power", h.power, 0, spec.power_notches);
    }
    if (h.brake < 0 || h.brake > brake_limit) {
        return outside("brake", h.brake, 0, static_cast<int32_t>(brake_limit));
    }
    if (h.reverser < -1 || h.reverser > 1) return outside("reverser", h.reverser, -1, 1);
    return {};
}

verdict check_handle_range(session& s) {
    start_driving(s);
    driving d(s, s.job().seed);
    const VehicleSpec& spec = ordinary_spec;
    for (int i = 0; i < 20000; ++i) {
        const std::string finding = handles_outside(d.frame(), spec);
        if (!finding.empty()) {
            return verdict::warn("Elapse (frame " + with_commas(s.frames()) + ") returned " +
                                 finding + " for the spec it was given (" +
                                 std::to_string(spec.brake_notches) + " brake and " +
                                 std::to_string(spec.power_notches) + " power notches)");
        }
    }
    s.Dispose();
    return verdict::pass();
}

} // namespace simhost::check_runs
