#include "tools/simhost/os/child_process.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <vector>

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

std::string handle_text(HANDLE handle) {
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

// The handles a child is given: its output, the region, and the two pipes of its key.
struct child_handles {
    HANDLE output = nullptr;
    HANDLE region = nullptr;
    HANDLE request = nullptr; // the child writes its request here
    HANDLE answer = nullptr;  // and reads the key from here
};

// The command line of the child: simhost's own, with the handles, then the child's arguments.
std::wstring command_line_of(const supervised_run& run, const child_handles& h) {
    std::string command = quoted(run.arguments.front());
    command += " --child " + handle_text(h.region) + " " + handle_text(h.request) + " " +
               handle_text(h.answer) + " --";
    for (const std::string& argument : run.child_arguments)
        command += " " + quoted(argument);
    return wide(command);
}

// The parent's environment with the run's variables in place of those of the same names.
std::wstring environment_of(const supervised_run& run) {
    std::wstring environment;
    if (run.environment.empty()) return environment;
    const auto name_of = [](std::wstring_view v) {
        return std::wstring(v.substr(0, v.find(L'=', 1)));
    };
    std::vector<std::wstring> replacing;
    for (const std::string& variable : run.environment)
        replacing.push_back(wide(variable));
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
        const bool replaced = std::any_of(replacing.begin(), replacing.end(), [&](const auto& r) {
            return _wcsicmp(name_of(r).c_str(), name_of(at).c_str()) == 0;
        });
        if (!replaced) environment.append(at).push_back(L'\0');
    }
    FreeEnvironmentStringsW(block);
    for (const std::wstring& variable : replacing)
        environment.append(variable).push_back(L'\0');
    environment.push_back(L'\0');
    return environment;
}

// A job that ends everything in it when it is closed, lets nothing break away from it, and
// limits each process's memory to the module's share and what simhost's child needs itself.
HANDLE make_job(uint64_t memory_limit) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (memory_limit > 0) {
        constexpr uint64_t own = uint64_t{512} << 20;
        const uint64_t cap = sizeof(void*) == 4 ? uint64_t{0xFFFF0000u} : ~uint64_t{0};
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(std::min(memory_limit + own, cap));
    }
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// The attribute of a new process that names the only handles it inherits.
class handle_list {
public:
    handle_list(HANDLE* handles, std::size_t bytes) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        memory_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
        if (size == 0 || InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) return;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, bytes,
                                      nullptr, nullptr) == FALSE) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        list_ = list;
    }
    ~handle_list() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    handle_list(const handle_list&) = delete;
    handle_list& operator=(const handle_list&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST attributes() const noexcept { return list_; }

private:
    std::vector<char> memory_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A failure to start a process that says nothing of its file: worth another try.
bool transient_start_failure(DWORD code) noexcept {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_COMMITMENT_LIMIT:
        return false;
    default:
        return true;
    }
}

// Starts the child suspended, inheriting only its output, the region and its key's pipes.
bool spawn_child(const supervised_run& run, const child_handles& h, PROCESS_INFORMATION& process,
                 std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    std::wstring command_line = command_line_of(run, h);
    std::wstring environment = environment_of(run);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing;
    startup.StartupInfo.hStdOutput = h.output;
    startup.StartupInfo.hStdError = h.output;
    // Only these handles are inherited, whatever else of simhost's is inheritable.
    HANDLE inherited[] = {nothing, h.output, h.region, h.request, h.answer};
    const handle_list list(inherited, sizeof inherited);
    startup.lpAttributeList = list.attributes();
    bool started_ok = false;
    {
        const std::lock_guard<std::mutex> lock(creating);
        for (HANDLE handle : {h.output, h.region, h.request, h.answer})
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // A start that fails for no reason of the file's own (Wine's server, busy, answers
        // "Internal error") is tried again a few times before it is simhost's failure.
        for (int attempt = 0; !started_ok && attempt < 5; ++attempt) {
            if (attempt > 0) Sleep(20u << attempt);
            started_ok = CreateProcessW(
                             nullptr, command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                 (list.attributes() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                                 (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                             environment.empty() ? nullptr : environment.data(), nullptr,
                             &startup.StartupInfo, &process) != FALSE;
            if (started_ok || !transient_start_failure(GetLastError())) break;
        }
        if (!started_ok) error = "cannot start " + run.arguments.front() + ": " + last_error_text();
        for (HANDLE handle : {h.output, h.region, h.request, h.answer})
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    close_quietly(nothing);
    return started_ok;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The files of the modules loaded in a process, lowercase; false when they cannot be listed.
bool modules_of(HANDLE process, std::vector<std::wstring>& files) {
    HMODULE modules[1024];
    DWORD needed = 0;
    if (EnumProcessModules(process, modules, sizeof modules, &needed) == FALSE) return false;
    const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), 1024);
    for (DWORD i = 0; i < count; ++i) {
        wchar_t name[32768];
        const DWORD length = GetModuleFileNameExW(process, modules[i], name, 32768);
        if (length > 0) files.push_back(lower(std::wstring(name, length)));
    }
    return true;
}

// The threads of a process, or -1 when they cannot be counted.
int threads_of(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more != FALSE;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == pid) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Ends every process of the job but the child; true when none is left.
bool end_others(HANDLE job, DWORD child) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 256;
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr) ==
        FALSE) {
        return false;
    }
    bool alone = true;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        const auto pid = static_cast<DWORD>(ids.list.ProcessIdList[i]);
        if (pid == child) continue;
        alone = false;
        HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (other == nullptr) continue;
        TerminateProcess(other, 1);
        CloseHandle(other);
    }
    return alone;
}

// The child as seen from outside: its threads, and the modules it has that simhost has not.
child_look look_at(HANDLE process, DWORD pid) {
    child_look look;
    std::vector<std::wstring> own;
    std::vector<std::wstring> theirs;
    look.threads = threads_of(pid);
    if (look.threads < 0 || !modules_of(GetCurrentProcess(), own) || !modules_of(process, theirs)) {
        return look;
    }
    look.seen = true;
    for (const std::wstring& file : theirs) {
        if (std::find(own.begin(), own.end(), file) == own.end()) {
            look.foreign_file = narrow(file);
            break;
        }
    }
    return look;
}

// Watches the child until it ends, the parent's limits stop it, or the time runs out; reads its
// output, hands on its results and answers its request for the key meanwhile.
class run_watch {
public:
    run_watch(const supervised_run& run, const PROCESS_INFORMATION& process, HANDLE job,
              HANDLE output, HANDLE request, HANDLE answer)
        : run_(run), process_(process), job_(job), output_(output), request_(request),
          answer_(answer) {}

    void watch(child_end& end) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(run_.timeout_ms);
        for (;;) {
            if (output_open_) output_open_ = drain(output_, run_.on_output);
            if (run_.on_tick) run_.on_tick();
            take_key_requests();
            if (WaitForSingleObject(process_.hProcess, 2) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(process_.hProcess, &code);
                // Which status is an exception's is told from the channel's fault record.
                end.ended = child_end::how::exited;
                end.code = static_cast<int>(code);
                return;
            }
            if (run_.should_stop && run_.should_stop()) {
                end.ended = child_end::how::stopped;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                end.ended = child_end::how::timed_out;
                return;
            }
        }
    }

    bool output_open() const noexcept { return output_open_; }

private:
    void take_key_requests() {
        DWORD available = 0;
        while (PeekNamedPipe(request_, nullptr, 0, nullptr, &available, nullptr) != FALSE &&
               available > 0) {
            char bytes[64];
            DWORD got = 0;
            if (ReadFile(request_, bytes, std::min<DWORD>(available, sizeof bytes), &got,
                         nullptr) == FALSE) {
                break;
            }
            pending_ += got;
        }
        if (pending_ == 0) return;
        // Nothing else of the run may hold the pipes when the key is sent.
        if (!end_others(job_, process_.dwProcessId)) return;
        const child_look look = look_at(process_.hProcess, process_.dwProcessId);
        // The loader's records of a process can be out of reach for a moment (a thread starting
        // or ending): looked at again, for a while.
        if (!look.seen && ++unseen_ < 100) return;
        for (; pending_ > 0; --pending_) {
            const std::vector<uint8_t> key =
                run_.on_key_request ? run_.on_key_request(look) : std::vector<uint8_t>();
            DWORD put = 0;
            if (!key.empty())
                WriteFile(answer_, key.data(), static_cast<DWORD>(key.size()), &put, nullptr);
        }
    }

    const supervised_run& run_;
    const PROCESS_INFORMATION& process_;
    HANDLE job_;
    HANDLE output_;
    HANDLE request_;
    HANDLE answer_;
    bool output_open_ = true;
    std::size_t pending_ = 0;
    int unseen_ = 0;
};

// The pipes of one run: the child's ends, and the parent's.
struct run_pipes {
    child_handles child;
    HANDLE output = nullptr;  // the parent reads the child's output here
    HANDLE request = nullptr; // and its request for the key here
    HANDLE answer = nullptr;  // and writes the key here

    bool make(HANDLE region, std::string& error) {
        child.region = region;
        if (CreatePipe(&output, &child.output, nullptr, 1 << 20) == FALSE ||
            CreatePipe(&request, &child.request, nullptr, 4096) == FALSE ||
            CreatePipe(&child.answer, &answer, nullptr, 4096) == FALSE) {
            error = "cannot create a pipe: " + last_error_text();
            return false;
        }
        return true;
    }

    void close_child_ends() {
        for (HANDLE* h : {&child.output, &child.request, &child.answer})
            close_quietly(*h);
    }

    ~run_pipes() {
        close_child_ends();
        for (HANDLE* h : {&output, &request, &answer})
            close_quietly(*h);
    }
};

} // namespace

child_end supervise(shared_region& region, const supervised_run& run) {
    child_end end;
    const auto started = std::chrono::steady_clock::now();
    run_pipes pipes;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the region keeps its HANDLE as an integer
    if (!pipes.make(reinterpret_cast<HANDLE>(region.native_handle()), end.error)) return end;
    // Everything the child starts stays in its job, and closing the job ends them all.
    HANDLE job = make_job(run.memory_limit);
    PROCESS_INFORMATION process{};
    const bool started_ok = spawn_child(run, pipes.child, process, end.error);
    pipes.close_child_ends();
    if (!started_ok) {
        close_quietly(job);
        return end;
    }
    // A child outside a job could leave processes behind: it does not run at all.
    if (job == nullptr || AssignProcessToJobObject(job, process.hProcess) == FALSE) {
        end.error = "cannot put the child in a job object: " + last_error_text();
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        close_quietly(job);
        return end;
    }
    ResumeThread(process.hThread);
    run_watch watching(run, process, job, pipes.output, pipes.request, pipes.answer);
    watching.watch(end);
    // Whatever the child started goes with it; what it wrote is read to the end.
    TerminateJobObject(job, 1);
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
    if (run.on_tick) run.on_tick();
    if (watching.output_open()) drain(pipes.output, run.on_output);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    close_quietly(job);
    end.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
    return end;
}

namespace {

HANDLE handle_of(const std::string& text) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the parent passes each HANDLE as a number
    return reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
}

} // namespace

bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error) {
    const auto separator = std::find(link_arguments.begin(), link_arguments.end(), "--");
    if (separator - link_arguments.begin() != 3) {
        error = "expected the channel's handle and the key's";
        return false;
    }
    HANDLE mapping = handle_of(link_arguments[0]);
    link.key_request = reinterpret_cast<intptr_t>(handle_of(link_arguments[1]));
    link.key_link = reinterpret_cast<intptr_t>(handle_of(link_arguments[2]));
    link.arguments.assign(separator + 1, link_arguments.end());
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

bool ask_for_key(const parent_link& link, uint8_t* key, std::size_t size) {
    // NOLINTBEGIN(performance-no-int-to-ptr): the link keeps its HANDLEs as integers
    const auto request = reinterpret_cast<HANDLE>(link.key_request);
    const auto answer = reinterpret_cast<HANDLE>(link.key_link);
    // NOLINTEND(performance-no-int-to-ptr)
    const char byte = 'K';
    DWORD put = 0;
    if (WriteFile(request, &byte, 1, &put, nullptr) == FALSE || put != 1) return false;
    std::size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        if (ReadFile(answer, key + got, static_cast<DWORD>(size - got), &n, nullptr) == FALSE ||
            n == 0) {
            return false;
        }
        got += n;
    }
    return true;
}

int64_t process_id() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

void end_now(int status) {
    // Not ExitProcess: no DLL's detach code runs, the module's or the system's.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

} // namespace simhost::os
