// The recorder, loaded as a host loads it, allocates nothing per frame once it is recording: this
// binary's operator new serves the module's (natively the module shares the C++ runtime), and
// counts, on every thread.
//   recorder_allocation_test RECORDER PLUGIN
#include "interface/host_records.hpp"
#include "tools/simhost/os/library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

namespace {

std::atomic<long> allocations{0};

const char* recorder_path = nullptr;
const char* plugin_path = nullptr;

template <class Fn> Fn find(simhost::os::library_handle library, const char* name) {
    return reinterpret_cast<Fn>(simhost::os::find_symbol(library, name));
}

TEST(RecorderAllocation, NothingPerFrameOnceRecording) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "recorder-allocation-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const fs::path recorder = fs::path(folder) / fs::path(recorder_path).filename();
    fs::copy_file(recorder_path, recorder);
    std::ofstream(fs::path(folder) / "simhost_recorder.ini") << "plugin = " << plugin_path << "\n";

    std::string error;
    const auto library = simhost::os::open_library(recorder.string(), error);
    ASSERT_NE(library, nullptr) << error;
    const auto load = find<decltype(&Load)>(library, "Load");
    const auto dispose = find<decltype(&Dispose)>(library, "Dispose");
    const auto spec = find<decltype(&SetVehicleSpec)>(library, "SetVehicleSpec");
    const auto brake = find<decltype(&SetBrake)>(library, "SetBrake");
    const auto key_down = find<decltype(&KeyDown)>(library, "KeyDown");
    const auto key_up = find<decltype(&KeyUp)>(library, "KeyUp");
    const auto elapse = find<decltype(&Elapse)>(library, "Elapse");
    ASSERT_TRUE(load && dispose && spec && brake && key_down && key_up && elapse);

    static int32_t panel[256];
    static int32_t sound[256];
    VehicleState state{};
    // Every reading changes every frame, the driver moves the brake and presses key 4: lines of
    // every kind, expect lines among them.
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (i % 50 == 0) brake(i % 9);
            if (i % 100 == 10) key_down(4);
            if (i % 100 == 12) key_up(4);
            const int32_t step = i % 3 == 0 ? 17 : 16;
            state.time += step;
            state.speed = 30.0f + static_cast<float>(i % 40) * 0.25f;
            state.location += 1.0001 * state.speed / 3.6 * step / 1000.0;
            state.bc_pressure = static_cast<float>(i % 9) * 40.0f;
            state.current = 100.0f - static_cast<float>(i % 13);
            elapse(state, panel, sound);
        }
    };
    // The first call starts the recorder, which allocates: proof that this counts the module's.
    const long at_start = allocations.load();
    load();
    ASSERT_GT(allocations.load() - at_start, 0) << "the module's allocations are not counted";
    spec({8, 5, 4, 6, 4});
    frames(500);
    const long before = allocations.load();
    frames(20000);
    EXPECT_EQ(allocations.load() - before, 0);
    dispose();
    simhost::os::close_library(library);

    long lines = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(folder) / "recordings")) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);)
            ++lines;
    }
    EXPECT_GT(lines, 20500); // a recording was made, and of every frame
    fs::remove_all(folder);
}

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDER PLUGIN\n", argv[0]);
        return 2;
    }
    recorder_path = argv[1];
    plugin_path = argv[2];
    return RUN_ALL_TESTS();
}
