// `simhost fuzz -j 1` against the module's own speed: a loop in this process that makes the same
// mix of calls (the same entry points and distributions of values, the same dictionary of the
// module's constants) from the cheapest generator of them (lean_calls.hpp), with plain arrays and
// nothing watched or recorded. A second loop draws the calls from simhost's own sequence, to show
// what generating them costs. Prints the calls per second of each, by the wall clock and by the
// processor time spent (for fuzz, its own and its children's), and fuzz's ratios to both: on a
// machine others load, the processor-time ratio moves less.
//   fuzz_benchmark SIMHOST MODULE [benchmark options]
#include "tests/perf/lean_calls.hpp"
#include "tools/simhost/checks/fuzz_calls.hpp"
#include "tools/simhost/checks/random_calls.hpp"
#include "tools/simhost/fuzz/values.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/plugin.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr uint64_t first_seed = 7;
// Thirty runs of fuzz's default length: the rate of a session, in which simhost's own start (its
// loading, the module's constants gathered, the start server's start: about 10 ms here) weighs
// as little as it does in a session of minutes. In ten runs it was a twentieth of fuzz's time.
constexpr uint64_t runs = 30;
constexpr uint64_t calls_per_run = 200000;

std::string simhost_path;
std::string module_path;
simhost::fuzz_values values;
std::unique_ptr<simhost::plugin> module;

// Fuzz's runs of calls, each drawn by the sequence `make` gives for its seed, then Dispose.
template <typename Make> uint64_t direct_runs(Make make) {
    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    uint64_t made = 0;
    for (uint64_t run = 0; run < runs; ++run) {
        auto sequence = make(simhost::fuzz_seed(first_seed, run));
        for (uint64_t i = 0; i < calls_per_run; ++i) {
            const simhost::call c = sequence.next();
            const simhost::call_return r =
                simhost::invoke(module->api(), c, panel.data(), sound.data());
            sequence.returned(c, r.handles);
        }
        simhost::invoke(module->api(), simhost::call::of(simhost::entry::Dispose), panel.data(),
                        sound.data());
        made += calls_per_run + 1;
    }
    return made;
}

// The same number of calls of the same mix, drawn as cheaply as they can be.
uint64_t own_speed_runs() {
    return direct_runs([](uint64_t seed) {
        return lean::calls(seed, &values.words.compared, &values.words.others, &values.words.reals);
    });
}

// The calls of fuzz's runs, as simhost's sequence draws them.
uint64_t simhost_sequence_runs() {
    return direct_runs([](uint64_t seed) {
        simhost::random_sequence sequence(seed, &values.words);
        sequence.give_null_arrays();
        return sequence;
    });
}

// The same runs through simhost fuzz, the whole process timed; the calls it says it made.
uint64_t fuzz_runs() {
    const std::string command = "'" + simhost_path + "' fuzz --plugin '" + module_path +
                                "' -j 1 --seed " + std::to_string(first_seed) + " --runs " +
                                std::to_string(runs) + " --calls " + std::to_string(calls_per_run);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return 0;
    char line[512];
    uint64_t made = 0;
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        const std::size_t at = text.find(" runs, ");
        if (at == std::string::npos) continue;
        std::string digits;
        for (std::size_t i = at + 7; i < text.size() && text[i] != ' '; ++i) {
            if (text[i] != ',') digits += text[i];
        }
        made = std::strtoull(digits.c_str(), nullptr, 10);
    }
    pclose(out);
    return made;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time, user and system, of this process or of its children that have ended.
double processor_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `make` once an iteration; the calls per second by the wall clock and by processor time.
template <class Make> void rates(benchmark::State& state, int who, Make make) {
    double calls = 0.0;
    double wall = 0.0;
    double processor = 0.0;
    for (auto _ : state) {
        const double wall_before = seconds_now();
        const double processor_before = processor_seconds(who);
        const uint64_t made = make();
        if (made == 0) state.SkipWithError("no calls were made");
        processor += processor_seconds(who) - processor_before;
        wall += seconds_now() - wall_before;
        calls += static_cast<double>(made);
    }
    state.counters["calls_per_s"] = calls / wall;
    state.counters["calls_per_cpu_s"] = calls / processor;
}

void own_speed(benchmark::State& state) {
    rates(state, RUSAGE_SELF, own_speed_runs);
}

void simhost_sequence(benchmark::State& state) {
    rates(state, RUSAGE_SELF, simhost_sequence_runs);
}

void fuzz_one_worker(benchmark::State& state) {
    rates(state, RUSAGE_CHILDREN, fuzz_runs);
}

// Of repeated rounds, besides the median, the largest value: of a rate, the fastest round's. The
// machine's other work only ever slows a round, so the fastest of each loop is the one it
// disturbed least. (Of the times, the largest is the slowest round's; only the rates are read.)
double largest(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

BENCHMARK(own_speed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("max", largest);
BENCHMARK(simhost_sequence)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("max", largest);
BENCHMARK(fuzz_one_worker)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("max", largest);

class rate_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs_done) override {
        ConsoleReporter::ReportRuns(runs_done);
        for (const Run& r : runs_done) {
            for (const char* counter : {"calls_per_s", "calls_per_cpu_s"}) {
                const auto found = r.counters.find(counter);
                if (found != r.counters.end())
                    rates_[r.benchmark_name() + " " + counter] = found->second;
            }
        }
    }
    const std::map<std::string, double>& rates() const { return rates_; }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SIMHOST MODULE [benchmark options]\n", argv[0]);
        return 2;
    }
    simhost_path = argv[1];
    module_path = argv[2];
    std::string error;
    if (!simhost::gather_values(module_path, {}, values, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    module = std::make_unique<simhost::plugin>(module_path);
    if (!module->loaded()) {
        std::fprintf(stderr, "%s\n", module->error().c_str());
        return 2;
    }
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& r = reporter.rates();
    // The medians, when the rounds were repeated, or the one round's; and the fastest rounds'.
    const auto rate = [&](const std::string& name, const std::string& counter,
                          const char* statistic) {
        const auto repeated = r.find(name + "_" + statistic + " " + counter);
        const auto found = repeated != r.end() ? repeated : r.find(name + " " + counter);
        return found != r.end() ? found->second : 0.0;
    };
    for (const char* counter : {"calls_per_s", "calls_per_cpu_s"}) {
        const double own = rate("own_speed/real_time", counter, "median");
        const double drawn = rate("simhost_sequence/real_time", counter, "median");
        const double f = rate("fuzz_one_worker/real_time", counter, "median");
        if (own <= 0.0 || drawn <= 0.0 || f <= 0.0) continue;
        std::printf("%s: simhost fuzz -j 1 %.2f M calls/s; the module's own speed %.2f M calls/s "
                    "(direct calls of simhost's sequence %.2f M calls/s): fuzz at %.2fx the "
                    "module's own speed (%.2fx the direct calls of its sequence)",
                    counter == std::string("calls_per_s") ? "by the wall clock"
                                                          : "by processor time",
                    f / 1e6, own / 1e6, drawn / 1e6, f / own, f / drawn);
        const double own_best = rate("own_speed/real_time", counter, "max");
        const double f_best = rate("fuzz_one_worker/real_time", counter, "max");
        if (own_best > 0.0 && f_best > 0.0 && own_best != own) {
            std::printf("; the fastest rounds of each, %.2f against %.2f M calls/s: %.2fx",
                        f_best / 1e6, own_best / 1e6, f_best / own_best);
        }
        std::printf("\n");
    }
    return 0;
}
