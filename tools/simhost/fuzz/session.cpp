#include "tools/simhost/fuzz/session.hpp"

#include "tools/simhost/checks/fuzz_calls.hpp"
#include "tools/simhost/fuzz/corpus.hpp"
#include "tools/simhost/fuzz/values.hpp"
#include "tools/simhost/module/records.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/stop_request.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/fuzz_input.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace simhost {

namespace {

// The dictionary as the job carries it: the words the module compares with, the others, then
// the reals' bits.
std::vector<uint32_t> dictionary_words(const dictionary& d) {
    std::vector<uint32_t> words;
    for (const int32_t v : d.compared)
        words.push_back(static_cast<uint32_t>(v));
    for (const int32_t v : d.others)
        words.push_back(static_cast<uint32_t>(v));
    for (const float r : d.reals)
        words.push_back(std::bit_cast<uint32_t>(r));
    return words;
}

constexpr uint32_t fuzz_heap_guard_one_in = 256;

// What a run showed: a behaviour and the call after which it showed.
struct shown {
    uint64_t key;
    uint32_t call;
};

void note_result(const channel::result_header& h, const channel::element_change* changes,
                 std::vector<shown>& seen) {
    if (h.has_value != 0) {
        for (std::size_t i = 0; i < handle_fields.size(); ++i)
            seen.push_back({handle_behaviour(i, h.handles.*handle_fields[i].member), h.call});
    }
    for (uint32_t i = 0; i < h.changes; ++i) {
        const channel::element_change& c = changes[i];
        seen.push_back(
            {element_behaviour(static_cast<channel::array_id>(c.array), c.index, c.value), h.call});
    }
}

// What a worker keeps from run to run: the memory of the last run's input and of its trace,
// filled again for the next, where fresh vectors would cost the parent a megabyte of page
// faults between runs.
struct run_rooms {
    std::vector<call> input;
    std::vector<call> trace;
};

// One run to make: a fresh one of its seed, one from a corpus entry changed, or a corpus entry
// played alone at the start, to learn what it shows.
struct task {
    uint64_t seed = 0;
    // The calls of corpus entries, which stay where they are while the fuzzing lasts: the entry
    // it starts from, and one whose tail may be spliced in; none for a run of the seed alone.
    const std::vector<call>* base = nullptr;
    const std::vector<call>* other = nullptr;
    bool from_corpus = false;
    bool replay = false;
};

struct finding {
    fault_description fault;
    std::string reason;
    uint64_t seed = 0;
    bool fresh = false; // its seed alone makes the run again
    uint64_t seen = 1;  // runs that met it
    saved_replay saved;
};

std::string per_second(uint64_t calls, int64_t ms) {
    const uint64_t rate = ms > 0 ? calls * 1000 / static_cast<uint64_t>(ms) : 0;
    return counted(rate, "call") + "/s";
}

// One fuzzing session: runs handed out to the workers, the behaviour and the faults they find,
// the corpus, the status line.
class fuzz_session {
public:
    fuzz_session(const fuzz_options& o, fuzz_values values, const fuzz_machinery& machinery)
        : o_(o), machinery_(machinery), first_(o.seed != 0 ? o.seed : os::fresh_number()),
          values_(std::move(values)), words_(dictionary_words(values_.words)),
          folder_(o.out), settings_{o.plugin,     o.self,      o.panel_size,
                                    o.sound_size, o.shrink_ms, o.limits.memory_mb,
                                    o.tool},
          start_(os::steady_nanoseconds()), deadline_(start_ + o.duration_ms * 1000000) {}

    int run() {
        if (!o_.corpus.empty() && !open_corpus()) return exit_status::bad_input;
        print("fuzzing " + o_.plugin + ": " + counted(o_.calls, "call") + " a run, seeds from " +
              std::to_string(first_) + "\n");
        print("drawing on " +
              counted(values_.words.compared.size() + values_.words.others.size(), "integer") +
              " and " + counted(values_.words.reals.size(), "real") +
              " of the module's and yours (fuzz --list-values)\n");
        replays_ = corpus_.size();
        const os::stop_on_interrupt interrupt;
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

    job_report run(const job_request& request) const {
        return machinery_.run ? machinery_.run(request) : run_job(request);
    }

    saved_replay save(const job_report& failed, const std::string& name,
                      const std::string& header) {
        return machinery_.save ? machinery_.save(failed, name, header, settings_, folder_)
                               : save_replay(failed, name, header, settings_, folder_);
    }

    bool open_corpus() {
        std::string error;
        std::vector<corpus_entry> read;
        if (!os::make_directories(o_.corpus, error) || !read_corpus(o_.corpus, read, error)) {
            os::write_err("simhost: --corpus " + o_.corpus + ": " + error + "\n");
            return false;
        }
        std::move(read.begin(), read.end(), std::back_inserter(corpus_));
        corpus_read_ = corpus_.size();
        return true;
    }

    // The next run, or none when the time, the count, the user or the module says so.
    std::optional<task> next_task() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!unusable_.empty() || !simhost_failed_.empty() || os::stop_requested() ||
            os::steady_nanoseconds() >= deadline_) {
            return std::nullopt;
        }
        task t;
        if (replayed_ < replays_) {
            t.base = &corpus_[replayed_++].calls;
            t.replay = true;
            return t;
        }
        if (o_.runs != 0 && started_ >= o_.runs) return std::nullopt;
        const uint64_t run = started_++;
        t.seed = fuzz_seed(first_, run);
        // Half the runs after the first start from what earlier runs kept.
        if (run > 0 && !corpus_.empty() && (t.seed >> 7) % 2 == 0) {
            const uint64_t entries = corpus_.size();
            t.base = &corpus_[static_cast<std::size_t>((t.seed >> 13) % entries)].calls;
            t.other = &corpus_[static_cast<std::size_t>((t.seed >> 29) % entries)].calls;
            t.from_corpus = true;
        }
        return t;
    }

    // A run records only the calls a corpus entry can hold (and a thousand more), where the
    // trace's pages would cost more than the calls: a run that meets a fault not met before is
    // played again, by its seed, with every call recorded, for its scenario.
    job_request request_for(const task& t, os::shared_region& region, std::vector<shown>& seen,
                            bool whole_trace = false, run_rooms* rooms = nullptr) {
        job_request r = check_job(o_.self, o_.plugin, o_.panel_size, o_.sound_size, fuzz_job_name);
        r.job.seed = t.seed;
        r.job.random_calls = t.replay ? 0 : o_.calls;
        r.job.level = 2;
        r.limits = o_.limits;
        r.tool = o_.tool;
        // A profiler's file a run, named by its seed (the corpus entries played first share one).
        r.run_name = t.replay ? "fuzz-corpus" : "fuzz-" + std::to_string(t.seed);
        // For speed: the arrays stay open between frames (two system calls at every change
        // between Elapse and another call), and only a run's first 64 heap blocks and one in 256
        // after them, chosen by the run's seed, get pages of their own (two system calls each),
        // so that a read or write of freed memory still traps in the runs that guard the block.
        // A corpus entry played alone, as a scenario given to --corpus is, has every block so:
        // what a drive of it shows, it shows.
        r.job.arrays_open = 1;
        r.job.heap_guard_one_in = t.replay ? 1 : fuzz_heap_guard_one_in;
        r.job.stream_results = static_cast<uint32_t>(channel::results_stream::new_behaviour);
        r.job.dictionary_compared = static_cast<uint32_t>(values_.words.compared.size());
        r.job.dictionary_others = static_cast<uint32_t>(values_.words.others.size());
        r.job.dictionary_reals = static_cast<uint32_t>(values_.words.reals.size());
        r.dictionary = words_;
        if (rooms != nullptr) {
            r.input = std::move(rooms->input);
            r.trace_room = &rooms->trace;
        }
        r.input.clear();
        if (t.from_corpus) {
            mutate(r.input, *t.base, *t.other, t.seed, values_.words);
        } else if (t.base != nullptr) {
            r.input.assign(t.base->begin(), t.base->end());
        }
        const uint64_t made = r.input.size() + r.job.random_calls + 1000;
        r.trace_capacity = static_cast<uint32_t>(std::min<uint64_t>(
            whole_trace ? made : std::min<uint64_t>(made, corpus_calls + 1000), uint64_t{1} << 22));
        r.region = &region;
        r.on_result = [&seen](const channel::result_header& h,
                              const channel::element_change* changes) {
            note_result(h, changes, seen);
        };
        // A passing run's calls are copied only as far as its last new behaviour that a corpus
        // entry can hold.
        r.trace_kept = [this, &seen](const job_report& report) -> std::size_t {
            if (report.outcome != channel::outcome::pass) return report.traced;
            const std::lock_guard<std::mutex> lock(mutex_);
            std::size_t newest = 0;
            for (const shown& s : seen) {
                if (s.call <= corpus_calls && known_.count(s.key) == 0)
                    newest = std::max<std::size_t>(newest, s.call);
            }
            return newest;
        };
        r.cancelled = [] { return os::stop_requested(); };
        return r;
    }

    void work() {
        os::shared_region region; // the channel, run after run
        run_rooms rooms;
        while (std::optional<task> t = next_task()) {
            std::vector<shown> seen;
            job_request request = request_for(*t, region, seen, false, &rooms);
            job_report report = run(request);
            rooms.input = std::move(request.input);
            bool unmet = false;
            if (traced_short_of_new_fault(report))
                report = with_whole_trace(*t, region, std::move(report), unmet);
            if (!take(*t, report, seen, unmet)) break;
            // Unless the corpus took it.
            rooms.trace = std::move(report.trace);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        --working_;
        changed_.notify_all();
    }

    // A fault not met before, after more calls than the run recorded.
    bool traced_short_of_new_fault(const job_report& report) {
        if (report.fault.what == fault_description::kind::none || report.cancelled ||
            report.traced >= report.calls) {
            return false;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::none_of(findings_.begin(), findings_.end(),
                            [&](const finding& f) { return f.fault.same_as(report.fault); });
    }

    // The run played again with every call recorded: its report when it meets the same fault
    // again, and otherwise the first one's, `unmet` set.
    job_report with_whole_trace(const task& t, os::shared_region& region, job_report first,
                                bool& unmet) {
        std::vector<shown> ignored;
        job_report again = run(request_for(t, region, ignored, true));
        if (again.cancelled) return first;
        if (!again.fault.same_as(first.fault)) {
            unmet = true;
            return first;
        }
        // The run counts once, as it was first made.
        again.calls = first.calls;
        return again;
    }

    // Counts a run, keeps what it showed first and a fault not seen before, shrunk; false when
    // no more runs should start.
    bool take(const task& t, job_report& report, const std::vector<shown>& seen, bool unmet) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (report.cancelled) return false;
        if (!t.replay) ++finished_;
        calls_ += report.calls;
        changed_.notify_all();
        if (report.simhost_failed) {
            if (simhost_failed_.empty()) simhost_failed_ = report.reason;
            return false;
        }
        if (report.unusable) {
            unusable_ = report.reason;
            return false;
        }
        std::size_t newest = 0;
        std::size_t fresh = 0;
        for (const shown& s : seen) {
            if (!known_.insert(s.key).second) continue;
            ++fresh;
            if (s.call <= corpus_calls) newest = std::max<std::size_t>(newest, s.call);
        }
        const bool faulted = report.fault.what != fault_description::kind::none;
        if (faulted && known_
                           .insert(fault_behaviour(static_cast<uint32_t>(report.fault.what),
                                                   report.fault.entry))
                           .second) {
            ++fresh;
        }
        if (fresh > 0 && !t.replay && !faulted && newest > 0 && report.trace.size() >= newest) {
            // The run's trace becomes the entry: a passing run's is needed for nothing else.
            std::vector<call> calls = std::move(report.trace);
            calls.resize(newest);
            lock.unlock();
            keep(std::move(calls), t, "new behaviour");
            lock.lock();
        }
        if (!faulted) return true;
        ++fault_runs_;
        const auto known = std::find_if(findings_.begin(), findings_.end(), [&](const finding& f) {
            return f.fault.same_as(report.fault);
        });
        if (known != findings_.end()) {
            ++known->seen;
            return true;
        }
        const std::size_t index = findings_.size();
        const bool alone = !t.replay && !t.from_corpus;
        findings_.push_back({report.fault, report.reason, t.seed, alone, 1, {}});
        lock.unlock();
        // The others go on fuzzing meanwhile.
        const saved_replay saved =
            save(report, report.fault.summary() + "-seed-" + std::to_string(t.seed),
                 "simhost fuzz, seed " + std::to_string(t.seed) + ": " + report.reason);
        keep_saved(saved);
        lock.lock();
        findings_[index].saved = saved;
        if (unmet) {
            findings_[index].fresh = false;
            findings_[index].saved.note =
                "no scenario written: played again by its seed with every call recorded, the run "
                "did not meet the fault again (the module does not behave the same from run to "
                "run); the trace of the first holds only its first " +
                counted(report.trace.size(), "call");
        }
        return true;
    }

    // A new corpus entry: in memory for the runs to come, and in the corpus folder.
    void keep(std::vector<call> calls, const task& t, const std::string& why) {
        std::string name;
        if (!o_.corpus.empty()) {
            std::string error;
            name = write_corpus_entry(
                o_.corpus, calls,
                "simhost fuzz corpus: " + why + ", seed " + std::to_string(t.seed), error);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!name.empty()) ++corpus_written_;
        // Each entry showed something no other had; past this many the folder keeps the rest.
        if (corpus_.size() < 4096) corpus_.push_back({std::move(calls), name});
    }

    // A fault's shrunk calls start runs too.
    void keep_saved(const saved_replay& saved) {
        if (saved.file.empty()) return;
        std::string text;
        std::string error;
        if (!os::read_file(saved.file, text, error)) return;
        const std::span<const unsigned char> bytes(
            reinterpret_cast<const unsigned char*>(text.data()), text.size());
        std::vector<call> calls = fuzz_input_calls(bytes, corpus_calls);
        if (calls.empty()) return;
        keep(std::move(calls), task{}, "a fault");
    }

    std::string status_line() const {
        return in_seconds(elapsed_ms()) + ": " + counted(finished_, "run") + ", " +
               per_second(calls_, elapsed_ms()) + ", " + counted(known_.size(), "behaviour") +
               ", " + counted(findings_.size(), "fault") + " (" + counted(fault_runs_, "run") +
               " met one)";
    }

    // A status line at most once a second: on a terminal, over itself; elsewhere only when
    // asked, a line each.
    void watch() {
        const bool terminal = os::stdout_is_terminal();
        const bool show = terminal || o_.status;
        std::unique_lock<std::mutex> lock(mutex_);
        int64_t shown_ms = 0;
        bool shown_any = false;
        while (working_ > 0) {
            changed_.wait_for(lock, std::chrono::milliseconds(200));
            if (!show || elapsed_ms() - shown_ms < 1000) continue;
            shown_ms = elapsed_ms();
            const std::string line = status_line();
            lock.unlock();
            print(terminal ? "\r" + line + "   " : line + "\n");
            shown_any = true;
            lock.lock();
        }
        if (terminal && shown_any) print("\n");
    }

    std::string reproduce_command(uint64_t seed) const {
        const auto q = [](const std::string& s) { return os::shell_quoted(s); };
        std::string command = q(o_.self) + " fuzz --plugin " + q(o_.plugin) + " --seed " +
                              std::to_string(seed) + " --runs 1 -j 1 --calls " +
                              std::to_string(o_.calls) + " --panel-size " +
                              std::to_string(o_.panel_size) + " --sound-size " +
                              std::to_string(o_.sound_size) + rerun_options(o_.limits, o_.tool);
        for (const std::string& file : o_.values)
            command += " --values " + q(file);
        return command;
    }

    int summary() {
        print(counted(finished_, "run") + ", " + counted(calls_, "call") + " in " +
              in_seconds(elapsed_ms()) + " (" + per_second(calls_, elapsed_ms()) + "), " +
              counted(known_.size(), "behaviour") + ", " + counted(findings_.size(), "fault") +
              " found\n");
        if (os::stop_requested()) {
            const int by = os::stop_status();
            print(std::string("stopped at the user's request") +
                  (by == 130   ? " (SIGINT)"
                   : by == 143 ? " (SIGTERM)"
                               : "") +
                  "\n");
        }
        if (!o_.corpus.empty()) {
            print("corpus " + o_.corpus + ": " + counted(corpus_read_, "scenario") + " read, " +
                  with_commas(corpus_written_) + " written\n");
        }
        int status = exit_status::ok;
        if (!simhost_failed_.empty()) {
            os::write_err(simhost_failed_ + ": the fuzzing stopped\n");
            status = exit_status::bad_input;
        }
        if (!unusable_.empty()) {
            print("the module cannot be used: " + unusable_ + "\n");
            status = exit_status::no_module;
        }
        for (const finding& f : findings_) {
            std::string line = paint_.paint("FAULT", palette::tone::fail) + "  " + f.reason +
                               "\n      seed " + std::to_string(f.seed) + ", met in " +
                               counted(f.seen, "run");
            if (f.fresh) line += "; reproduce: " + reproduce_command(f.seed);
            print(line + "\n");
            if (!f.saved.note.empty()) print("      " + f.saved.note + "\n");
            if (!f.saved.command.empty()) print("      replay: " + f.saved.command + "\n");
            status = std::max(status, exit_status::failed);
        }
        if (!write_error_.empty()) status = std::max(status, exit_status::bad_input);
        // What was found is saved and said; a run stopped by a signal still ends as one.
        return std::max(status, os::stop_status());
    }

    const fuzz_options& o_;
    const fuzz_machinery& machinery_;
    const palette paint_ = palette::for_stdout(o_.color);
    const uint64_t first_;
    const fuzz_values values_;
    const std::vector<uint32_t> words_;
    trace_folder folder_;
    const replay_settings settings_;
    const int64_t start_;
    const int64_t deadline_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t started_ = 0;
    uint64_t finished_ = 0;
    uint64_t calls_ = 0;
    uint64_t fault_runs_ = 0;
    unsigned working_ = 0;
    std::string unusable_;
    std::string simhost_failed_; // simhost's own failure, which ends the fuzzing
    std::vector<finding> findings_;
    std::unordered_set<uint64_t> known_;
    // A deque: an entry stays where it is as the workers add theirs, for the tasks that point at
    // its calls meanwhile. Entries are never taken out.
    std::deque<corpus_entry> corpus_;
    std::size_t replays_ = 0; // corpus entries read, played alone first
    std::size_t replayed_ = 0;
    std::size_t corpus_read_ = 0;
    std::size_t corpus_written_ = 0;
    std::string write_error_;
};

} // namespace

int run_fuzz_session(const fuzz_options& o, const fuzz_machinery& machinery) {
    fuzz_values values;
    std::string error;
    if (!gather_values(o.plugin, o.values, values, error)) {
        os::write_err("simhost: " + error + "\n");
        return exit_status::bad_input;
    }
    return fuzz_session(o, std::move(values), machinery).run();
}

} // namespace simhost
