#include "tools/simhost/check.hpp"

#include "tools/simhost/platform.hpp"
#include "tools/simhost/plugin.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

namespace simhost {

namespace {

constexpr int32_t panel_size = ATS_PANEL_MIN_ELEMENTS;
constexpr int32_t sound_size = 256;
constexpr int32_t guard_size = 1024;
constexpr int32_t guard_value = 0x5a5a5a5a;

// The panel and sound arrays of a host, each fenced by guard cells on both sides.
class host_arrays {
public:
    host_arrays() { storage_.fill(guard_value); }

    int32_t* panel() { return storage_.data() + guard_size; }
    int32_t* sound() { return storage_.data() + guard_size + panel_size + guard_size; }

    // The first guard cell that was written, described; empty when all are intact.
    std::string breach() const {
        const auto at = [&](int32_t start, int32_t count, const char* where, int32_t origin) {
            for (int32_t i = start; i < start + count; ++i) {
                if (storage_[static_cast<std::size_t>(i)] != guard_value) {
                    return std::string("wrote ") + where + "[" + std::to_string(i - origin) + "]";
                }
            }
            return std::string();
        };
        const int32_t panel_at = guard_size;
        const int32_t sound_at = guard_size + panel_size + guard_size;
        for (const std::string& found :
             {at(0, guard_size, "panel", panel_at),
              at(panel_at + panel_size, guard_size, "panel", panel_at),
              at(sound_at + sound_size, guard_size, "sound", sound_at)}) {
            if (!found.empty()) return found + ", outside the array it was given";
        }
        return {};
    }

private:
    std::array<int32_t, guard_size + panel_size + guard_size + sound_size + guard_size> storage_{};
};

// Everything a check needs: the module, the host's arrays and a clock.
struct session {
    const entry_points& api;
    host_arrays arrays;
    int32_t time = 0;

    Handles frame(float speed = 0.0f) {
        VehicleState state{};
        state.speed = speed;
        state.time = time += 20;
        return api.Elapse(state, arrays.panel(), arrays.sound());
    }

    // Calls entry point `index` (in entry_point_names order) with ordinary arguments.
    void call(std::size_t index) {
        switch (index) {
        case 0:
            api.Load();
            break;
        case 1:
            api.Dispose();
            break;
        case 2:
            api.GetPluginVersion();
            break;
        case 3:
            api.SetVehicleSpec({8, 5, 4, 6, 4});
            break;
        case 4:
            api.Initialize(0);
            break;
        case 5:
            frame();
            break;
        case 6:
            api.SetPower(2);
            break;
        case 7:
            api.SetBrake(5);
            break;
        case 8:
            api.SetReverser(1);
            break;
        case 9:
            api.KeyDown(4);
            break;
        case 10:
            api.KeyUp(4);
            break;
        case 11:
            api.HornBlow(1);
            break;
        case 12:
            api.DoorOpen();
            break;
        case 13:
            api.DoorClose();
            break;
        case 14:
            api.SetSignal(3);
            break;
        case 15:
            api.SetBeaconData({99, 1, 100.0f, 1});
            break;
        default:
            break;
        }
    }
};

// A check's verdict: empty when it passed, else the reason.
using verdict = std::string;

verdict guards_of(const session& s) {
    return s.arrays.breach();
}

verdict check_version(session& s) {
    const int32_t version = s.api.GetPluginVersion();
    if (version == ATS_INTERFACE_VERSION) return {};
    char text[96];
    std::snprintf(text, sizeof text,
                  "GetPluginVersion returned 0x%08" PRIX32 ", expected 0x%08" PRIX32,
                  static_cast<uint32_t>(version), static_cast<uint32_t>(ATS_INTERFACE_VERSION));
    return text;
}

verdict check_first_call(session& s, std::size_t index) {
    s.call(index);
    s.frame();
    s.api.Dispose();
    return guards_of(s);
}

verdict check_dispose_twice(session& s) {
    s.api.Load();
    s.frame();
    s.api.Dispose();
    s.api.Dispose();
    s.frame();
    s.api.Dispose();
    s.api.Dispose();
    return guards_of(s);
}

verdict check_dispose_between(session& s) {
    for (std::size_t a = 0; a < entry_point_names.size(); ++a) {
        for (std::size_t b = 0; b < entry_point_names.size(); ++b) {
            s.call(a);
            s.api.Dispose();
            s.call(b);
            s.frame();
            if (verdict v = guards_of(s); !v.empty()) {
                return std::string(entry_point_names[a]) + ", Dispose, " +
                       std::string(entry_point_names[b]) + ": " + v;
            }
        }
    }
    s.api.Dispose();
    return {};
}

verdict check_load_dispose_cycles(session& s) {
    for (int i = 0; i < 2000; ++i) {
        s.api.Load();
        s.api.SetVehicleSpec({8, 5, 4, 6, 4});
        s.api.Initialize(i & 1);
        s.api.KeyDown(4);
        s.frame(static_cast<float>(i));
        s.api.KeyUp(4);
        s.frame();
        s.api.Dispose();
    }
    return guards_of(s);
}

// Legal and extreme values, mixed: the host may send any int32.
class value_source {
public:
    explicit value_source(uint64_t seed) : rng_(seed) {}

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

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937_64 rng_;
};

verdict check_random(session& s, uint64_t seed, uint64_t calls) {
    value_source v(seed);
    for (uint64_t i = 0; i < calls; ++i) {
        const std::size_t index = v.pick(entry_point_names.size() + 4);
        switch (index) {
        case 3:
            s.api.SetVehicleSpec({v.integer(), v.integer(), v.integer(), v.integer(), v.integer()});
            break;
        case 4:
            s.api.Initialize(v.integer());
            break;
        case 6:
            s.api.SetPower(v.integer());
            break;
        case 7:
            s.api.SetBrake(v.integer());
            break;
        case 8:
            s.api.SetReverser(v.integer());
            break;
        case 9:
            s.api.KeyDown(v.integer());
            break;
        case 10:
            s.api.KeyUp(v.integer());
            break;
        case 11:
            s.api.HornBlow(v.integer());
            break;
        case 14:
            s.api.SetSignal(v.integer());
            break;
        case 15:
            s.api.SetBeaconData({v.integer(), v.integer(), v.real(), v.integer()});
            break;
        case 1:
            // Dispose often enough to matter, not so often that nothing lives long.
            if (v.pick(8) == 0) s.api.Dispose();
            break;
        default:
            if (index >= entry_point_names.size()) {
                // Frames are the common case, with any clock, speed and position.
                VehicleState state{};
                state.location = static_cast<double>(v.real());
                state.speed = v.real();
                state.time = v.pick(16) == 0 ? v.integer() : s.time += 20;
                state.bc_pressure = v.real();
                s.api.Elapse(state, s.arrays.panel(), s.arrays.sound());
            } else {
                s.call(index);
            }
            break;
        }
        if (verdict breach = guards_of(s); !breach.empty()) {
            return "call " + std::to_string(i) + ": " + breach;
        }
    }
    s.api.Dispose();
    return {};
}

verdict check_panel_bounds(session& s) {
    s.api.Load();
    s.api.SetVehicleSpec({8, 5, 4, 6, 4});
    s.api.SetReverser(1);
    s.api.SetBrake(8);
    for (int32_t key = 0; key < 64; ++key) {
        s.api.KeyDown(key);
        s.frame(30.0f);
        s.api.KeyUp(key);
        s.frame(-30.0f);
    }
    s.api.SetBeaconData({99, 0, 0.0f, 1});
    s.frame();
    s.api.SetBeaconData({99, 0, 0.0f, 0});
    s.frame();
    s.api.Dispose();
    s.frame();
    s.api.Dispose();
    return guards_of(s);
}

struct check {
    std::string name;
    std::function<verdict(session&, const check_options&)> run;
};

std::vector<check> all_checks() {
    std::vector<check> checks;
    checks.push_back({"exports", [](session&, const check_options&) { return verdict(); }});
    checks.push_back(
        {"version", [](session& s, const check_options&) { return check_version(s); }});
    for (std::size_t i = 0; i < entry_point_names.size(); ++i) {
        checks.push_back(
            {"first-call:" + std::string(entry_point_names[i]),
             [i](session& s, const check_options&) { return check_first_call(s, i); }});
    }
    checks.push_back(
        {"dispose-twice", [](session& s, const check_options&) { return check_dispose_twice(s); }});
    checks.push_back({"dispose-between",
                      [](session& s, const check_options&) { return check_dispose_between(s); }});
    checks.push_back({"load-dispose-cycles", [](session& s, const check_options&) {
                          return check_load_dispose_cycles(s);
                      }});
    checks.push_back({"random", [](session& s, const check_options& o) {
                          return check_random(s, o.seed, o.random_calls);
                      }});
    checks.push_back(
        {"panel-bounds", [](session& s, const check_options&) { return check_panel_bounds(s); }});
    return checks;
}

uint64_t fresh_seed() {
    std::random_device device;
    const auto now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^ now) | 1u;
}

std::string last_line(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    const std::size_t start = trimmed.find_last_of('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

} // namespace

std::vector<std::string> check_names() {
    std::vector<std::string> names;
    for (const check& c : all_checks())
        names.push_back(c.name);
    return names;
}

int run_one_check(const std::string& name, const check_options& options, std::ostream& out) {
    const std::vector<check> checks = all_checks();
    const auto found =
        std::find_if(checks.begin(), checks.end(), [&](const check& c) { return c.name == name; });
    if (found == checks.end()) {
        out << "unknown check \"" << name << "\"\n";
        return 2;
    }
    const plugin module(options.plugin);
    if (!module.loaded()) {
        out << module.error() << '\n';
        return 1;
    }
    check_options chosen = options;
    if (name == "random" && chosen.seed == 0) {
        chosen.seed = fresh_seed();
        out << "seed " << chosen.seed << '\n';
    }
    session s{module.api(), {}, 0};
    const verdict v = found->run(s, chosen);
    if (!v.empty()) {
        out << v << '\n';
        return 1;
    }
    out << "ok\n";
    return 0;
}

int run_checks(const check_options& options, std::ostream& out) {
    const uint64_t seed = options.seed != 0 ? options.seed : fresh_seed();
    int failed = 0;
    const std::vector<std::string> names = check_names();
    for (const std::string& name : names) {
        std::vector<std::string> command = {
            options.self, "check", "--plugin",     options.plugin,
            "--only",     name,    "--timeout-ms", std::to_string(options.timeout_ms)};
        if (name == "random") {
            command.insert(command.end(), {"--seed", std::to_string(seed), "--random-calls",
                                           std::to_string(options.random_calls)});
        }
        const platform::child_outcome outcome = platform::run_child(command, options.timeout_ms);
        const bool passed =
            outcome.how == platform::child_outcome::kind::exited && outcome.code == 0;
        std::string reason;
        if (outcome.how == platform::child_outcome::kind::exited) {
            reason = last_line(outcome.output);
            if (reason.empty()) reason = outcome.description;
        } else {
            reason = outcome.description;
        }
        if (passed) {
            out << "PASS  " << name;
        } else {
            ++failed;
            out << "FAIL  " << name << ": " << reason;
        }
        if (name == "random") {
            out << " (seed " << seed << ", " << options.random_calls
                << " calls; reproduce: " << options.self << " check --plugin \"" << options.plugin
                << "\" --only random --seed " << seed << ")";
        }
        out << '\n';
    }
    out << (names.size() - static_cast<std::size_t>(failed)) << " passed, " << failed
        << " failed\n";
    return failed == 0 ? 0 : 1;
}

} // namespace simhost
