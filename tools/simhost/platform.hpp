// The operating-system calls simhost needs, behind one small interface: loading a module, reading
// files by any path, the memory a child shares with simhost, starting and supervising a child,
// guarded host arrays and recording how a module faulted. Strings are UTF-8 everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace simhost::channel {
struct fault_record;
}

namespace simhost::platform {

// ---- modules ----

// A loaded module; null when loading failed.
using library_handle = void*;

// Loads the module at `path`. On failure returns null and describes the reason, one a user can
// act on, in `error`.
library_handle open_library(const std::string& path, std::string& error);

// The address of an export by its plain name, or null.
void* find_symbol(library_handle library, const char* name);

void close_library(library_handle library);

// The path of the running executable, and the directory holding it (with a trailing separator).
std::string executable_path();
std::string executable_directory();

// The file name of the plug-in module on this platform.
const char* module_file_name();

// The command line as UTF-8 strings, the program first.
std::vector<std::string> command_line(int argc, char** argv);

// ---- files and streams ----

// Reads a whole file; "-" is standard input. A directory or an unreadable file gives false and
// the system's reason in `error`.
bool read_file(const std::string& path, std::string& content, std::string& error);

// Writes a whole file, replacing it.
bool write_file(const std::string& path, std::string_view content, std::string& error);

// Creates a new directory under the system's temporary directory and returns its path.
std::string make_temporary_directory(const std::string& prefix, std::string& error);

// Creates a directory and its parents; true when it exists afterwards.
bool make_directories(const std::string& path, std::string& error);

// Writes to standard output or standard error at once (no buffering left behind). False on an
// error (a full disk, a closed pipe), with the system's reason in `error`.
bool write_out(std::string_view text, std::string& error);
bool write_err(std::string_view text);

// True when standard output is a terminal.
bool stdout_is_terminal();

// True when standard output is a terminal that shows colour codes as colour: on Windows, a
// console whose terminal mode prepare_console could turn on.
bool stdout_takes_colour();

// Makes standard output and error speak UTF-8, and keeps a closed pipe from ending the process
// (a write then fails and is reported instead). On Windows it also turns on the console's
// terminal mode, for colour, and puts the console back as it was when simhost ends.
void prepare_console();

// An argument quoted for the shell simhost's users type commands into on this platform.
std::string shell_quoted(const std::string& argument);

// ---- the memory shared with a child ----

class shared_region {
public:
    shared_region() = default;
    shared_region(shared_region&& other) noexcept;
    shared_region& operator=(shared_region&& other) noexcept;
    shared_region(const shared_region&) = delete;
    shared_region& operator=(const shared_region&) = delete;
    ~shared_region();

    // The parent's side: a new zero-filled region.
    static shared_region create(std::size_t size, std::string& error);

    void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    intptr_t native_handle() const noexcept { return handle_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    intptr_t handle_ = -1; // a file descriptor or a HANDLE
};

// ---- supervising a child ----

struct supervised_run {
    std::vector<std::string> arguments; // the program (this executable) and its arguments
    int timeout_ms = 20000;             // wall-clock limit, whatever the child does
    std::function<void(const char*, std::size_t)> on_output; // what the child wrote
    // Called every few milliseconds while the child runs, and once after it has ended.
    std::function<void()> on_tick;
    // Asked every few milliseconds while the child runs; true ends it at once.
    std::function<bool()> should_stop;
    // Variables added to the child's environment, "NAME=value".
    std::vector<std::string> environment;
};

struct child_end {
    enum class how { exited, signalled, timed_out, stopped, not_started };
    how ended = how::not_started;
    int code = 0;      // the exit status, the signal, or the Windows exception code
    std::string error; // not_started: why
    int64_t elapsed_ms = 0;
    int64_t pid = 0; // the child's process id
};

// Runs the child with `region` handed to it, in a process group (a job object
// on Windows) of its own, and waits at most the time limit. When it returns, every process the
// child started, and their descendants, has been ended.
child_end supervise(shared_region& region, const supervised_run& run);

// How the parent passes the region: the arguments `supervise` appends, which the child gives back
// to attach_to_parent.
struct parent_link {
    void* region = nullptr;
    std::size_t size = 0;
};
bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error);

// Makes this process the reaper of every orphan among its descendants (Linux), so that none
// escapes by leaving its process group. Called once by simhost before it starts children.
void become_reaper();

// A description of a signal or an exception code: "SIGSEGV", "exception 0xC0000005 (access
// violation)".
std::string describe_crash(int code);

// ---- the host arrays and the module's faults, in the child ----

// An array of `elements` int32 cells between two regions that trap on any access, with the cells
// between the lower region and the array start (when the array does not fill whole pages) set to
// `fill`. Returns the first element, or null.
struct guarded_memory {
    int32_t* elements = nullptr;
    int32_t* slack = nullptr; // the cells before elements[0] on its pages
    std::size_t slack_count = 0;
    std::byte* low = nullptr; // the whole mapping, guards included
    std::byte* high = nullptr;
};
guarded_memory allocate_guarded(std::size_t elements, int32_t fill, std::string& error);

// What the fault recorder asks to name an address: the array and element index it stands for.
using address_namer = bool (*)(uintptr_t address, int32_t& array, int64_t& index);

// Records into `fault` how the process is about to die (a signal, a Windows exception) and lets
// it die as it would have: the exit status stays the crash's.
void install_fault_recorder(channel::fault_record& fault, address_namer namer);

// Heap in use by the process, in bytes, or -1 when it cannot be read.
int64_t heap_in_use();

// This process's id.
int64_t process_id();

// Nanoseconds of a steady clock shared by every process on the machine.
int64_t steady_nanoseconds();

// A number no earlier run is likely to have had, never 0: for seeds and nonces.
inline uint64_t fresh_number() {
    std::random_device device;
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^
            static_cast<uint64_t>(steady_nanoseconds())) |
           1u;
}

} // namespace simhost::platform
