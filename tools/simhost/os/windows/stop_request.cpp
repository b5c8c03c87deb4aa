#include "tools/simhost/os/stop_request.hpp"

#include <windows.h>

#include <csignal>

namespace simhost::os {

namespace {

// The first Ctrl-C or Ctrl-Break is noted; the next goes on to the default handler, which ends
// the process.
BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (stop_requested()) return FALSE;
    request_stop(SIGINT);
    return TRUE;
}

} // namespace

void take_interrupts() {
    SetConsoleCtrlHandler(on_control, TRUE);
}

void give_back_interrupts() {
    SetConsoleCtrlHandler(on_control, FALSE);
}

} // namespace simhost::os
