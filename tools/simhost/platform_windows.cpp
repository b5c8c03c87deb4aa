#include "tools/simhost/platform.hpp"

#include <windows.h>

#include <cstdio>

namespace simhost::platform {

namespace {

std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

// Quotes one argument the way the C runtime splits a command line.
std::string quoted(const std::string& argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

library_handle open_library(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) error = "cannot load " + path + ": " + last_error_text();
    return reinterpret_cast<library_handle>(library);
}

void* find_symbol(library_handle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(library_handle library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string executable_path() {
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length < sizeof path ? length : 0);
}

std::string executable_directory() {
    const std::string path = executable_path();
    return path.substr(0, path.find_last_of("\\/") + 1);
}

const char* module_file_name() {
    return "regen_cutout.dll";
}

child_outcome run_child(const std::vector<std::string>& arguments, int timeout_ms) {
    child_outcome outcome;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        outcome.description = "cannot create a pipe: " + last_error_text();
        return outcome;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::string command;
    for (const std::string& argument : arguments)
        command += (command.empty() ? "" : " ") + quoted(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // A crash in the child reports its exception code instead of opening an error dialog.
    const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetErrorMode(previous_mode);
    CloseHandle(write_end);
    if (!started) {
        outcome.description = "cannot start a child: " + last_error_text();
        CloseHandle(read_end);
        return outcome;
    }

    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    bool timed_out = false;
    for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                outcome.output.append(buffer, got);
            }
            continue;
        }
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
        if (GetTickCount64() >= deadline) {
            timed_out = true;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    // Whatever the child wrote just before it ended.
    DWORD available = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        outcome.output.append(buffer, got);
    }

    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read_end);
    if (timed_out) {
        outcome.how = child_outcome::kind::timed_out;
        outcome.description = "timed out after " + std::to_string(timeout_ms) + " ms";
    } else if (code >= 0xC0000000u) {
        // NTSTATUS error codes: an access violation, a stack overflow, an abort, ...
        outcome.how = child_outcome::kind::crashed;
        outcome.code = static_cast<int>(code);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        outcome.description = std::string("exception ") + hex;
    } else {
        outcome.how = child_outcome::kind::exited;
        outcome.code = static_cast<int>(code);
        outcome.description = "exit status " + std::to_string(code);
    }
    return outcome;
}

} // namespace simhost::platform
