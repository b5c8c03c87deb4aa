// Nothing wrong, with what C++ modules hold: statics with destructors (a map, a vector, a string
// that outlive every call and are destroyed at unload, each before what it uses), a unique symbol
// that makes the loader keep the module, and a thread of its own from Load to Dispose that works
// on memory it owns, ended and joined in Dispose (never at unload, where Windows holds its
// loader's lock). Every check must pass it.
#include "broken.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

__attribute__((visibility("default"))) inline int& instances() {
    static int count = 0;
    return count;
}

namespace {

std::map<int32_t, std::string> key_names;

struct worker {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable woken;
    std::vector<float> speeds; // what the thread sums; guarded by lock
    float sum = 0.0f;

    void start() {
        if (thread.joinable()) return;
        stop = false;
        thread = std::thread([this] {
            std::unique_lock<std::mutex> held(lock);
            while (!stop.load()) {
                float total = 0.0f;
                for (const float s : speeds)
                    total += s;
                sum = total;
                woken.wait_for(held, std::chrono::milliseconds(5));
            }
        });
    }
    void finish() {
        {
            const std::lock_guard<std::mutex> held(lock);
            stop = true;
        }
        woken.notify_all();
        if (thread.joinable()) thread.join();
        const std::lock_guard<std::mutex> held(lock);
        speeds.clear();
        speeds.shrink_to_fit();
    }
    // Destroyed at unload: what it still owns, it frees itself, and uses nothing destroyed before.
    ~worker() { finish(); }
} background;

// Defined after the worker: destroyed before it, and used by nothing at unload.
std::string last_key;

} // namespace

int32_t broken_hook(enum broken_entry entry, long, int32_t value, int32_t* panel, int32_t* sound) {
    switch (entry) {
    case at_Load:
        ++instances();
        key_names = {{4, "ATS confirm"}, {5, "ATS reset"}};
        background.start();
        break;
    case at_Dispose:
        background.finish();
        key_names.clear();
        last_key.clear();
        last_key.shrink_to_fit();
        break;
    case at_KeyDown: {
        const auto found = key_names.find(value);
        last_key = found != key_names.end() ? found->second : std::string();
        break;
    }
    case at_Elapse: {
        const std::lock_guard<std::mutex> held(background.lock);
        if (background.speeds.size() < 64) background.speeds.push_back(0.0f);
        if (panel != nullptr) panel[3] = last_key.empty() ? 0 : 1;
        if (sound != nullptr) sound[1] = background.sum > 0.0f ? 1 : 0;
        break;
    }
    default:
        break;
    }
    return 0;
}
