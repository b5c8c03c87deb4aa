/*
 * Implements the simhost::platform layer on Windows, with text in UTF-8 outside and converted to
 * UTF-16 for the wide system calls. For a supervised run the parent creates a shared mapping,
 * supervise lets the child inherit its handle and passes the number on the command line, and
 * attach_to_parent maps it there. supervise then checks output, exit, stop request and deadline in
 * short rounds, and a job object ends what the child started. In the child, install_fault_recorder
 * sets global pointers before it registers the handlers that write through them, and an unhandled
 * exception's code becomes the exit status that supervise sorts.
 */
#include "tools/simhost/platform.hpp"

#include "tools/simhost/channel.hpp"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace simhost::platform {

namespace {

std::wstring wide(const std::string& text) {
    // The conversion calls treat a length of 0 as an error, so empty text returns early here and
    // in narrow.
    if (text.empty()) return {};
    // The first call only measures and the second converts. The length is passed explicitly, so no
    // terminator is counted into the result.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so it has to be released with LocalFree. IGNORE_INSERTS leaves placeholders such as
    // %1 as they are, since no arguments are supplied.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? narrow(text) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break, while callers build them into longer
    // lines: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

std::string last_error_text() {
    // The next system call may overwrite the code, so this has to run straight after the failure
    // and before any CloseHandle.
    return system_message(GetLastError());
}

// The machine a PE file is built for, from its headers: 0x14C x86, 0x8664 x64; 0 when it is not a
// PE file.
unsigned machine_of(const std::string& path) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    unsigned char header[4096] = {};
    DWORD got = 0;
    ReadFile(file, header, sizeof header, &got, nullptr);
    CloseHandle(file);
    if (got < 64 || header[0] != 'M' || header[1] != 'Z') return 0;
    // Offset 60 holds the position of the PE header in little-endian order: bytes 80 00 00 00 in
    // hex give 128.
    const unsigned at = static_cast<unsigned>(header[60]) | static_cast<unsigned>(header[61]) << 8 |
                        static_cast<unsigned>(header[62]) << 16 |
                        static_cast<unsigned>(header[63]) << 24;
    // got is at least 64 here, so got - 6 cannot wrap, and the test keeps at + 5 inside the bytes
    // read. A header that lies beyond the first 4096 bytes gives 0.
    if (at > got - 6 || header[at] != 'P' || header[at + 1] != 'E') return 0;
    return static_cast<unsigned>(header[at + 4]) | static_cast<unsigned>(header[at + 5]) << 8;
}

// Quotes one argument the way the C runtime splits a command line.
std::string quoted(const std::string& argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote, where each is doubled and one more
        // escapes the quote. So a\"b, with one backslash, comes out with three before its quote,
        // while the one in C:\dir stays single.
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

void close_quietly(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    // Null marks the handle as closed, so closing it again does nothing.
    handle = nullptr;
}

// Reads what is there without waiting; false once the other end has closed.
bool drain(HANDLE pipe, const std::function<void(const char*, std::size_t)>& sink,
           std::size_t budget = std::size_t{1} << 20) {
    std::size_t taken = 0;
    while (taken < budget) {
        DWORD available = 0;
        // ReadFile on an empty pipe would wait, so the pipe is asked first and no more than the
        // available bytes are read. The call fails once the write ends are closed and the data is
        // gone. The budget returns control to supervise while a child keeps writing.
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

channel::fault_record* recorded_fault = nullptr;
address_namer recorded_namer = nullptr;
DWORD host_thread = 0; // the thread that makes the host's calls

LONG WINAPI record_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& r = *exception->ExceptionRecord;
    channel::fault_record& f = *recorded_fault;
    // The code is kept as a signed number: 0xC0000005 becomes -1073741819, and describe_crash
    // casts it back.
    f.code = static_cast<int32_t>(r.ExceptionCode);
    f.access = -1;
    f.other_thread = GetCurrentThreadId() != host_thread ? 1 : 0;
    // The address of the instruction is the default; for an access violation the address it tried
    // to reach replaces it.
    f.address = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    f.array = 0;
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
        // The first parameter is 0 for a read, 1 for a write and 8 for an attempt to execute; the
        // second is the address.
        f.access = static_cast<int32_t>(r.ExceptionInformation[0]);
        f.address = static_cast<uint64_t>(r.ExceptionInformation[1]);
        int32_t array = 0;
        int64_t index = 0;
        if (recorded_namer != nullptr &&
            recorded_namer(static_cast<uintptr_t>(f.address), array, index)) {
            f.array = array;
            f.index = index;
        }
    }
    // Stored last with release order, so a reader that acquires kind also sees the fields filled
    // above.
    f.kind.store(static_cast<uint32_t>(channel::fault_kind::signal), std::memory_order_release);
    // A vectored handler runs before the module's own handlers, so the search must go on for them
    // to get their turn. The record can therefore also hold an exception that is handled
    // afterwards.
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), as a C++ runtime calls it when an exception finds no handler, ends the process with
// status 3: the record says it was an abort.
void record_abort(int signal) {
    channel::fault_record& f = *recorded_fault;
    f.code = signal;
    f.access = -1;
    // Clears what record_exception may have left from an earlier exception.
    f.address = 0;
    f.array = 0;
    f.kind.store(static_cast<uint32_t>(channel::fault_kind::abort), std::memory_order_release);
}

// An exception nothing handled ends the process at once with its code: no dialog, no debugger.
LONG WINAPI end_with_exception(EXCEPTION_POINTERS* exception) {
    // supervise reads this status back through GetExitCodeProcess and tells a crash from an
    // ordinary exit by it.
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

// ---- modules ----

library_handle open_library(const std::string& path, std::string& error) {
    // The module's own folder is searched for the DLLs it needs.
    HMODULE library = LoadLibraryExW(wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library != nullptr) return reinterpret_cast<library_handle>(library);
    // Taken at once, because machine_of makes system calls of its own that can change it.
    const DWORD code = GetLastError();
    // The size of a pointer tells which machine this simhost was built for. In a 64-bit simhost, a
    // module with 0x14C in its header gets the 32-bit message, and one with 0xAA64 is reported as
    // another machine, 43620.
    const unsigned own = sizeof(void*) == 8 ? 0x8664 : 0x14C;
    const unsigned machine = code == ERROR_BAD_EXE_FORMAT ? machine_of(path) : 0;
    if (machine != 0 && machine != own) {
        error = "cannot load " + path +
                (machine == 0x14C ? ": a 32-bit module; use the 32-bit simhost"
                 : machine == 0x8664
                     ? ": a 64-bit module; use the 64-bit simhost"
                     : ": a module for another machine (" + std::to_string(machine) + ")");
    } else if (code == ERROR_BAD_EXE_FORMAT) {
        error = "cannot load " + path + ": not a Windows module (error 193)";
    } else if (code == ERROR_MOD_NOT_FOUND) {
        error =
            "cannot load " + path + ": the module, or a DLL it needs, cannot be found (error 126)";
    } else {
        error = "cannot load " + path + ": " + system_message(code) + " (error " +
                std::to_string(code) + ")";
    }
    return nullptr;
}

void* find_symbol(library_handle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(library_handle library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string executable_path() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit returns the full buffer size and a failure returns 0; both end up
    // as an empty string.
    path.resize(length < path.size() ? length : 0);
    return narrow(path);
}

std::string executable_directory() {
    const std::string path = executable_path();
    // Accepts either separator and keeps it, so a file name can be appended. With no separator,
    // npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

const char* module_file_name() {
    return "regen_cutout.dll";
}

std::vector<std::string> command_line(int argc, char** argv) {
    int count = 0;
    // argv has been through the process code page and may have lost characters, so the arguments
    // are split again from the UTF-16 command line. argv serves only when that fails.
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return {argv, argv + argc};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(narrow(arguments[i]));
    // The pointers and the strings share one allocation, so a single call frees them all.
    LocalFree(arguments);
    return out;
}

// ---- files and streams ----

bool read_file(const std::string& path, std::string& content, std::string& error) {
    const bool standard_input = path == "-";
    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (!standard_input) {
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        // CreateFileW would refuse a directory with a mere access error, so it is caught here with
        // a clearer text. A path whose attributes cannot be read goes on, and CreateFileW reports
        // why.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = "is a directory, not a file";
            return false;
        }
        file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = last_error_text();
            return false;
        }
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == FALSE) {
            // When standard input is a pipe, a closed write end shows up as this error; it is the
            // end of the input, not a failure.
            if (GetLastError() != ERROR_BROKEN_PIPE) error = last_error_text();
            break;
        }
        if (got == 0) break;
        content.append(buffer, got);
    }
    if (!standard_input) CloseHandle(file);
    // error is also the success flag, so it has to be empty on entry.
    return error.empty();
}

bool write_file(const std::string& path, std::string_view content, std::string& error) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return false;
    }
    DWORD put = 0;
    const bool ok =
        content.empty() || (WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                                      &put, nullptr) != FALSE &&
                            put == content.size());
    if (!ok) error = last_error_text();
    CloseHandle(file);
    return ok;
}

std::string make_temporary_directory(const std::string& prefix, std::string& error) {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string name = narrow(base);
        name.append(prefix).append(std::to_string(GetCurrentProcessId()));
        // With prefix "run-", process 4120 and a tick count of 90000 the name ends in
        // run-4120-90000. A taken name leads to another attempt with a larger number.
        name.append("-").append(std::to_string(GetTickCount64() + attempt));
        // Creating the directory is also the test for a free name, so two processes cannot both
        // obtain the same one.
        if (CreateDirectoryW(wide(name).c_str(), nullptr) != FALSE) return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = last_error_text();
    return {};
}

bool make_directories(const std::string& path, std::string& error) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        // A drive such as C: is not a directory to create: C:\out\run skips "C:" and makes C:\out,
        // then C:\out\run.
        if (part.size() == 2 && part[1] == ':') continue;
        if (CreateDirectoryW(wide(part).c_str(), nullptr) == FALSE &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            error = last_error_text();
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // ERROR_ALREADY_EXISTS is also what a plain file of that name gives, so the final path is
    // checked.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "not a directory";
        return false;
    }
    return true;
}

namespace {

bool write_all(DWORD which, std::string_view text, DWORD& failure) {
    HANDLE out = GetStdHandle(which);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        // Writes at most 1 MiB at a time, which also keeps the count within a DWORD: 2.5 MiB goes
        // out in three writes.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (WriteFile(out, text.data() + done, chunk, &put, nullptr) == FALSE || put == 0) {
            failure = GetLastError();
            return false;
        }
        done += put;
    }
    return true;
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

bool stdout_is_terminal() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

namespace {

// The mode to put back at exit. A console is shared with the shell that started simhost, so a
// changed mode would outlive the process.
DWORD console_mode_found = 0;
bool console_takes_colour = false;

void restore_console() {
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), console_mode_found);
}

} // namespace

bool stdout_takes_colour() {
    // False until prepare_console has run and the console has accepted escape sequences.
    return console_takes_colour;
}

void prepare_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Fails when the output is a file or a pipe, which leaves colour off and the exit handler
    // unregistered.
    if (GetConsoleMode(out, &console_mode_found) != FALSE) {
        console_takes_colour =
            SetConsoleMode(out, console_mode_found | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
        if (console_takes_colour) std::atexit(restore_console);
    }
    // Children inherit it: a crash reports its exception code instead of opening a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

std::string shell_quoted(const std::string& argument) {
    const bool plain =
        !argument.empty() && argument.find_first_of(" \t\"&|<>^%()!;,=") == std::string::npos;
    return plain ? argument : quoted(argument);
}

// ---- the shared region ----

shared_region::shared_region(shared_region&& other) noexcept
    : data_(other.data_), size_(other.size_), handle_(other.handle_) {
    // The source gives up the view and the handle, so only the new object releases them.
    other.data_ = nullptr;
    other.size_ = 0;
    other.handle_ = -1;
}

shared_region& shared_region::operator=(shared_region&& other) noexcept {
    // The old view goes to other and is released by its destructor.
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(handle_, other.handle_);
    return *this;
}

shared_region::~shared_region() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the region keeps its HANDLE as an integer
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

shared_region shared_region::create(std::size_t size, std::string& error) {
    shared_region region;
    const auto wide_size = static_cast<uint64_t>(size);
    // INVALID_HANDLE_VALUE asks for memory backed by the page file, which starts as zeros. The
    // size goes in as two halves: 5 GiB is 0x140000000, so 1 and 0x40000000. Without security
    // attributes the handle is not inheritable until supervise makes it so.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(wide_size >> 32),
                                        static_cast<DWORD>(wide_size & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) {
        error = "cannot create the channel: " + last_error_text();
        return region;
    }
    void* data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (data == nullptr) {
        error = "cannot map the channel: " + last_error_text();
        CloseHandle(mapping);
        return region;
    }
    region.data_ = data;
    region.size_ = size;
    region.handle_ = reinterpret_cast<intptr_t>(mapping);
    return region;
}

// ---- supervising a child ----

child_end supervise(shared_region& region, const supervised_run& run) {
    child_end end;
    const auto started = std::chrono::steady_clock::now();
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (CreatePipe(&output_read, &output_write, nullptr, 1 << 20) == FALSE) {
        end.error = "cannot create a pipe: " + last_error_text();
        return end;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child's standard input is the null device, so a read there ends at once instead of
    // waiting for the user.
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the region keeps its HANDLE as an integer
    const auto region_handle = reinterpret_cast<HANDLE>(region.native_handle());

    std::string command;
    for (const std::string& argument : run.arguments)
        command += (command.empty() ? "" : " ") + quoted(argument);
    // An inherited handle has the same value in the child, so its number is enough for
    // attach_to_parent.
    command += " --child " + std::to_string(reinterpret_cast<uintptr_t>(region_handle));
    // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
    std::wstring command_line = wide(command);

    std::wstring environment;
    if (!run.environment.empty()) {
        wchar_t* block = GetEnvironmentStringsW();
        // The block is a row of zero-terminated strings closed by an empty one; the last push_back
        // adds that final terminator after the extra variables. With no extra variables the string
        // stays empty and the child gets the parent's environment directly.
        for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1)
            environment.append(at).push_back(L'\0');
        FreeEnvironmentStringsW(block);
        for (const std::string& variable : run.environment)
            environment.append(wide(variable)).push_back(L'\0');
        environment.push_back(L'\0');
    }

    // Everything the child starts stays in its job, and closing the job ends them all.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    PROCESS_INFORMATION process{};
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
        if (!started_ok) {
            // The error text is read before the SetHandleInformation calls below can replace the
            // code.
            end.error = "cannot start " + run.arguments.front() + ": " + last_error_text();
        }
        for (HANDLE h : {output_write, region_handle})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    // With a write end still open in the parent, drain would never report the pipe as closed.
    close_quietly(output_write);
    close_quietly(nothing);
    if (!started_ok) {
        close_quietly(output_read);
        close_quietly(job);
        return end;
    }
    // The child was created suspended, so it joins the job before it runs any code; a process it
    // started earlier would be outside the job.
    if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    end.pid = static_cast<int64_t>(process.dwProcessId);

    const auto deadline = started + std::chrono::milliseconds(run.timeout_ms);
    bool output_open = true;
    for (;;) {
        if (output_open) output_open = drain(output_read, run.on_output);
        if (run.on_tick) run.on_tick();
        // This wait of up to 2 ms also sets the pace of the loop. The exit is checked before the
        // stop request and the deadline, so a child that finished in the same round counts as
        // finished.
        if (WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            // A process that an exception ended has the exception's code for its status.
            const bool exception = code >= 0xC0000000u || code == 0x80000003u ||
                                   code == 0xE06D7363u || code == 0x20474343u;
            end.ended = exception ? child_end::how::signalled : child_end::how::exited;
            end.code = static_cast<int>(code);
            break;
        }
        if (run.should_stop && run.should_stop()) {
            end.ended = child_end::how::stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            end.ended = child_end::how::timed_out;
            break;
        }
    }
    // Whatever the child started goes with it; what it wrote is read to the end.
    if (job != nullptr) TerminateJobObject(job, 1);
    // Covers a child without a job; on a process that has already ended it has no effect.
    TerminateProcess(process.hProcess, 1);
    // Termination is asynchronous, so the last tick and drain wait for the process to be gone, for
    // 5 seconds at most.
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
    // A length of 0 maps the whole section.
    void* data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (data == nullptr) {
        error = "no channel: " + last_error_text();
        return false;
    }
    // The view keeps the section alive without the handle.
    CloseHandle(mapping);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(data, &info, sizeof info);
    link.region = data;
    // The size comes from the block's own field, so the parent has to fill it in before the child
    // attaches. RegionSize is rounded up to whole pages and serves only as an upper limit; a
    // larger size becomes 0 while the call still returns true, so link.size needs a look as well.
    link.size = static_cast<const channel::block*>(data)->size;
    if (link.size > info.RegionSize) link.size = 0;
    return true;
}

void become_reaper() {
    // Job objects end every process a child starts; there is nothing to adopt.
}

std::string describe_crash(int code) {
    const auto value = static_cast<uint32_t>(code);
    const char* name = nullptr;
    switch (value) {
    case 0xC0000005u:
        name = "access violation";
        break;
    case 0xC00000FDu:
        name = "stack overflow";
        break;
    case 0xC0000094u:
        name = "integer division by zero";
        break;
    case 0xC000001Du:
        name = "illegal instruction";
        break;
    case 0xC0000096u:
        name = "privileged instruction";
        break;
    case 0xC0000409u:
        name = "stack buffer overrun or fast fail";
        break;
    case 0xC0000374u:
        name = "heap corruption";
        break;
    case 0x80000003u:
        name = "breakpoint";
        break;
    case 0xE06D7363u:
    case 0x20474343u:
        name = "C++ exception";
        break;
    default:
        break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
    // 0xC0000005 gives "exception 0xC0000005, access violation"; a code without a name ends after
    // the number.
    return std::string("exception ") + hex + (name != nullptr ? std::string(", ") + name : "");
}

// ---- the host arrays and the module's faults ----

guarded_memory allocate_guarded(std::size_t elements, int32_t fill, std::string& error) {
    guarded_memory memory;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t guard = std::size_t{1} << 20;
    const std::size_t bytes = elements * sizeof(int32_t);
    // Rounds up to whole pages. With 4096-byte pages, 5000 elements are 20000 bytes in 20480, so
    // elements starts 480 bytes in and slack_count is 120.
    const std::size_t pages = (bytes + page - 1) / page * page;
    const std::size_t total = guard + pages + guard;
    auto* low = static_cast<std::byte*>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
    if (low == nullptr) {
        error = "cannot reserve the host arrays: " + last_error_text();
        return memory;
    }
    // Only the middle is committed; the 1 MiB on either side stays reserved and traps. With 0
    // elements nothing is committed and elements points at the upper guard.
    if (pages > 0 && VirtualAlloc(low + guard, pages, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        error = "cannot commit the host arrays: " + last_error_text();
        // MEM_RELEASE requires a size of 0 and gives back the whole reservation.
        VirtualFree(low, 0, MEM_RELEASE);
        return memory;
    }
    // The array ends where its pages end, so that the first element past it traps.
    memory.elements = reinterpret_cast<int32_t*>(low + guard + pages - bytes);
    memory.slack = reinterpret_cast<int32_t*>(low + guard);
    memory.slack_count = (pages - bytes) / sizeof(int32_t);
    // An access just below the array can land here without trapping; the known value lets a write
    // be found afterwards.
    for (std::size_t i = 0; i < memory.slack_count; ++i)
        memory.slack[i] = fill;
    memory.low = low;
    memory.high = low + total;
    return memory;
}

void install_fault_recorder(channel::fault_record& fault, address_namer namer) {
    // Set before the handlers are registered, since they use recorded_fault unchecked. The calling
    // thread is kept as the host's, so this belongs on the thread that makes the host's calls.
    recorded_fault = &fault;
    recorded_namer = namer;
    host_thread = GetCurrentThreadId();
    AddVectoredExceptionHandler(1, record_exception);
    SetUnhandledExceptionFilter(end_with_exception);
    std::signal(SIGABRT, record_abort);
}

int64_t heap_in_use() {
    // The bytes in use in every heap of the process, the C runtime's among them, as the heaps
    // themselves count them.
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    // More than 256 heaps do not fit the array, so the answer is -1 for unknown rather than a
    // partial sum.
    if (count == 0 || count > 256) return -1;
    int64_t in_use = 0;
    for (DWORD i = 0; i < count; ++i) {
        // The lock keeps other threads from changing the heap during the walk; a heap that cannot
        // be locked is left out of the sum.
        if (HeapLock(heaps[i]) == FALSE) continue;
        // A zeroed entry makes HeapWalk start at the first block; each call then moves the same
        // entry on.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry) != FALSE) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) in_use += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return in_use;
}

int64_t process_id() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

int64_t steady_nanoseconds() {
    // The clock's zero point is unspecified, so only differences between two readings mean
    // something.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace simhost::platform
