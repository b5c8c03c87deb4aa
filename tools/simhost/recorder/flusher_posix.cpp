/*
 * Ticks on a std::thread that waits on a condition variable between ticks, so that stop() can cut
 * a period short. start() first ends any earlier run, then hands the new state to the thread by
 * raw pointer; stop() sets the flag under the mutex, wakes the thread and joins it before it frees
 * that state.
 */
#include "tools/simhost/recorder/flusher.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace simhost {

struct flusher::state {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

flusher::flusher() noexcept = default;

flusher::~flusher() {
    stop();
}

bool flusher::start(tick_function tick, void* context) noexcept {
    stop();
    try {
        auto s = std::make_unique<state>();
        state* shared = s.get();
        s->thread = std::thread([shared, tick, context] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            while (!shared->wake.wait_for(lock, std::chrono::milliseconds(period_ms),
                                          [shared] { return shared->stopping; })) {
                // The mutex is free during a tick, so stop() can set the flag meanwhile; the next
                // wait_for tests it before sleeping and ends the loop.
                lock.unlock();
                tick(context);
                lock.lock();
            }
        });
        state_ = std::move(s);
        return true;
    } catch (...) {
        return false;
    }
}

void flusher::stop() noexcept {
    if (!state_) return;
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    try {
        state_->thread.join();
    } catch (...) {}
    state_.reset();
}

} // namespace simhost
