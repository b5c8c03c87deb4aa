#include "tools/simhost/os/stop_request.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace simhost::os {

namespace {

std::atomic<bool> stop{false};
std::atomic<int> stopped_by{0}; // the signal of the first request, or 0
std::atomic<int> stopping{0};   // stop_on_interrupt objects alive

// The first Ctrl-C or Ctrl-Break is noted; the next goes on to the default handler, which ends
// the process.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (stop.load()) return FALSE;
    request_stop(SIGINT);
    return TRUE;
}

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
    SetConsoleCtrlHandler(on_control, TRUE);
}

stop_on_interrupt::~stop_on_interrupt() {
    stopping.fetch_sub(1);
    SetConsoleCtrlHandler(on_control, FALSE);
}

} // namespace simhost::os
