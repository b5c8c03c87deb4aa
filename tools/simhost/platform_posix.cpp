/*
 * Implements the simhost::platform layer on Linux: module loading, files and streams, a memory
 * channel shared with a child, supervision of that child, guarded arrays and fault recording. The
 * parent creates a shared_region and passes it to supervise, which starts the child with the
 * channel on a fixed descriptor and watches it until it ends, is stopped or runs out of time. In
 * the child, attach_to_parent maps the same memory, and install_fault_recorder sets the globals
 * that the signal handler writes through. Supervision and orphan cleanup share the set of
 * supervised pids under one mutex.
 */
#include "tools/simhost/platform.hpp"

#include "tools/simhost/channel.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ATS_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Clang reports the sanitizer through __has_feature, GCC through this macro. Defining the value
// twice as 1 is legal because the definitions match, and the 0 further down lets a plain #if work.
#define ATS_ADDRESS_SANITIZER 1
#endif
#if ATS_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#else
#define ATS_ADDRESS_SANITIZER 0
#endif

extern char** environ;

namespace simhost::platform {

namespace {

std::string system_error(int code) {
    return std::strerror(code);
}

// The descriptor a child finds its channel on.
constexpr int child_region_fd = 3;

// Descriptors above it, so that placing one at 3 in the child never meets itself.
int moved_up(int fd) {
    // Picks the lowest free descriptor from 10 up. The old one is closed, so the caller owns just
    // the returned one; a failed duplication gives -1.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

void close_quietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what is there without waiting; false once the other end has closed.
bool drain(int fd, const std::function<void(const char*, std::size_t)>& sink,
           std::size_t budget = std::size_t{1} << 20) {
    char buffer[16384];
    std::size_t taken = 0;
    // A read of 0 bytes is end of file and gives false; EAGAIN means empty for now and gives true,
    // which needs a non-blocking descriptor. Once the budget is used up the loop returns true with
    // data perhaps still waiting, so a child that writes without pause cannot keep supervise from
    // its watchdog.
    while (taken < budget) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (sink) sink(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// The pids of children simhost is supervising right now; every other child it has is an orphan
// it adopted as their reaper.
std::mutex children_mutex;
std::set<pid_t> supervised_children;
// Set by become_reaper; while false, end_orphans does nothing.
bool reaping = false;

// Ends every adopted orphan, and the orphans that ending them makes, until none is left.
void end_orphans() {
    if (!reaping) return;
    const pid_t self = getpid();
    // Killing a process hands its children to simhost, so each round scans again. If A started B
    // and B started C, A ends in round one, B in round two, C in round three, and round four finds
    // none. The cap bounds the work when processes keep multiplying.
    for (int round = 0; round < 200; ++round) {
        std::vector<pid_t> orphans;
        {
            // supervise spawns and registers a child under this same lock. Without it the scan
            // could meet a new child before its pid is in the set and kill it as an orphan.
            const std::lock_guard<std::mutex> lock(children_mutex);
            DIR* proc = opendir("/proc");
            if (proc == nullptr) return;
            while (const dirent* item = readdir(proc)) {
                char* end = nullptr;
                const long pid = std::strtol(item->d_name, &end, 10);
                if (end == item->d_name || *end != '\0' || pid <= 0) continue;
                char path[64];
                std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
                FILE* stat = std::fopen(path, "re");
                // The process may have gone since the directory was read, so a missing file is no
                // error.
                if (stat == nullptr) continue;
                char text[1024] = {};
                const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
                std::fclose(stat);
                text[got] = '\0';
                // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
                const char* close_paren = std::strrchr(text, ')');
                if (close_paren == nullptr) continue;
                char state = 0;
                long parent = 0;
                // For "42 (a) b) S 7 1" the last ')' is the one before S, so state is S and parent
                // is 7; the first ')' would give the wrong fields.
                if (std::sscanf(close_paren + 1, " %c %ld", &state, &parent) != 2) continue;
                if (parent != self) continue;
                if (supervised_children.count(static_cast<pid_t>(pid)) != 0) continue;
                orphans.push_back(static_cast<pid_t>(pid));
            }
            closedir(proc);
        }
        if (orphans.empty()) return;
        for (const pid_t pid : orphans) {
            kill(pid, SIGKILL);
            int status = 0;
            // Waiting also collects the zombie, which would otherwise still be listed as a child
            // in the next round.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
}

// The signal handler's view of the channel, set once before the module is loaded.
channel::fault_record* recorded_fault = nullptr;
address_namer recorded_namer = nullptr;
long host_thread = 0; // the thread that makes the host's calls

void record_fault(int signal, siginfo_t* info, void* context) {
    channel::fault_record& f = *recorded_fault;
    f.code = signal;
    // -1 stands for an unknown kind of access; the page-fault code below turns it into 1 for a
    // write or 0 for a read.
    f.access = -1;
    f.other_thread = syscall(SYS_gettid) != host_thread ? 1 : 0;
    // The kernel's own faults have a positive si_code, while kill and raise give zero or less.
    // Only a real fault fills si_addr, so the address is left alone otherwise.
    const bool from_hardware = info != nullptr && info->si_code > 0 &&
                               (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE ||
                                signal == SIGILL || signal == SIGTRAP);
    if (from_hardware) {
        f.address = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__) || defined(__i386__)
        if (context != nullptr && (signal == SIGSEGV || signal == SIGBUS)) {
            // The page-fault error code: bit 1 set for a write.
            const auto* uc = static_cast<const ucontext_t*>(context);
            f.access = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
        }
#else
        (void)context;
#endif
        int32_t array = 0;
        int64_t index = 0;
        if (recorded_namer != nullptr && recorded_namer(f.address, array, index)) {
            f.array = array;
            f.index = index;
        }
    }
    // Stored last and with release order, so a reader that acquires kind and finds it set also
    // sees the other fields complete.
    f.kind.store(static_cast<uint32_t>(channel::fault_kind::signal), std::memory_order_release);
    // SA_RESETHAND has restored the default action: a fault repeats when the handler returns and
    // ends the process with its signal; a signal that was sent is sent again.
    if (!from_hardware) raise(signal);
}

// Lets the handler run even when the fault is the thread's own stack overflowing. sigaltstack
// works per thread, so this serves the thread that calls install_fault_recorder.
std::byte alternate_stack[1 << 16];

} // namespace

// ---- modules ----

library_handle open_library(const std::string& path, std::string& error) {
    // A bare name would be searched for on the library path; a plug-in is always a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves all functions at load, so a missing one fails here with a message rather
    // than in the middle of a later call.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
    }
    return library;
}

void* find_symbol(library_handle library, const char* name) {
    return dlsym(library, name);
}

void close_library(library_handle library) {
    dlclose(library);
}

std::string executable_path() {
    std::string path(4096, '\0');
    // readlink writes no terminator, so its result sets the length; a failure gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

std::string executable_directory() {
    const std::string path = executable_path();
    // Keeps the trailing slash: "/opt/sim/simhost" gives "/opt/sim/". Without a slash, npos + 1
    // wraps to 0 and the result is empty.
    return path.substr(0, path.rfind('/') + 1);
}

const char* module_file_name() {
    return "regen_cutout.so";
}

std::vector<std::string> command_line(int argc, char** argv) {
    return {argv, argv + argc};
}

// ---- files and streams ----

bool read_file(const std::string& path, std::string& content, std::string& error) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = system_error(errno);
        return false;
    }
    struct stat info {};
    // Linux lets a directory be opened for reading and fails only at read, so the case is caught
    // here with a clearer text.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "is a directory, not a file";
        if (!standard_input) close(fd);
        return false;
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = system_error(errno);
        break;
    }
    if (!standard_input) close(fd);
    // error doubles as the success flag, so it has to be empty on entry. After a failed read,
    // content keeps what came before it.
    return error.empty();
}

bool write_file(const std::string& path, std::string_view content, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = system_error(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = system_error(errno);
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) {
        error = system_error(errno);
        return false;
    }
    return true;
}

std::string make_temporary_directory(const std::string& prefix, std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so pattern then holds the path of the new directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = system_error(errno);
        return {};
    }
    return pattern;
}

bool make_directories(const std::string& path, std::string& error) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        // Stops at each slash and at the end: "a/b/c" makes "a", "a/b" and "a/b/c". Starting at 1
        // skips the empty part before a leading slash, and EEXIST lets levels that are already
        // there pass.
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = system_error(errno);
            return false;
        }
    }
    struct stat info {};
    // EEXIST is also what a plain file of that name gives, so the final path is checked. An empty
    // path skips the loop and fails here.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "not a directory";
        return false;
    }
    return true;
}

namespace {

bool write_all(int fd, std::string_view text, int& failure) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes 0 bytes sets no errno, so EIO stands in for a stale code.
            failure = put < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

bool write_out(std::string_view text, std::string& error) {
    int failure = 0;
    if (write_all(STDOUT_FILENO, text, failure)) return true;
    error = system_error(failure);
    return false;
}

bool write_err(std::string_view text) {
    int failure = 0;
    return write_all(STDERR_FILENO, text, failure);
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool stdout_takes_colour() {
    return stdout_is_terminal();
}

void prepare_console() {
    // Writing to a closed pipe then fails with EPIPE, which write_all can report, instead of
    // ending the process. An ignored signal stays ignored across exec, so supervise resets this
    // one for its child.
    signal(SIGPIPE, SIG_IGN);
}

std::string shell_quoted(const std::string& argument) {
    const bool plain =
        !argument.empty() &&
        argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) return argument;
    std::string out = "'";
    for (const char c : argument) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// ---- the shared region ----

shared_region::shared_region(shared_region&& other) noexcept
    : data_(other.data_), size_(other.size_), handle_(other.handle_) {
    // The source keeps no mapping and no descriptor, so its destructor releases nothing.
    other.data_ = nullptr;
    other.size_ = 0;
    other.handle_ = -1;
}

shared_region& shared_region::operator=(shared_region&& other) noexcept {
    // The old mapping passes to other, whose destructor releases it.
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(handle_, other.handle_);
    return *this;
}

shared_region::~shared_region() {
    if (data_ != nullptr) munmap(data_, size_);
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

shared_region shared_region::create(std::size_t size, std::string& error) {
    shared_region region;
    const int fd = memfd_create("simhost-channel", MFD_CLOEXEC);
    if (fd < 0) {
        error = "cannot create the channel: " + system_error(errno);
        return region;
    }
    // A new memfd has size 0, and growing it fills it with zeros, so the channel starts out
    // zeroed.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = "cannot size the channel: " + system_error(errno);
        close(fd);
        return region;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        error = "cannot map the channel: " + system_error(errno);
        close(fd);
        return region;
    }
    region.data_ = data;
    region.size_ = size;
    region.handle_ = moved_up(fd);
    return region;
}

// ---- supervising a child ----

child_end supervise(shared_region& region, const supervised_run& run) {
    child_end end;
    const auto started = std::chrono::steady_clock::now();
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0) {
        end.error = "cannot create a pipe: " + system_error(errno);
        return end;
    }
    for (int* fd : {&output[0], &output[1]})
        *fd = moved_up(*fd);
    // Only the parent's end is non-blocking, as drain needs; the child writes to an ordinary pipe
    // and waits while it is full.
    fcntl(output[0], F_SETFL, O_NONBLOCK);

    std::vector<std::string> arguments = run.arguments;
    arguments.insert(arguments.end(), {"--child", std::to_string(child_region_fd)});
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // argv, and envp below, point into the strings of these vectors, so neither vector may change
    // until posix_spawn has returned.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    variables.insert(variables.end(), run.environment.begin(), run.environment.end());
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lack close-on-exec and survive into the new program, while the
    // originals close there.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, static_cast<int>(region.native_handle()),
                                     child_region_fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: a module that signals its group reaches only the child.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    int spawned = 0;
    {
        const std::lock_guard<std::mutex> lock(children_mutex);
        // argv[0] is taken as a path, without a search of PATH. The error number is the return
        // value, not errno.
        spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
        if (spawned == 0) supervised_children.insert(child);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent held its own write end, drain could never see end of file.
    close_quietly(output[1]);
    if (spawned != 0) {
        end.error = "cannot start " + run.arguments.front() + ": " + system_error(spawned);
        close_quietly(output[0]);
        return end;
    }

    end.pid = child;
    const auto deadline = started + std::chrono::milliseconds(run.timeout_ms);
    bool output_open = true;
    for (;;) {
        // Short waits: the child's end, its results and the watchdog are looked at between them.
        if (output_open) {
            pollfd watch{output[0], POLLIN, 0};
            poll(&watch, 1, 2);
        } else {
            // poll returns at once on a closed pipe, so after end of file a plain sleep keeps the
            // 2 ms pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (output_open) output_open = drain(output[0], run.on_output);
        if (run.on_tick) run.on_tick();
        // Seen, not yet reaped: the group keeps its id until it has been ended below.
        siginfo_t info{};
        // The child's end is checked before the stop request and the deadline, so a child that
        // finished in the same round counts as finished. With WNOHANG and nothing to report,
        // si_pid stays 0.
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            const bool exited = info.si_code == CLD_EXITED;
            end.ended = exited ? child_end::how::exited : child_end::how::signalled;
            end.code = info.si_status;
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
    // Whatever the child left behind in its group goes with it, and its results with them.
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    {
        const std::lock_guard<std::mutex> lock(children_mutex);
        supervised_children.erase(child);
    }
    if (run.on_tick) run.on_tick();
    // A process that left the group may still hold the write end; this takes what is there and
    // does not wait for it.
    if (output_open) drain(output[0], run.on_output);
    close_quietly(output[0]);
    end_orphans();
    end.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
    return end;
}

bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error) {
    if (link_arguments.size() != 1) {
        error = "expected the channel's descriptor";
        return false;
    }
    const int fd = std::atoi(link_arguments[0].c_str());
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        error = "no channel on descriptor " + link_arguments[0];
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives its descriptor.
    close(fd);
    if (data == MAP_FAILED) {
        error = "cannot map the channel: " + system_error(errno);
        return false;
    }
    link.region = data;
    link.size = size;
    return true;
}

void become_reaper() {
    // As subreaper, simhost becomes the parent of descendants whose own parent has died. From then
    // on end_orphans kills each child that is not in supervised_children, so a child started by
    // other means than supervise would be ended too.
    reaping = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

std::string describe_crash(int code) {
    // 11 gives "SIGSEGV"; a number without an abbreviation, such as 40, gives "signal 40".
    const char* abbreviation = sigabbrev_np(code);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(code);
}

// ---- the host arrays and the module's faults ----

guarded_memory allocate_guarded(std::size_t elements, int32_t fill, std::string& error) {
    guarded_memory memory;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t guard = std::size_t{1} << 20;
    const std::size_t bytes = elements * sizeof(int32_t);
    // Rounds up to whole pages. With 4096-byte pages, 1000 elements are 4000 bytes in one page, so
    // elements starts 96 bytes in and slack_count is 24; 1024 elements fill the page and leave no
    // slack.
    const std::size_t pages = (bytes + page - 1) / page * page;
    const std::size_t total = guard + pages + guard;
    void* mapping = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        error = "cannot map the host arrays: " + system_error(errno);
        return memory;
    }
    auto* low = static_cast<std::byte*>(mapping);
    // Only the middle is opened, so 1 MiB on either side traps. With 0 elements nothing is opened
    // and elements points at the upper guard.
    if (pages > 0 && mprotect(low + guard, pages, PROT_READ | PROT_WRITE) != 0) {
        error = "cannot map the host arrays: " + system_error(errno);
        munmap(mapping, total);
        return memory;
    }
    // The array ends where its pages end, so that the first element past it traps.
    memory.elements = reinterpret_cast<int32_t*>(low + guard + pages - bytes);
    memory.slack = reinterpret_cast<int32_t*>(low + guard);
    memory.slack_count = (pages - bytes) / sizeof(int32_t);
    // An access just below the array can land in the slack without trapping; the known fill lets a
    // write there be found afterwards.
    for (std::size_t i = 0; i < memory.slack_count; ++i)
        memory.slack[i] = fill;
    memory.low = low;
    memory.high = low + total;
    return memory;
}

void install_fault_recorder(channel::fault_record& fault, address_namer namer) {
    // The pointers are set before the handlers are installed, because record_fault uses
    // recorded_fault unchecked. Call this on the thread that makes the host's calls, as its id is
    // kept for comparison.
    recorded_fault = &fault;
    recorded_namer = namer;
    host_thread = syscall(SYS_gettid);
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = record_fault;
    // SA_NODEFER leaves the signal unblocked inside the handler, so the raise in record_fault
    // takes effect at once.
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        sigaction(signal, &action, nullptr);
}

int64_t heap_in_use() {
#if ATS_ADDRESS_SANITIZER
    // The sanitizer's allocator serves every allocation; glibc's arenas stay empty.
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // glibc maps large blocks outside its arenas and counts them in hblkhd, so both numbers are
    // needed.
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

int64_t process_id() {
    return getpid();
}

int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace simhost::platform
