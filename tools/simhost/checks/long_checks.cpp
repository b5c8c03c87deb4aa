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

verdict check_memory(session& s) {
    if (os::heap_in_use() < 0) return verdict::skip("this platform does not say its heap");
    // Over a long drive after one Load.
    start_driving(s);
    driving d(s, s.job().seed);
    constexpr uint64_t warm_up = 5000;
    constexpr uint64_t stretch = 1000;
    const uint64_t frames = s.job().level >= 3 ? 200000 : 60000;
    s.expect_calls(static_cast<uint64_t>(static_cast<double>(frames) * driving::calls_per_frame));
    heap_watch driven("frame");
    for (uint64_t i = 1; i <= frames; ++i) {
        d.frame();
        if (i < warm_up || i % stretch != 0) continue;
        driven.sample(i, os::heap_in_use());
        if (driven.certain()) break;
    }
    s.Dispose();
    if (std::string leak = driven.leak(); !leak.empty()) return verdict::fail(leak);
    // Over many Load/Dispose cycles.
    const uint64_t cycles = 2000;
    s.expect_calls(cycles * 4);
    heap_watch cycled("Load/Dispose cycle");
    for (uint64_t i = 1; i <= cycles; ++i) {
        start_driving(s);
        s.frame();
        s.Dispose();
        if (i < 200 || i % 100 != 0) continue;
        cycled.sample(i, os::heap_in_use());
        if (cycled.certain()) break;
    }
    if (std::string leak = cycled.leak(); !leak.empty()) return verdict::fail(leak);
    return verdict::pass();
}

verdict frame_time_verdict(std::vector<int64_t> times) {
    if (times.empty()) return verdict::skip("no frame was timed");
    std::sort(times.begin(), times.end());
    const int64_t median = times[times.size() / 2];
    const int64_t worst = times.back();
    const std::string figures = "median " + in_time(median) + ", worst " + in_time(worst) +
                                " per Elapse over " + with_commas(times.size()) + " frames";
    constexpr int64_t millisecond = 1000000;
    if (median > 100 * millisecond) return verdict::fail("too slow for a host: " + figures);
    if (median > millisecond) return verdict::warn("more than 1 ms a frame: " + figures);
    if (worst > 100 * millisecond) return verdict::warn("a frame took over 100 ms: " + figures);
    return verdict::pass(figures);
}

verdict check_frame_time(session& s) {
    s.time_calls();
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
    return frame_time_verdict(std::move(times));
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
