// What the recorder adds to a host's frame: Elapse of the plug-in called directly and through the
// recorder, with the train standing (every frame like the last, so that a run of them is one line)
// and running (the clock's step, the speed and two readings changing every frame: a few lines
// each). The recorder forwards to a copy of the plug-in, so that the two are instances apart.
//   recorder_benchmark PLUGIN RECORDER [benchmark options]
#include "frame_states.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

perf::module_api direct;
perf::module_api recorded;

// Frames running: enough to measure, few enough that the recording stays some megabytes.
constexpr benchmark::IterationCount running_frames = 300000;

void frames(benchmark::State& run, const perf::module_api& api, bool running) {
    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    VehicleState vehicle{};
    perf::enter(api, perf::frame_state::off);
    long i = 0;
    for (auto _ : run) {
        const int32_t step = running && i % 3 == 0 ? 17 : 16;
        vehicle.time += step;
        if (running) {
            vehicle.speed = 40.0f + static_cast<float>(i % 100) * 0.125f;
            vehicle.location += static_cast<double>(vehicle.speed) / 3.6 * step / 1000.0;
            vehicle.bc_pressure = static_cast<float>(i % 7) * 50.0f;
            vehicle.current = 300.0f - static_cast<float>(i % 11);
        }
        ++i;
        benchmark::DoNotOptimize(api.elapse(vehicle, panel.data(), sound.data()));
    }
    api.dispose();
}

void direct_standing(benchmark::State& run) {
    frames(run, direct, false);
}
void recorded_standing(benchmark::State& run) {
    frames(run, recorded, false);
}
void direct_running(benchmark::State& run) {
    frames(run, direct, true);
}
void recorded_running(benchmark::State& run) {
    frames(run, recorded, true);
}

BENCHMARK(direct_standing);
BENCHMARK(recorded_standing);
BENCHMARK(direct_running)->Iterations(running_frames);
BENCHMARK(recorded_running)->Iterations(running_frames);

class time_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

// The recorder and its settings, and a copy of the plug-in, in a folder of their own.
std::filesystem::path set_up(const char* plugin, const char* recorder) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "recorder-benchmark-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    fs::path folder = pattern;
    fs::copy_file(plugin, folder / "plugin.so");
    fs::copy_file(recorder, folder / fs::path(recorder).filename());
    std::ofstream(folder / "simhost_recorder.ini") << "plugin = plugin.so\n";
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLUGIN RECORDER [benchmark options]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = set_up(argv[1], argv[2]);
    std::string error;
    if (folder.empty() || !perf::open_module(argv[1], direct, error) ||
        !perf::open_module((folder / std::filesystem::path(argv[2]).filename()).c_str(), recorded,
                           error) ||
        !direct.full() || !recorded.full()) {
        std::fprintf(stderr, "cannot set up: %s\n", error.c_str());
        return 2;
    }
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    time_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark's name, without what follows it ("/iterations:300000").
    std::map<std::string, double> t;
    for (const auto& [name, time] : reporter.times())
        t[name.substr(0, name.find('/'))] = time;
    std::printf("\nwhat the recorder adds to a frame:\n");
    for (const char* state : {"standing", "running"}) {
        const auto with = t.find(std::string("recorded_") + state);
        const auto without = t.find(std::string("direct_") + state);
        if (with == t.end() || without == t.end()) continue;
        std::printf("  %-10s %7.0f ns\n", state, with->second - without->second);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
