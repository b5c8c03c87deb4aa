#include "tools/simhost/os/stop_request.hpp"

#include <atomic>

// The part of a stop request that is the same on every platform; how the signals reach
// request_stop() is each platform's own (take_interrupts() and give_back_interrupts() in
// linux/stop_request.cpp, windows/stop_request.cpp).
namespace simhost::os {

namespace {

std::atomic<bool> stop{false};
std::atomic<int> stopped_by{0}; // the signal of the first request, or 0
std::atomic<int> stopping{0};   // stop_on_interrupt objects alive

} // namespace

void request_stop(int signal) noexcept {
    int none = 0;
    if (!stop.exchange(true) && signal > 0) stopped_by.compare_exchange_strong(none, signal);
}

int stop_status() noexcept {
    const int signal = stopped_by.load();
    return signal > 0 ? 128 + signal : 0;
}

bool stop_requested() noexcept {
    return stop.load(std::memory_order_relaxed);
}

bool stopping_on_interrupt() noexcept {
    return stopping.load() > 0;
}

stop_on_interrupt::stop_on_interrupt() {
    stopping.fetch_add(1);
    take_interrupts();
}

stop_on_interrupt::~stop_on_interrupt() {
    stopping.fetch_sub(1);
    give_back_interrupts();
}

} // namespace simhost::os
