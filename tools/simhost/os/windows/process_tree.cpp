#include "tools/simhost/os/process_tree.hpp"

#include <windows.h>

#include <cstdlib>

namespace simhost::os {

namespace {

// Every child runs in a job object that ends what is in it when its last handle closes, and
// simhost holds the only handles: ending simhost ends every child. Ctrl-C, Ctrl-Break and the
// console's close end simhost at once, with the status a shell expects of an interrupt.
BOOL WINAPI end_on_interrupt(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        ExitProcess(130);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ExitProcess(129);
    default:
        return FALSE;
    }
}

} // namespace

void hold_process_trees() {
    SetConsoleCtrlHandler(end_on_interrupt, TRUE);
    // simhost's own standard streams are no child's: a child that inherited them could write
    // into simhost's report past the marks of its output.
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(stream), HANDLE_FLAG_INHERIT, 0);
}

void run_reaper(const std::vector<std::string>&, child_entry) {
    std::_Exit(2);
}

void serve_starts(child_entry, char*, std::size_t) {
    std::_Exit(2);
}

} // namespace simhost::os
