#include "tools/simhost/os/stop_request.hpp"

#include <windows.h>

#include <atomic>

namespace simhost::os {

namespace {

std::atomic<bool> stop{false};
std::atomic<int> stopping{0}; // stop_on_interrupt objects alive

// The first Ctrl-C or Ctrl-Break is noted; the next goes on to the default handler, which ends
// the process.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return stop.exchange(true) ? FALSE : TRUE;
}

} // namespace

void request_stop() noexcept {
    stop.store(true);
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
