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

verdict check_frame_time(session& s) {
    // A busy machine's other work is not the module's: each call is timed as the module's own.
    s.time_own_calls();
    start_driving(s);
    driving d(s, s.job().seed);
    // As many frames as two seconds allow, at most 20,000: a slow module is told at once.
    std::vector<int64_t> times;
    const int64_t began = os::steady_nanoseconds();
    while (times.size() < 20000 && os::steady_nanoseconds() - began < 2000000000) {
        d.frame();
        times.push_back(s.last_call_ns());
    }
    s.Dispose();
    // Elapse exactly; the events between frames, whose time adds to a frame's, from the child's
    // bins. Load and the other calls of a start are made once, outside the frames.
    std::vector<timed_entry> timed = {{entry::Elapse, channel::figures_of(std::move(times))}};
    for (std::size_t e = 0; e < entry_count; ++e) {
        const auto what = static_cast<entry>(e);
        if (what == entry::Elapse || what == entry::Load || what == entry::Dispose ||
            what == entry::GetPluginVersion || what == entry::SetVehicleSpec ||
            what == entry::Initialize) {
            continue;
        }
        const channel::time_figures f = channel::figures_of(s.times(), e);
        if (f.calls > 0) timed.push_back({what, f});
    }
    return frame_time_verdict(timed, frame_limits_of(s.job()));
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
