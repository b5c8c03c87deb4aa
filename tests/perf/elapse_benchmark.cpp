// Elapse of the built module in the states that matter, next to an empty Elapse in a tiny module,
// called the same way; prints each state's time as a ratio to the bare call.
//   elapse_benchmark MODULE BARE_MODULE [benchmark options]
#include "host/host_records.hpp"
#include "tools/simhost/platform.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

namespace {

struct module_api {
    decltype(&Elapse) elapse = nullptr;
    decltype(&Load) load = nullptr;
    decltype(&Dispose) dispose = nullptr;
    decltype(&SetVehicleSpec) spec = nullptr;
    decltype(&SetBrake) brake = nullptr;
    decltype(&SetReverser) reverser = nullptr;
    decltype(&KeyDown) key_down = nullptr;
    decltype(&KeyUp) key_up = nullptr;
    decltype(&SetBeaconData) beacon = nullptr;
};

module_api plugin;
module_api bare;

template <class Fn>
void find(simhost::platform::library_handle library, Fn& slot, const char* name) {
    // Object pointer to function pointer: how dlsym and GetProcAddress hand out functions.
    slot = reinterpret_cast<Fn>(simhost::platform::find_symbol(library, name));
}

bool open(const char* path, module_api& api) {
    std::string error;
    const auto library = simhost::platform::open_library(path, error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    find(library, api.elapse, "Elapse");
    find(library, api.load, "Load");
    find(library, api.dispose, "Dispose");
    find(library, api.spec, "SetVehicleSpec");
    find(library, api.brake, "SetBrake");
    find(library, api.reverser, "SetReverser");
    find(library, api.key_down, "KeyDown");
    find(library, api.key_up, "KeyUp");
    find(library, api.beacon, "SetBeaconData");
    return api.elapse != nullptr;
}

enum class state { off, on, edge, request };

void frames(benchmark::State& run, const module_api& api, state s) {
    std::array<int32_t, 256> panel{};
    std::array<int32_t, 256> sound{};
    VehicleState vehicle{};
    vehicle.speed = 40.0f;
    if (api.load != nullptr) {
        api.dispose();
        api.beacon({99, 0, 0.0f, 0});
        api.load();
        api.spec({8, 5, 4, 6, 4});
        api.brake(6);
        api.reverser(1);
        if (s == state::on) api.key_down(4);
        if (s == state::request) api.beacon({99, 0, 0.0f, 1});
    }
    bool pressed = false;
    for (auto _ : run) {
        if (s == state::edge) {
            pressed ? api.key_up(4) : api.key_down(4);
            pressed = !pressed;
        }
        vehicle.time += 20;
        benchmark::DoNotOptimize(api.elapse(vehicle, panel.data(), sound.data()));
    }
}

void bare_call(benchmark::State& run) {
    frames(run, bare, state::off);
}
void mode_off(benchmark::State& run) {
    frames(run, plugin, state::off);
}
void mode_on_neutralising(benchmark::State& run) {
    frames(run, plugin, state::on);
}
void key_edge_every_other_frame(benchmark::State& run) {
    frames(run, plugin, state::edge);
}
void standing_track_request(benchmark::State& run) {
    frames(run, plugin, state::request);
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
        for (const Run& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !open(argv[1], plugin) || !open(argv[2], bare) || plugin.load == nullptr) {
        std::fprintf(stderr, "usage: %s MODULE BARE_MODULE [benchmark options]\n", argv[0]);
        return 2;
    }
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    const auto bare_time = t.find("bare_call");
    if (bare_time == t.end() || bare_time->second <= 0) return 0;
    std::printf(
        "\nratio to the bare call (the key-edge state includes its KeyDown/KeyUp calls):\n");
    for (const auto& [name, time] : t) {
        if (name != "bare_call")
            std::printf("  %-28s %5.1fx\n", name.c_str(), time / bare_time->second);
    }
    return 0;
}
