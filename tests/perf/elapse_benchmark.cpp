// Elapse of the built module in the states that matter, next to an empty Elapse in a tiny module,
// called the same way; prints each state's time as a ratio to the bare call.
//   elapse_benchmark MODULE BARE_MODULE [benchmark options]
#include "frame_states.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

namespace {

using perf::frame_state;

// Both tables stay empty until main fills them, before any benchmark runs; the registrations below
// store only the functions.
perf::module_api plugin;
perf::module_api bare;

// A module with only Elapse passes through the same loop, since enter returns at once for it and
// between_frames acts only on the edge state. The loop's own cost is therefore in the bare time as
// well.
void frames(benchmark::State& run, const perf::module_api& api, frame_state s) {
    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    VehicleState vehicle{};
    vehicle.speed = 40.0f;
    // The library may call this function several times while it settles on an iteration count, so
    // a full module is brought into its state anew on each call.
    perf::enter(api, s);
    long i = 0;
    for (auto _ : run) {
        // This runs inside the timed loop. Frame 0 sends KeyDown and frame 1 KeyUp, so the edge
        // state pays for one key call a frame.
        perf::between_frames(api, s, i++);
        vehicle.time += 20;
        benchmark::DoNotOptimize(api.elapse(vehicle, panel.data(), sound.data()));
    }
}

void bare_call(benchmark::State& run) {
    frames(run, bare, frame_state::off);
}
void mode_off(benchmark::State& run) {
    frames(run, plugin, frame_state::off);
}
void mode_on_neutralising(benchmark::State& run) {
    frames(run, plugin, frame_state::on);
}
void key_edge_every_other_frame(benchmark::State& run) {
    frames(run, plugin, frame_state::edge);
}
void standing_track_request(benchmark::State& run) {
    frames(run, plugin, frame_state::request);
}

BENCHMARK(bare_call);
BENCHMARK(mode_off);
BENCHMARK(mode_on_neutralising);
BENCHMARK(key_edge_every_other_frame);
BENCHMARK(standing_track_request);

// Keeps each benchmark's time per iteration for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Repetitions share a name, so the last one stays; aggregates such as the median have
        // names of their own.
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE BARE_MODULE [benchmark options]\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!perf::open_module(argv[1], plugin, error) || !perf::open_module(argv[2], bare, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (!plugin.full()) {
        std::fprintf(stderr, "%s lacks the exports the states need\n", argv[1]);
        return 2;
    }
    // The two module paths are cut out by moving the program's name up to index 2. With one option
    // argc is 4, and the library sees 2 arguments: the name and the option.
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    const auto bare_time = t.find("bare_call");
    // A filter given on the command line can leave out the bare call; without its time there is
    // nothing to divide by, and the run still counts as a success.
    if (bare_time == t.end() || bare_time->second <= 0) return 0;
    std::printf(
        "\nratio to the bare call (the key-edge state includes its KeyDown/KeyUp calls):\n");
    for (const auto& [name, time] : t) {
        if (name != "bare_call")
            std::printf("  %-28s %5.1fx\n", name.c_str(), time / bare_time->second);
    }
    return 0;
}
