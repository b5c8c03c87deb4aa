/*
 * Writes whole texts to the standard handles and sets the console up for UTF-8 and colour.
 * prepare_console comes first: it fills the flag that stdout_takes_colour reads, which is false
 * until then, and the saved mode that the exit handler puts back.
 */
#include "tools/simhost/os/console.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace simhost::os {

namespace {

bool write_all(DWORD which, std::string_view text, DWORD& failure) {
    HANDLE out = GetStdHandle(which);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        // At most 1 MiB a call, so the count fits a DWORD: 2.5 MiB goes out in three writes.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        // A write that succeeds but takes nothing also ends the loop, which would otherwise never
        // advance.
        if (WriteFile(out, text.data() + done, chunk, &put, nullptr) == FALSE || put == 0) {
            failure = GetLastError();
            return false;
        }
        done += put;
    }
    return true;
}

DWORD console_mode_found = 0;
bool console_takes_colour = false;

void restore_console() {
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), console_mode_found);
}

} // namespace

bool write_out(std::string_view text, std::string& error) {
    DWORD failure = 0;
    if (write_all(STD_OUTPUT_HANDLE, text, failure)) return true;
    error = system_message(failure);
    return false;
}

bool write_err(std::string_view text) {
    DWORD failure = 0;
    return write_all(STD_ERROR_HANDLE, text, failure);
}

bool is_terminal() {
    // The debugger runs the child on Linux only.
    return false;
}

bool stdout_is_terminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool stdout_takes_colour() {
    return console_takes_colour;
}

void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Fails when output goes to a file or a pipe: colour then stays off and there is no mode to
    // restore at exit.
    if (GetConsoleMode(out, &console_mode_found) != FALSE) {
        console_takes_colour =
            SetConsoleMode(out, console_mode_found | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
        if (console_takes_colour) std::atexit(restore_console);
    }
    // Children inherit it: a crash reports its exception code instead of opening a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::string shell_quoted(const std::string& argument) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    const bool plain =
        !argument.empty() && argument.find_first_of(" \t\"&|<>^%()!;,=") == std::string::npos;
    return plain ? argument : quoted(argument);
}

} // namespace simhost::os
