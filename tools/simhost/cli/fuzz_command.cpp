#include "tools/simhost/cli/fuzz_command.hpp"

#include "tools/simhost/checks/runner.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace simhost {

namespace {

// Seeds far apart for consecutive runs, the same for the same first seed.
uint64_t seed_of(uint64_t first, uint64_t run) {
    if (run == 0) return first;
    uint64_t z = first + run * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) | 1u;
}

// The random check of the table, with this run's seed.
job_request run_request(const fuzz_options& o, uint64_t seed) {
    job_request request =
        random_check_job(o.self, o.plugin, o.panel_size, o.sound_size, seed, o.calls);
    request.job.timeout_ms = o.timeout_ms;
    return request;
}

struct finding {
    fault_description fault;
    std::string reason;
    uint64_t seed = 0;
    uint64_t seen = 1; // runs that met it
    saved_replay saved;
};

std::string per_second(uint64_t calls, int64_t ms) {
    const uint64_t rate = ms > 0 ? calls * 1000 / static_cast<uint64_t>(ms) : 0;
    return counted(rate, "call") + "/s";
}

} // namespace

int fuzz_command(const fuzz_options& o) {
    const uint64_t first = o.seed != 0 ? o.seed : os::fresh_number();
    std::string write_error;
    const auto print = [&](const std::string& text) {
        if (write_error.empty() && !os::write_out(text, write_error)) {
            os::write_err("simhost: cannot write the report: " + write_error + "\n");
        }
    };
    print("fuzzing " + o.plugin + ": " + counted(o.calls, "call") + " a run, seeds from " +
          std::to_string(first) + "\n");

    trace_folder folder(o.out);
    const replay_settings settings{o.plugin, o.self, o.panel_size, o.sound_size, o.shrink_ms};
    const int64_t start = os::steady_nanoseconds();
    const int64_t deadline = start + o.duration_ms * 1000000;

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t started = 0;
    uint64_t finished = 0;
    uint64_t calls = 0;
    unsigned working = 0;
    std::string unusable;
    std::vector<finding> findings;

    const auto work = [&] {
        for (;;) {
            uint64_t run = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                const bool out_of_runs = o.runs != 0 && started >= o.runs;
                if (!unusable.empty() || out_of_runs || os::steady_nanoseconds() >= deadline) {
                    break;
                }
                run = started++;
            }
            const uint64_t seed = seed_of(first, run);
            const job_report report = run_job(run_request(o, seed));
            std::unique_lock<std::mutex> lock(mutex);
            ++finished;
            calls += report.calls;
            changed.notify_all();
            if (report.unusable) {
                unusable = report.reason;
                break;
            }
            if (report.fault.what == fault_description::kind::none) continue;
            const auto known =
                std::find_if(findings.begin(), findings.end(),
                             [&](const finding& f) { return f.fault.same_as(report.fault); });
            if (known != findings.end()) {
                ++known->seen;
                continue;
            }
            const std::size_t index = findings.size();
            findings.push_back({report.fault, report.reason, seed, 1, {}});
            lock.unlock();
            // The others go on fuzzing meanwhile.
            const saved_replay saved =
                save_replay(report, report.fault.summary() + "-seed-" + std::to_string(seed),
                            "simhost fuzz, seed " + std::to_string(seed) + ": " + report.reason,
                            settings, folder);
            lock.lock();
            findings[index].saved = saved;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --working;
        changed.notify_all();
    };

    const unsigned jobs = std::max(1u, o.jobs);
    std::vector<std::thread> pool;
    working = jobs;
    for (unsigned j = 0; j < jobs; ++j)
        pool.emplace_back(work);

    // On a terminal, one line that says how it goes; elsewhere only the summary.
    const bool terminal = os::stdout_is_terminal();
    const auto elapsed_ms = [&] { return (os::steady_nanoseconds() - start) / 1000000; };
    {
        std::unique_lock<std::mutex> lock(mutex);
        int64_t shown_ms = -1000;
        while (working > 0) {
            changed.wait_for(lock, std::chrono::milliseconds(250));
            if (!terminal || elapsed_ms() - shown_ms < 250) continue;
            shown_ms = elapsed_ms();
            const std::string line = "\r" + counted(finished, "run") + ", " +
                                     per_second(calls, elapsed_ms()) + ", " +
                                     counted(findings.size(), "fault") + " found   ";
            lock.unlock();
            print(line);
            lock.lock();
        }
    }
    for (std::thread& t : pool)
        t.join();
    if (terminal) print("\n");

    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", static_cast<double>(elapsed_ms()) / 1000.0);
    print(counted(finished, "run") + ", " + counted(calls, "call") + " in " + took + " (" +
          per_second(calls, elapsed_ms()) + "), " + counted(findings.size(), "fault") + " found\n");
    int status = exit_status::ok;
    if (!unusable.empty()) {
        print("the module cannot be used: " + unusable + "\n");
        status = exit_status::no_module;
    }
    for (const finding& f : findings) {
        print("FAULT  " + f.reason + "\n      seed " + std::to_string(f.seed) + ", met in " +
              counted(f.seen, "run") + "; reproduce: " + os::shell_quoted(o.self) +
              " check --plugin " + os::shell_quoted(o.plugin) + " --only random --seed " +
              std::to_string(f.seed) + " --random-calls " + std::to_string(o.calls) +
              " --timeout-ms " + std::to_string(o.timeout_ms) + " --panel-size " +
              std::to_string(o.panel_size) + " --sound-size " + std::to_string(o.sound_size) +
              "\n");
        if (!f.saved.note.empty()) print("      " + f.saved.note + "\n");
        if (!f.saved.command.empty()) print("      replay: " + f.saved.command + "\n");
        status = std::max(status, exit_status::failed);
    }
    if (!write_error.empty()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
