#include "tools/simhost/os/stop_request.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace simhost::os {

namespace {

std::atomic<int> stopping{0}; // stop_on_interrupt objects alive

// The first Ctrl-C or Ctrl-Break is noted; the next goes on to the default handler, which ends
// the process.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (stop_requested()) return FALSE;
    request_stop(SIGINT);
    return TRUE;
}

} // namespace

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
