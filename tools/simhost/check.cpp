/*
 * Drives a plug-in module through a fixed table of checks and turns the results into a printed
 * report and an exit status. The functions at the top run in a child and see only a session; the
 * rest runs in the parent, which fills a job for each chosen row, hands it to run_job and keeps
 * the report it gets back. An exports row, if chosen, runs alone first, and unless it passes, the
 * rest are listed as skipped. Otherwise worker threads share an atomic index into the chosen rows
 * and leave each result in its own slot, while the calling thread prints the slots in table order.
 */
#include "tools/simhost/check.hpp"

#include "tools/simhost/message.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/supervisor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace simhost {

namespace {

// ---- the checks, as the child runs them ----

verdict check_exports(session&) {
    // Reaching this line means the child loaded the module and resolved every name itself.
    return verdict::pass();
}

// The cast to unsigned makes a negative return value print as its bit pattern, so -1 shows as all
// ones and not as a minus sign.
verdict check_version(session& s) {
    const int32_t version = s.GetPluginVersion();
    if (version == ATS_INTERFACE_VERSION) return verdict::pass();
    return verdict::fail("GetPluginVersion returned " + hex32(static_cast<uint32_t>(version)) +
                         ", expected " + hex32(ATS_INTERFACE_VERSION));
}

// A template, so that every entry point gets a function of its own with the plain signature the
// table's run pointer needs. No Load comes before the call: whatever the module sets up in Load is
// absent here. For Dispose itself the sequence is Dispose, a frame, Dispose.
template <entry first> verdict check_first_call(session& s) {
    s.perform(ordinary_call(first));
    s.frame();
    s.Dispose();
    return verdict::pass();
}

// The second pair comes after a frame with no new Load, so the module is torn down, run again in
// that state and torn down twice more.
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

// Covers a pair of equal entry points too: sixteen of them give 256 pairs. Nothing is reset
// between pairs, so the second call and the frame of one pair are still in effect when the next
// pair begins.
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

// The argument of Initialize alternates between 0 and 1, and that of the first frame climbs from 0
// to 1999, so neighbouring cycles differ. Key 4 is released before Dispose, so no cycle ends with
// it held.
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
    // The seed fixes the whole sequence. Each draw advances the same generator, so adding,
    // removing or reordering a draw anywhere changes what an already reported seed reproduces.
    explicit value_source(uint64_t seed) : rng_(seed) {}

    // A quarter of the values come from the list of extremes, a quarter from the whole 32-bit
    // range and half from -2 to 9: pick(12) gives 0 to 11, less 2. The small range makes plausible
    // arguments frequent enough to reach the module's ordinary paths.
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

    // One value in eight is an extreme, the others lie between -200 and 200. The standard does not
    // fix the algorithm of uniform_real_distribution, so a seed repeats these floats only with the
    // same standard library.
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

    // Gives 0 to n - 1; n must not be zero, because it is the divisor.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937_64 rng_;
};

// One random call: every entry point, with any arguments; frames are the common case.
call random_call(value_source& v, int32_t& clock) {
    // The four places past the last entry point all mean a frame with random state. With sixteen
    // entry points that is 4 calls in 20, and Elapse's own place adds 1 in 20 with its ordinary
    // arguments.
    const std::size_t index = v.pick(entry_count + 4);
    if (index >= entry_count) {
        VehicleState state{};
        state.location = static_cast<double>(v.real());
        state.speed = v.real();
        // One frame in sixteen gets an arbitrary time and leaves the clock alone, so the next
        // ordinary frame goes on 20 after the last ordinary one. The module sees time jump both
        // ways.
        state.time = v.pick(16) == 0 ? v.integer() : clock += 20;
        state.bc_pressure = v.real();
        return call::with(entry::Elapse, state);
    }
    const auto e = static_cast<entry>(index);
    switch (e) {
    case entry::SetVehicleSpec:
        // Braces matter here: their initialisers are evaluated from left to right, so the draws
        // land in the same fields on every compiler. Function arguments in parentheses have no
        // such order.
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
    case entry::Dispose:
        // Often enough to matter, not so often that nothing lives long.
        return v.pick(8) == 0 ? call::of(e) : call::of(entry::GetPluginVersion);
    case entry::Elapse:
    case entry::Load:
    case entry::GetPluginVersion:
    case entry::DoorOpen:
    case entry::DoorClose:
        // These take no arguments, or in Elapse's case the ordinary ones, since frames with random
        // state were handled above.
        break;
    }
    return ordinary_call(e);
}

// The verdict repeats the count and the seed from the job, which are what the sequence depends on.
// The closing Dispose is not part of that count.
verdict check_random(session& s) {
    value_source v(s.job().seed);
    int32_t clock = 0;
    for (uint64_t i = 0; i < s.job().random_calls; ++i)
        s.perform(random_call(v, clock));
    s.Dispose();
    return verdict::pass(counted(s.job().random_calls, "call") + ", seed " +
                         std::to_string(s.job().seed));
}

// Compares nothing itself: it brings the module into many states in which it may write its arrays,
// with a frame after each key press, release and beacon, and passes on reaching the end. The last
// frame comes after Dispose.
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

// The order of the rows is the order of the report, and exports has to stay first: run_checks
// looks for it only at the front of the selection. The macro adds one first-call row per entry
// point and uses just the name of the three parameters.
constexpr check table[] = {
    {"exports", "the module loads and all sixteen entry points resolve by name", 1, check_exports},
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
     check_random},
    {"panel-bounds", "Elapse writes nothing outside the panel and sound arrays it is given", 2,
     check_panel_bounds},
};

// ---- running them, in the parent ----

struct check_result {
    // Points into the static table, so it stays valid however often the result is copied or moved
    // between threads.
    const check* what = nullptr;
    channel::outcome outcome = channel::outcome::skip;
    std::string reason;
    bool unusable = false;
    bool faulted = false;
    int64_t elapsed_ms = 0;
    std::string output; // the module's, marked
    // Decides whether line_of shows the output at all, and is the byte count it prints there.
    uint64_t output_bytes = 0;
};

// A fault reads as FAIL, like an ordinary failure; the exit status is what tells them apart. The
// last return serves a value that is none of the enumerators.
const char* label(channel::outcome o) {
    switch (o) {
    case channel::outcome::pass:
        return "PASS";
    case channel::outcome::warn:
        return "WARN";
    case channel::outcome::fail:
    case channel::outcome::fault:
        return "FAIL";
    case channel::outcome::skip:
        return "SKIP";
    }
    return "FAIL";
}

// 999 gives "999 ms", 1000 gives "1.0 s" and 1540 gives "1.5 s".
std::string duration(int64_t ms) {
    if (ms < 1000) return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// The lowest bit is set so that the result can't be 0, which in the options means "pick one"; a
// printed seed can therefore be passed back as it is. The clock is mixed in because the standard
// allows random_device to be deterministic.
uint64_t fresh_seed() {
    std::random_device device;
    const auto now = static_cast<uint64_t>(platform::steady_nanoseconds());
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^ now) | 1u;
}

// The command that runs the random check again with the same sequence, for this shell.
std::string reproduce_command(const check_options& o, uint64_t seed) {
    // The level is left out on purpose of the sequence: --only selects the row whatever its level,
    // and check_random doesn't read it.
    const auto q = [](const std::string& s) { return platform::shell_quoted(s); };
    return q(o.self) + " check --plugin " + q(o.plugin) + " --only random --seed " +
           std::to_string(seed) + " --random-calls " + std::to_string(o.random_calls) +
           " --timeout-ms " + std::to_string(o.timeout_ms) + " --panel-size " +
           std::to_string(o.panel_size) + " --sound-size " + std::to_string(o.sound_size);
}

check_result run_one(const check& c, const check_options& o, uint64_t seed) {
    job_request request;
    request.self = o.self;
    request.job.kind = channel::job_kind::check;
    // The copy stops one byte short of the field and writes no terminator, so the last byte keeps
    // what the new job_request put there. A longer name is cut.
    const std::size_t name_length = std::min(c.name.size(), sizeof request.job.check - 1);
    std::copy_n(c.name.data(), name_length, request.job.check);
    const std::size_t path_length = std::min(o.plugin.size(), sizeof request.job.module - 1);
    std::copy_n(o.plugin.data(), path_length, request.job.module);
    request.job.seed = seed;
    request.job.random_calls = o.random_calls;
    request.job.panel_size = o.panel_size;
    request.job.sound_size = o.sound_size;
    request.job.level = o.level;
    request.job.timeout_ms = o.timeout_ms;
    const job_report report = run_job(request);

    check_result r;
    r.what = &c;
    r.outcome = report.outcome;
    r.reason = report.reason;
    r.unusable = report.unusable;
    r.faulted = report.faulted;
    r.elapsed_ms = report.elapsed_ms;
    r.output_bytes = report.output.total();
    if (!report.output.empty()) r.output = report.output.marked("      module| ");
    return r;
}

// Builds, for example, "PASS  version [12 ms]". A random check that warned or failed adds its seed
// and the command to repeat it, and any result but a pass adds the module's output if there was
// some.
std::string line_of(const check_result& r, const check_options& o, uint64_t seed) {
    std::string line = std::string(label(r.outcome)) + "  " + std::string(r.what->name);
    if (!r.reason.empty()) line += ": " + r.reason;
    line += " [" + duration(r.elapsed_ms) + "]\n";
    if (r.what->run == check_random && r.outcome != channel::outcome::pass &&
        r.outcome != channel::outcome::skip) {
        line += "      seed " + std::to_string(seed) +
                "; reproduce: " + reproduce_command(o, seed) + "\n";
    }
    if (r.output_bytes > 0 && r.outcome != channel::outcome::pass) {
        line += "      the module's output (" + counted(r.output_bytes, "byte") + "):\n" + r.output;
    }
    return line;
}

} // namespace

std::span<const check> checks() {
    return table;
}

// Matches the exact name, case included, and returns a pointer into the static table that the
// caller must not free.
const check* find_check(std::string_view name) {
    for (const check& c : table) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Measures first, then pads: with a longest name of 27 characters, "random" is followed by 23
// spaces, so the level column lines up.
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

int run_checks(const check_options& o) {
    // Chosen once for the whole run, so every job and every printed reproduce command carry the
    // same seed.
    const uint64_t seed = o.seed != 0 ? o.seed : fresh_seed();
    // Skip wins over only, and only wins over the level: a level 2 row named in only runs even at
    // level 1, but not if it is also in skip.
    const auto chosen = [&](const check& c) {
        const auto named = [&](const std::vector<std::string>& names) {
            return std::find(names.begin(), names.end(), c.name) != names.end();
        };
        if (named(o.skip)) return false;
        if (!o.only.empty()) return named(o.only);
        return c.level <= o.level;
    };
    std::vector<const check*> selected;
    for (const check& c : table) {
        if (chosen(c)) selected.push_back(&c);
    }

    std::string error;
    // After the first failed write, error stays set and later text is dropped, so the complaint
    // appears once. The checks still run to the end, and the status is raised there.
    const auto print = [&](const std::string& text) {
        if (error.empty() && !platform::write_out(text, error)) {
            platform::write_err("simhost: cannot write the report: " + error + "\n");
        }
    };
    print("checking " + o.plugin + "\n");

    std::vector<std::optional<check_result>> results(selected.size());
    std::size_t counts[5] = {};
    int status = exit_status::ok;
    // Called only from the thread that runs run_checks, so the counts, the status and the output
    // need no lock. The status can only rise, so the highest value among the results is what the
    // caller gets.
    const auto report = [&](const check_result& r) {
        ++counts[static_cast<std::size_t>(
            r.outcome == channel::outcome::fault ? channel::outcome::fail : r.outcome)];
        if (r.faulted) {
            status = std::max(status, exit_status::faulted);
        } else if (r.unusable) {
            status = std::max(status, exit_status::no_module);
        } else if (r.outcome == channel::outcome::fail) {
            status = std::max(status, exit_status::failed);
        }
        if (r.unusable) status = std::max(status, exit_status::no_module);
        print(line_of(r, o, seed));
    };

    // The exports check goes first: when the module is unusable, nothing else can tell more.
    std::size_t first = 0;
    bool unusable = false;
    if (!selected.empty() && selected.front()->run == check_exports) {
        check_result r = run_one(*selected.front(), o, seed);
        // Anything but a pass closes the gate. When exports was not selected, for example with
        // only random, there is no gate and the rows start at once.
        unusable = r.outcome != channel::outcome::pass;
        report(r);
        first = 1;
    }
    if (unusable) {
        // Skipped rows are still reported, so the totals add up to the number of rows selected.
        for (std::size_t i = first; i < selected.size(); ++i) {
            check_result r;
            r.what = selected[i];
            r.outcome = channel::outcome::skip;
            r.reason = "the module cannot be used";
            report(r);
        }
    } else {
        std::mutex mutex;
        std::condition_variable ready;
        std::atomic<std::size_t> taken{first};
        const auto work = [&] {
            for (;;) {
                // Hands each index to exactly one worker. The counter runs past the end by one for
                // each worker that finds nothing left, which is how the workers stop.
                const std::size_t i = taken.fetch_add(1);
                if (i >= selected.size()) return;
                // Runs before the lock is taken; holding the mutex here would make the children
                // run one after another.
                check_result r = run_one(*selected[i], o, seed);
                const std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(r);
                ready.notify_all();
            }
        };
        // At least one worker, even for jobs 0, and no more than there are rows: 8 jobs and 3 rows
        // give 3 threads.
        const unsigned workers =
            std::max(1u, std::min<unsigned>(o.jobs, static_cast<unsigned>(selected.size())));
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back(work);
        // Each line appears as soon as its check and every one before it have ended.
        for (std::size_t i = first; i < selected.size(); ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return results[i].has_value(); });
            // Copied under the lock and reported after unlocking, so slow output doesn't keep the
            // workers from storing their results.
            const check_result r = *results[i];
            lock.unlock();
            report(r);
        }
        // Needed before the mutex, the condition variable and the pool go out of scope: the
        // workers use the first two by reference, and destroying a joinable thread ends the
        // process.
        for (std::thread& t : pool)
            t.join();
    }

    const std::size_t passed = counts[static_cast<std::size_t>(channel::outcome::pass)];
    const std::size_t warned = counts[static_cast<std::size_t>(channel::outcome::warn)];
    const std::size_t failed = counts[static_cast<std::size_t>(channel::outcome::fail)];
    const std::size_t skipped = counts[static_cast<std::size_t>(channel::outcome::skip)];
    std::string totals = std::to_string(passed) + " passed, ";
    if (warned > 0) totals += std::to_string(warned) + " warned, ";
    totals += std::to_string(failed) + " failed, " + std::to_string(skipped) + " skipped\n";
    print(totals);
    // A report that could not be written must not end in a clean status, even if every check
    // passed.
    if (!error.empty()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
