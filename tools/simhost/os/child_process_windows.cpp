#include "tools/simhost/os/child_process.hpp"

#include "tools/simhost/os/windows_text.hpp"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace simhost::os {

namespace {

void close_quietly(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// Reads what is there without waiting; false once the other end has closed.
bool drain(HANDLE pipe, const std::function<void(const char*, std::size_t)>& sink,
           std::size_t budget = std::size_t{1} << 20) {
    std::size_t taken = 0;
    while (taken < budget) {
        DWORD available = 0;
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == FALSE) return false;
        if (available == 0) return true;
        char buffer[16384];
        DWORD got = 0;
        const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
        if (ReadFile(pipe, buffer, want, &got, nullptr) == FALSE || got == 0) return false;
        if (sink) sink(buffer, got);
        taken += got;
    }
    return true;
}

// Handles are made inheritable only while one child is being created, so that no child inherits
// another's pipes.
std::mutex creating;

} // namespace

namespace {

// The command line of the child: simhost's own, with the region's handle.
std::wstring command_line_of(const supervised_run& run, HANDLE region_handle) {
    std::string command;
    for (const std::string& argument : run.arguments)
        command += (command.empty() ? "" : " ") + quoted(argument);
    command += " --child " + std::to_string(reinterpret_cast<uintptr_t>(region_handle));
    return wide(command);
}

// The parent's environment with the run's variables added; empty when there are none to add.
std::wstring environment_of(const supervised_run& run) {
    std::wstring environment;
    if (run.environment.empty()) return environment;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1)
        environment.append(at).push_back(L'\0');
    FreeEnvironmentStringsW(block);
    for (const std::string& variable : run.environment)
        environment.append(wide(variable)).push_back(L'\0');
    environment.push_back(L'\0');
    return environment;
}

// A job that ends everything in it when it is closed.
HANDLE make_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// Starts the child suspended, inheriting only its output and the region.
bool spawn_child(const shared_region& region, const supervised_run& run, HANDLE output_write,
                 PROCESS_INFORMATION& process, std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the region keeps its HANDLE as an integer
    const auto region_handle = reinterpret_cast<HANDLE>(region.native_handle());
    std::wstring command_line = command_line_of(run, region_handle);
    std::wstring environment = environment_of(run);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    bool started_ok = false;
    {
        const std::lock_guard<std::mutex> lock(creating);
        for (HANDLE h : {output_write, region_handle})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        started_ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                    CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                        (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                                    environment.empty() ? nullptr : environment.data(), nullptr,
                                    &startup, &process) != FALSE;
        if (!started_ok) error = "cannot start " + run.arguments.front() + ": " + last_error_text();
        for (HANDLE h : {output_write, region_handle})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    close_quietly(nothing);
    return started_ok;
}

// Watches the child until it ends, the parent's limits stop it, or the time runs out; reads its
// output and hands on its results meanwhile.
void watch(HANDLE process, HANDLE output, bool& output_open, const supervised_run& run,
           child_end& end) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeout_ms);
    for (;;) {
        if (output_open) output_open = drain(output, run.on_output);
        if (run.on_tick) run.on_tick();
        if (WaitForSingleObject(process, 2) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            // A process that an exception ended has the exception's code for its status.
            const bool exception = code >= 0xC0000000u || code == 0x80000003u ||
                                   code == 0xE06D7363u || code == 0x20474343u;
            end.ended = exception ? child_end::how::signalled : child_end::how::exited;
            end.code = static_cast<int>(code);
            return;
        }
        if (run.should_stop && run.should_stop()) {
            end.ended = child_end::how::stopped;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            end.ended = child_end::how::timed_out;
            return;
        }
    }
}

} // namespace

child_end supervise(shared_region& region, const supervised_run& run) {
    child_end end;
    const auto started = std::chrono::steady_clock::now();
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (CreatePipe(&output_read, &output_write, nullptr, 1 << 20) == FALSE) {
        end.error = "cannot create a pipe: " + last_error_text();
        return end;
    }
    // Everything the child starts stays in its job, and closing the job ends them all.
    HANDLE job = make_job();
    PROCESS_INFORMATION process{};
    const bool started_ok = spawn_child(region, run, output_write, process, end.error);
    close_quietly(output_write);
    if (!started_ok) {
        close_quietly(output_read);
        close_quietly(job);
        return end;
    }
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    end.pid = static_cast<int64_t>(process.dwProcessId);
    bool output_open = true;
    watch(process.hProcess, output_read, output_open, run, end);
    // Whatever the child started goes with it; what it wrote is read to the end.
    if (job != nullptr) TerminateJobObject(job, 1);
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    if (run.on_tick) run.on_tick();
    if (output_open) drain(output_read, run.on_output);
    close_quietly(output_read);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    close_quietly(job);
    end.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
    return end;
}

bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error) {
    if (link_arguments.size() != 1) {
        error = "expected the channel's handle";
        return false;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the parent passes the HANDLE as a number
    const auto mapping = reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::strtoull(link_arguments[0].c_str(), nullptr, 10)));
    void* data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (data == nullptr) {
        error = "no channel: " + last_error_text();
        return false;
    }
    CloseHandle(mapping);
    // The whole view, in pages: the child reads the region's own size from its start.
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(data, &info, sizeof info);
    link.region = data;
    link.size = info.RegionSize;
    return true;
}

void become_reaper() {
    // Job objects end every process a child starts; there is nothing to adopt.
}

int64_t process_id() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

} // namespace simhost::os
