// The checks, as a supervised child runs them: one table of rows, each a function of one
// signature that drives the module through the session and returns its verdict.
#include "tools/simhost/check.hpp"

#include "tools/simhost/message.hpp"

#include "tools/simhost/platform.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace simhost {

namespace {

verdict check_exports(session&) {
    // Reaching this line means the child loaded the module and resolved every name itself.
    return verdict::pass();
}

// The comparison is on the signed value and the message on the unsigned one, so a wrong value with
// the top bit set still reads as plain hex.
verdict check_version(session& s) {
    const int32_t version = s.GetPluginVersion();
    if (version == ATS_INTERFACE_VERSION) return verdict::pass();
    return verdict::fail("GetPluginVersion returned " + hex32(static_cast<uint32_t>(version)) +
                         ", expected " + hex32(ATS_INTERFACE_VERSION));
}

// One instance per entry point, made by the macro in the table, because a row's run pointer has no
// room for an argument. The module gets this call before any Load.
template <entry first> verdict check_first_call(session& s) {
    s.perform(ordinary_call(first));
    s.frame();
    s.Dispose();
    return verdict::pass();
}

// Only the first frame follows a Load. The second runs on a module already disposed of twice, and
// two more Dispose calls follow it.
verdict check_dispose_twice(session& s) {
    s.Load();
    s.frame();
    s.Dispose();
    s.Dispose();
    s.frame();
    s.Dispose();
    s.Dispose();
    return verdict::pass();
}

// The pairs run in one session without a reset: the state left by the second call and its frame
// carries over into the next pair's first call, which adds sequences beyond the pairs themselves.
verdict check_dispose_between(session& s) {
    for (std::size_t a = 0; a < entry_count; ++a) {
        for (std::size_t b = 0; b < entry_count; ++b) {
            s.perform(ordinary_call(static_cast<entry>(a)));
            s.Dispose();
            s.perform(ordinary_call(static_cast<entry>(b)));
            s.frame();
        }
    }
    s.Dispose();
    return verdict::pass();
}

verdict check_load_dispose_cycles(session& s) {
    for (int i = 0; i < 2000; ++i) {
        s.Load();
        s.SetVehicleSpec(ordinary_spec);
        s.Initialize(i & 1);
        s.KeyDown(4);
        s.frame(static_cast<float>(i));
        s.KeyUp(4);
        s.frame();
        s.Dispose();
    }
    return verdict::pass();
}

// Legal and extreme values, mixed: the host may send any int32.
class value_source {
public:
    explicit value_source(uint64_t seed) : rng_(seed) {}

    // Case 0 draws twice, once for the case and once for the place in the list; the others also
    // draw twice. The two remaining cases share the default, which gives -2 to 9 half the time.
    int32_t integer() {
        static constexpr std::array<int32_t, 10> extremes = {
            std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::min() + 1,
            -1,
            0,
            1,
            4,
            36,
            99,
            std::numeric_limits<int32_t>::max() - 1,
            std::numeric_limits<int32_t>::max()};
        switch (pick(4)) {
        case 0:
            return extremes[pick(extremes.size())];
        case 1:
            return static_cast<int32_t>(static_cast<uint32_t>(rng_()));
        default:
            return static_cast<int32_t>(pick(12)) - 2;
        }
    }

    float real() {
        static constexpr std::array<float, 7> extremes = {std::numeric_limits<float>::quiet_NaN(),
                                                          std::numeric_limits<float>::infinity(),
                                                          -std::numeric_limits<float>::infinity(),
                                                          std::numeric_limits<float>::max(),
                                                          -std::numeric_limits<float>::max(),
                                                          std::numeric_limits<float>::denorm_min(),
                                                          -0.0f};
        if (pick(8) == 0) return extremes[pick(extremes.size())];
        return std::uniform_real_distribution<float>(-200.0f, 200.0f)(rng_);
    }

    // The bias of the remainder is negligible, as n is tiny beside the generator's 64-bit range.
    // An n of zero would divide by zero.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937_64 rng_;
};

// One random call: every entry point, with any arguments; frames are the common case.
call random_call(value_source& v, int32_t& clock) {
    // Widening the range by four is what makes frames common: those extra places all become an
    // Elapse with random state.
    const std::size_t index = v.pick(entry_count + 4);
    if (index >= entry_count) {
        VehicleState state{};
        state.location = static_cast<double>(v.real());
        state.speed = v.real();
        // The clock moves by 20 only when it is used, so an arbitrary time is a single jump and
        // the regular sequence then resumes where it stopped.
        state.time = v.pick(16) == 0 ? v.integer() : clock += 20;
        state.bc_pressure = v.real();
        return call::with(entry::Elapse, state);
    }
    const auto e = static_cast<entry>(index);
    switch (e) {
    case entry::SetVehicleSpec:
        return call::with(
            e, VehicleSpec{v.integer(), v.integer(), v.integer(), v.integer(), v.integer()});
    case entry::SetBeaconData:
        return call::with(e, BeaconData{v.integer(), v.integer(), v.real(), v.integer()});
    case entry::Initialize:
    case entry::SetPower:
    case entry::SetBrake:
    case entry::SetReverser:
    case entry::KeyDown:
    case entry::KeyUp:
    case entry::HornBlow:
    case entry::SetSignal:
        return call::with(e, v.integer());
    // Each Dispose drawn becomes a real one in one case of eight. With sixteen entry points that
    // is about one call in 160; the rest turn into a harmless query of the version.
    case entry::Dispose:
        // Often enough to matter, not so often that nothing lives long.
        return v.pick(8) == 0 ? call::of(e) : call::of(entry::GetPluginVersion);
    case entry::Elapse:
    case entry::Load:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        break;
    }
    return ordinary_call(e);
}

// The seeded random sequence of this many calls, then Dispose.
void make_random_calls(session& s, uint64_t calls) {
    // Everything drawn follows from the job's seed and the count, and the clock starts at 0 here.
    // Two children given the same job therefore make the same calls, which check_deterministic
    // depends on.
    value_source v(s.job().seed);
    int32_t clock = 0;
    s.expect_calls(calls);
    for (uint64_t i = 0; i < calls; ++i)
        s.perform(random_call(v, clock));
    s.Dispose();
}

verdict check_random(session& s) {
    make_random_calls(s, s.job().random_calls);
    return verdict::pass(counted(s.job().random_calls, "call") + ", seed " +
                         std::to_string(s.job().seed));
}

verdict check_panel_bounds(session& s) {
    s.Load();
    s.SetVehicleSpec(ordinary_spec);
    s.SetReverser(1);
    s.SetBrake(8);
    for (int32_t key = 0; key < 64; ++key) {
        s.KeyDown(key);
        s.frame(30.0f);
        s.KeyUp(key);
        s.frame(-30.0f);
    }
    s.SetBeaconData({99, 0, 0.0f, 1});
    s.frame();
    s.SetBeaconData({99, 0, 0.0f, 0});
    s.frame();
    s.Dispose();
    s.frame();
    s.Dispose();
    return verdict::pass();
}

// Ordinary driving, as a driver and a line give it: handles moved within the spec's ranges, key 4
// and other keys pressed and released, beacons passed, a speed that changes smoothly; a frame
// every 20 ms.
class driving {
public:
    // Keeps a reference, so the session must outlive this object. Of the value source only pick is
    // used, so the drive doesn't depend on how a standard library makes its random floats.
    driving(session& s, uint64_t seed) : s_(s), v_(seed) {}

    // The events of one frame's interval, then the frame; its handles.
    Handles frame() {
        // Power goes from 0 to 5, the brake from 0 to 9 and the reverser from -1 to 1. Each handle
        // is moved before the frame, so this frame already sees the new position.
        if (v_.pick(8) == 0) s_.SetPower(static_cast<int32_t>(v_.pick(6)));
        if (v_.pick(8) == 0) s_.SetBrake(static_cast<int32_t>(v_.pick(10)));
        if (v_.pick(50) == 0) s_.SetReverser(static_cast<int32_t>(v_.pick(3)) - 1);
        // At most one key is held. Press and release are branches of one choice, so they can't
        // fall in the same interval and the module gets at least one frame with the key down,
        // about three on average. Other keys than 4 are tried in roughly a quarter of the presses.
        if (key_held_ < 0 && v_.pick(20) == 0) {
            key_held_ = v_.pick(4) == 0 ? static_cast<int32_t>(v_.pick(16)) : 4;
            s_.KeyDown(key_held_);
        } else if (key_held_ >= 0 && v_.pick(3) == 0) {
            s_.KeyUp(key_held_);
            key_held_ = -1;
        }
        if (v_.pick(200) == 0) {
            s_.SetBeaconData(
                {v_.pick(3) == 0 ? 98 : 99, 0, 100.0f, static_cast<int32_t>(v_.pick(2))});
        }
        if (v_.pick(500) == 0) s_.SetSignal(static_cast<int32_t>(v_.pick(6)));
        if (v_.pick(1000) == 0) s_.HornBlow(1);
        if (v_.pick(2000) == 0) {
            // Flipped first, so the call matches the new state: the first door event is DoorOpen,
            // and the two then alternate.
            doors_open_ = !doors_open_;
            doors_open_ ? s_.DoorOpen() : s_.DoorClose();
        }
        // pick(201) gives 0 to 200, hence a change of -1.00 to 1.00 in steps of 0.01; 150 adds
        // 0.5. The clamp keeps the speed from going negative or above 120.
        const float change = static_cast<float>(v_.pick(201)) / 100.0f - 1.0f;
        speed_ = std::clamp(speed_ + change, 0.0f, 120.0f);
        return s_.frame(speed_);
    }

    // Calls made per frame, on average, for planning.
    static constexpr double calls_per_frame = 1.4;

private:
    session& s_;
    value_source v_;
    // The number of the key now down, or -1 for none; 0 is a valid key, so it can't serve as the
    // empty value.
    int32_t key_held_ = -1;
    bool doors_open_ = false;
    float speed_ = 0.0f;
};

// Also used to begin again after a Dispose, once per cycle in check_memory, so it must contain all
// the setup that a drive needs.
void start_driving(session& s) {
    s.Load();
    s.SetVehicleSpec(ordinary_spec);
    s.Initialize(0);
    s.SetReverser(1);
}

verdict check_soak(session& s) {
    const uint64_t frames = s.job().level >= 3 ? 1000000 : 200000;
    // Taken before Load, so the two seconds below include the time spent in Load and in the main
    // drive.
    const int64_t loaded = platform::steady_nanoseconds();
    start_driving(s);
    // The factor is roughly 1 for the frame, 0.25 for power and brake, 0.09 for key presses and
    // releases and 0.03 for the rest. For 200,000 frames this announces 280,000 calls.
    s.expect_calls(static_cast<uint64_t>(static_cast<double>(frames) * driving::calls_per_frame));
    driving d(s, s.job().seed);
    for (uint64_t i = 0; i < frames; ++i)
        d.frame();
    // A thread the module started goes on after its calls have returned: the child stays two
    // seconds after Load, a frame every 10 ms, so that what such a thread does lands here.
    s.expect_calls(0);
    // If the main drive has already taken two seconds, this loop does nothing. Otherwise the
    // sleeps limit it to about 200 more frames.
    while (platform::steady_nanoseconds() - loaded < 2000000000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        d.frame();
    }
    s.Dispose();
    return verdict::pass(with_commas(s.frames()) + " frames after one Load");
}

// "4.1 KB", "12 MB".
std::string bytes(double n) {
    char text[32];
    if (n < 1024.0) {
        std::snprintf(text, sizeof text, "%.0f bytes", n);
    } else if (n < 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KB", n / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", n / (1024.0 * 1024.0));
    }
    return text;
}

// Heap in use, sampled after each stretch of work once the module has warmed up. Growth that
// goes on through the second half of the samples is a leak; growth that levels off is a cache.
class heap_watch {
public:
    // Keeps the pointer, so the text must outlive the object; string literals do. It is given in
    // the singular, and leak() adds the "s".
    explicit heap_watch(const char* unit) : unit_(unit) {}

    // The count must grow from one sample to the next, because leak() divides by the difference
    // between the last and the first.
    void sample(uint64_t done) { samples_.push_back({done, platform::heap_in_use()}); }

    // The finding so far: empty while the heap does not keep growing.
    std::string leak() const {
        // Fewer than four samples can't show a trend, and a negative heap means the platform gave
        // no figure.
        if (samples_.size() < 4 || samples_.front().heap < 0) return {};
        const sample_at& first = samples_.front();
        const sample_at& middle = samples_[samples_.size() / 2];
        const sample_at& last = samples_.back();
        const int64_t total = last.heap - first.heap;
        const int64_t early = middle.heap - first.heap;
        const int64_t late = last.heap - middle.heap;
        // Growth below 256 KB in total is ignored, and so is growth whose second half is less than
        // a quarter of the first. From 10 MB to 14 MB and then 14.5 MB, early is 4 and late 0.5,
        // so it counts as levelling off; ending at 16 MB, late is 2 and it is a leak.
        if (total < int64_t{256} * 1024 || late <= 0 || late * 4 < early) return {};
        const double per = static_cast<double>(total) / static_cast<double>(last.done - first.done);
        return "the heap grows " + bytes(per) + " per " + unit_ + " (from " +
               bytes(static_cast<double>(first.heap)) + " to " +
               bytes(static_cast<double>(last.heap)) + " over " +
               with_commas(last.done - first.done) + " " + unit_ + "s after warming up)";
    }

    // Enough seen: the heap has grown so much that going on would only cost memory.
    bool certain() const {
        // Asks for more samples than leak() does and for over 64 MB of growth, so stopping early
        // can't cut short a case that might still level off at a modest size. The samples stay, so
        // leak() gives the same finding after the loop.
        return samples_.size() >= 8 && !leak().empty() &&
               samples_.back().heap - samples_.front().heap > int64_t{64} * 1024 * 1024;
    }

private:
    struct sample_at {
        uint64_t done;
        int64_t heap;
    };
    const char* unit_;
    std::vector<sample_at> samples_;
};

verdict check_memory(session& s) {
    // Asked before the module is touched, so a platform without this figure gives a skip and not a
    // pass that measured nothing.
    if (platform::heap_in_use() < 0) return verdict::skip("this platform does not say its heap");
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
        // Samples at 5,000, 6,000 and so on to 60,000 give 56 points at the default level. The
        // frames before that are left out because a module's first allocations would look like
        // growth.
        if (i < warm_up || i % stretch != 0) continue;
        driven.sample(i);
        if (driven.certain()) break;
    }
    // Done before the finding is returned, so the drive ends with a Dispose either way, and the
    // cycles below start from a module that has been disposed of.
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
        // Sampled after Dispose, when a module should hold the least; what remains from cycle to
        // cycle is what it failed to give back. From cycle 200 on, every hundredth gives up to 19
        // samples.
        if (i < 200 || i % 100 != 0) continue;
        cycled.sample(i);
        if (cycled.certain()) break;
    }
    if (std::string leak = cycled.leak(); !leak.empty()) return verdict::fail(leak);
    return verdict::pass();
}

// "0.4 µs", "51.2 ms".
std::string nanoseconds(int64_t ns) {
    // 400 gives "0.4 us" and 51,200,000 gives "51.2 ms"; the unit changes at one million
    // nanoseconds.
    char text[32];
    if (ns < 1000000) {
        std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(ns) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / 1e6);
    }
    return text;
}

verdict check_frame_time(session& s) {
    start_driving(s);
    driving d(s, s.job().seed);
    // As many frames as two seconds allow, at most 20,000: a slow module is told at once.
    std::vector<int64_t> times;
    const int64_t began = platform::steady_nanoseconds();
    while (times.size() < 20000 && platform::steady_nanoseconds() - began < 2000000000) {
        d.frame();
        // Must be read right after d.frame(), whose last call into the session is the frame
        // itself. The handle, key and beacon calls before it are thus not measured.
        times.push_back(s.last_call_ns());
    }
    s.Dispose();
    std::sort(times.begin(), times.end());
    // The upper of the two middle values when the count is even: of 20,000 times, the one at index
    // 10,000.
    const int64_t median = times[times.size() / 2];
    const int64_t worst = times.back();
    const std::string figures = "median " + nanoseconds(median) + ", worst " + nanoseconds(worst) +
                                " per Elapse over " + with_commas(times.size()) + " frames";
    constexpr int64_t millisecond = 1000000;
    // Only the median can fail the module; one slow frame, even far above 100 ms, gives a warning
    // at most. The tests go from the gravest down, so a median of 150 ms is reported as a failure
    // and not as merely above 1 ms.
    if (median > 100 * millisecond) return verdict::fail("too slow for a host: " + figures);
    if (median > millisecond) return verdict::warn("more than 1 ms a frame: " + figures);
    if (worst > 100 * millisecond) return verdict::warn("a frame took over 100 ms: " + figures);
    return verdict::pass(figures);
}

verdict check_null_panel(session& s) {
    start_driving(s);
    s.SetBrake(8);
    // Key 4 is pressed a second time after key 5, so the module is also taken through a repeat of
    // that key while its frames have no panel. The frame after Dispose below gets none either.
    for (int32_t key : {4, 5, 4}) {
        s.KeyDown(key);
        s.frame(10.0f, true);
        s.KeyUp(key);
        s.frame(10.0f, true);
    }
    s.SetBeaconData({99, 0, 0.0f, 1});
    s.frame(0.0f, true);
    s.Dispose();
    s.frame(0.0f, true);
    s.Dispose();
    return verdict::pass();
}

verdict check_handle_range(session& s) {
    start_driving(s);
    driving d(s, s.job().seed);
    const VehicleSpec& spec = ordinary_spec;
    for (int i = 0; i < 20000; ++i) {
        const Handles h = d.frame();
        const auto outside = [&](const char* what, int32_t value, int32_t low, int32_t high) {
            return what + std::string(" ") + std::to_string(value) + ", outside " +
                   std::to_string(low) + ".." + std::to_string(high);
        };
        std::string finding;
        // The brake may go one past brake_notches, while power stops at power_notches. The
        // branches exclude each other, so a frame with several handles out of range names the
        // first in this order.
        if (h.power < 0 || h.power > spec.power_notches) {
            finding = outside("power", h.power, 0, spec.power_notches);
        } else if (h.brake < 0 || h.brake > spec.brake_notches + 1) {
            finding = outside("brake", h.brake, 0, spec.brake_notches + 1);
        } else if (h.reverser < -1 || h.reverser > 1) {
            finding = outside("reverser", h.reverser, -1, 1);
        }
        // Stops at the first frame that is out of range, and the frame count in the message tells
        // how far into the seeded drive it came.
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

// The same seeded calls in two children whose memory differs; the parent compares what they
// return and write. The child's part is to make the calls.
verdict check_deterministic(session& s) {
    // Passing here says only that the calls were made. The level is part of the job, so both
    // children get the same number of calls.
    make_random_calls(s, s.job().level >= 3 ? 100000 : 20000);
    return verdict::pass();
}

// A row without a last value is a plain check. The gate has to come first, since its failure makes
// the rows after it pointless, and the order here is also the order of the list that check_list
// prints.
constexpr check table[] = {
    {"exports", "the module loads and all sixteen entry points resolve by name", 1, check_exports,
     check::kind::gate},
    {"version", "GetPluginVersion returns 0x00020000", 1, check_version},
#define SIMHOST_FIRST_CALL_ROW(result, name, parameters)                                           \
    {"first-call:" #name, #name " as the very first call, then a frame and Dispose", 1,            \
     check_first_call<entry::name>},
    ATS_ENTRY_POINTS(SIMHOST_FIRST_CALL_ROW)
#undef SIMHOST_FIRST_CALL_ROW
        {"dispose-twice", "Dispose twice in a row, before and after frames", 1,
         check_dispose_twice},
    {"dispose-between", "Dispose between every ordered pair of entry points", 2,
     check_dispose_between},
    {"load-dispose-cycles", "2,000 Load/Dispose cycles with a spec, keys and frames", 2,
     check_load_dispose_cycles},
    {"random", "a long seeded random sequence of calls with legal and extreme arguments", 2,
     check_random, check::kind::seeded},
    {"panel-bounds", "Elapse writes nothing outside the panel and sound arrays it is given", 2,
     check_panel_bounds},
    {"soak", "one Load, then 200,000 frames of ordinary driving, alive 2 s after Load", 2,
     check_soak, check::kind::seeded},
    {"deterministic",
     "the same seeded calls in two children with differently filled memory give the same results",
     2, check_deterministic, check::kind::twin},
    {"memory", "the heap does not keep growing over a long drive or over Load/Dispose cycles", 2,
     check_memory, check::kind::seeded},
    {"frame-time",
     "the median and the worst time of one Elapse: WARN above 1 ms, FAIL above 100 ms", 2,
     check_frame_time},
    {"null-panel", "Elapse with a null panel pointer does not crash", 3, check_null_panel},
    {"handle-range",
     "returned handles stay within the reported spec's notches: WARN naming the first call outside",
     3, check_handle_range},
};

} // namespace

// The span covers a static table, so it can be kept for as long as the process runs.
std::span<const check> checks() {
    return table;
}

// The name must match in full: "first-call" alone finds nothing, as those rows also carry the
// entry point's name.
const check* find_check(std::string_view name) {
    for (const check& c : table) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// The padding is the longest name plus two, less the name's own length, so it is at least two
// spaces and the subtraction can't wrap below zero.
std::string check_list() {
    std::size_t width = 0;
    for (const check& c : table)
        width = std::max(width, c.name.size());
    std::string out;
    for (const check& c : table) {
        out += std::string(c.name) + std::string(width + 2 - c.name.size(), ' ') + "level " +
               std::to_string(c.level) + "  " + std::string(c.description) + "\n";
    }
    return out;
}

} // namespace simhost
