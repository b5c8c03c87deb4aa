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
#include <optional>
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
    // For speed: the arrays stay open between frames, and no heap block gets pages of its own
    // (system calls at every change between Elapse and another call, and at every allocation);
    // the checks do both.
    request.job.arrays_open = 1;
    request.job.heap_packed = 1;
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

// One fuzzing session: runs handed out to the workers, the faults they find, the status line.
class fuzz_session {
public:
    explicit fuzz_session(const fuzz_options& o)
        : o_(o), first_(o.seed != 0 ? o.seed : os::fresh_number()),
          folder_(o.out), settings_{o.plugin, o.self, o.panel_size, o.sound_size, o.shrink_ms},
          start_(os::steady_nanoseconds()), deadline_(start_ + o.duration_ms * 1000000) {}

    int run() {
        print("fuzzing " + o_.plugin + ": " + counted(o_.calls, "call") + " a run, seeds from " +
              std::to_string(first_) + "\n");
        const unsigned jobs = std::max(1u, o_.jobs);
        std::vector<std::thread> pool;
        working_ = jobs;
        for (unsigned j = 0; j < jobs; ++j)
            pool.emplace_back([this] { work(); });
        watch();
        for (std::thread& t : pool)
            t.join();
        return summary();
    }

private:
    void print(const std::string& text) {
        if (write_error_.empty() && !os::write_out(text, write_error_)) {
            os::write_err("simhost: cannot write the report: " + write_error_ + "\n");
        }
    }

    int64_t elapsed_ms() const { return (os::steady_nanoseconds() - start_) / 1000000; }

    // The next run's number, or none when the time, the count or the module is used up.
    std::optional<uint64_t> next_run() {
        const std::lock_guard<std::mutex> lock(mutex_);
        const bool out_of_runs = o_.runs != 0 && started_ >= o_.runs;
        if (!unusable_.empty() || out_of_runs || os::steady_nanoseconds() >= deadline_) {
            return std::nullopt;
        }
        return started_++;
    }

    void work() {
        while (const std::optional<uint64_t> run = next_run()) {
            const uint64_t seed = seed_of(first_, *run);
            const job_report report = run_job(run_request(o_, seed));
            if (!take(report, seed)) break;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        --working_;
        changed_.notify_all();
    }

    // Counts a run and keeps a fault not seen before, shrunk; false when the module is unusable.
    bool take(const job_report& report, uint64_t seed) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++finished_;
        calls_ += report.calls;
        changed_.notify_all();
        if (report.unusable) {
            unusable_ = report.reason;
            return false;
        }
        if (report.fault.what == fault_description::kind::none) return true;
        const auto known = std::find_if(findings_.begin(), findings_.end(), [&](const finding& f) {
            return f.fault.same_as(report.fault);
        });
        if (known != findings_.end()) {
            ++known->seen;
            return true;
        }
        const std::size_t index = findings_.size();
        findings_.push_back({report.fault, report.reason, seed, 1, {}});
        lock.unlock();
        // The others go on fuzzing meanwhile.
        const saved_replay saved =
            save_replay(report, report.fault.summary() + "-seed-" + std::to_string(seed),
                        "simhost fuzz, seed " + std::to_string(seed) + ": " + report.reason,
                        settings_, folder_);
        lock.lock();
        findings_[index].saved = saved;
        return true;
    }

    // On a terminal, one line that says how it goes; elsewhere nothing until the summary.
    void watch() {
        const bool terminal = os::stdout_is_terminal();
        std::unique_lock<std::mutex> lock(mutex_);
        int64_t shown_ms = -1000;
        while (working_ > 0) {
            changed_.wait_for(lock, std::chrono::milliseconds(250));
            if (!terminal || elapsed_ms() - shown_ms < 250) continue;
            shown_ms = elapsed_ms();
            const std::string line = "\r" + counted(finished_, "run") + ", " +
                                     per_second(calls_, elapsed_ms()) + ", " +
                                     counted(findings_.size(), "fault") + " found   ";
            lock.unlock();
            print(line);
            lock.lock();
        }
        if (terminal) print("\n");
    }

    std::string reproduce_command(uint64_t seed) const {
        return os::shell_quoted(o_.self) + " check --plugin " + os::shell_quoted(o_.plugin) +
               " --only random --seed " + std::to_string(seed) + " --random-calls " +
               std::to_string(o_.calls) + " --timeout-ms " + std::to_string(o_.timeout_ms) +
               " --panel-size " + std::to_string(o_.panel_size) + " --sound-size " +
               std::to_string(o_.sound_size);
    }

    int summary() {
        print(counted(finished_, "run") + ", " + counted(calls_, "call") + " in " +
              in_seconds(elapsed_ms()) + " (" + per_second(calls_, elapsed_ms()) + "), " +
              counted(findings_.size(), "fault") + " found\n");
        int status = exit_status::ok;
        if (!unusable_.empty()) {
            print("the module cannot be used: " + unusable_ + "\n");
            status = exit_status::no_module;
        }
        for (const finding& f : findings_) {
            print("FAULT  " + f.reason + "\n      seed " + std::to_string(f.seed) + ", met in " +
                  counted(f.seen, "run") + "; reproduce: " + reproduce_command(f.seed) + "\n");
            if (!f.saved.note.empty()) print("      " + f.saved.note + "\n");
            if (!f.saved.command.empty()) print("      replay: " + f.saved.command + "\n");
            status = std::max(status, exit_status::failed);
        }
        if (!write_error_.empty()) status = std::max(status, exit_status::bad_input);
        return status;
    }

    const fuzz_options& o_;
    const uint64_t first_;
    trace_folder folder_;
    const replay_settings settings_;
    const int64_t start_;
    const int64_t deadline_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t started_ = 0;
    uint64_t finished_ = 0;
    uint64_t calls_ = 0;
    unsigned working_ = 0;
    std::string unusable_;
    std::vector<finding> findings_;
    std::string write_error_;
};

} // namespace

int fuzz_command(const fuzz_options& o) {
    return fuzz_session(o).run();
}

} // namespace simhost
