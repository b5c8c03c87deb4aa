// A thread of the recorder's own that flushes the recording every 100 ms of wall time, so that
// a recording outlives a kill or a hang of the host up to its last tenth of a second.
#pragma once

#include <memory>

namespace simhost {

class flusher {
public:
    using tick_function = void (*)(void* context) noexcept;
    static constexpr int period_ms = 100;

    flusher() noexcept;
    flusher(const flusher&) = delete;
    flusher& operator=(const flusher&) = delete;
    ~flusher();

    // Calls `tick` every period on a thread of its own until stop(); false when no thread could be
    // started.
    bool start(tick_function tick, void* context) noexcept;

    // Returns once the thread has ended. On Windows the thread holds the module loaded while it
    // runs, so that its code is never unloaded under it: stop it before the host unloads the
    // module (the recorder does at Dispose).
    void stop() noexcept;

    struct state; // the platform's

private:
    std::unique_ptr<state> state_;
};

} // namespace simhost
