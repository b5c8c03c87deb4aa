#include "tools/simhost/os/child_process.hpp"

#include "tools/simhost/os/descriptors_posix.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace simhost::os {

namespace {

// The descriptor a child finds its channel on.
constexpr int child_region_fd = 3;

// Reads what is there without waiting; false once the other end has closed.
bool drain(int fd, const std::function<void(const char*, std::size_t)>& sink,
           std::size_t budget = std::size_t{1} << 20) {
    char buffer[16384];
    std::size_t taken = 0;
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
bool reaping = false;

// Ends every adopted orphan, and the orphans that ending them makes, until none is left.
void end_orphans() {
    if (!reaping) return;
    const pid_t self = getpid();
    for (int round = 0; round < 200; ++round) {
        std::vector<pid_t> orphans;
        {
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
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
}

} // namespace

namespace {

// The strings of an argv or envp, with the null pointer that ends it.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts the child in a process group of its own, its output into `output_write`, the region
// on child_region_fd; the child's pid, or -1 with the reason in `error`.
pid_t spawn_child(const shared_region& region, const supervised_run& run, int output_write,
                  std::string& error) {
    std::vector<std::string> arguments = run.arguments;
    arguments.insert(arguments.end(), {"--child", std::to_string(child_region_fd)});
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    variables.insert(variables.end(), run.environment.begin(), run.environment.end());
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_write, STDERR_FILENO);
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
        spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
        if (spawned == 0) supervised_children.insert(child);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) return child;
    error = "cannot start " + run.arguments.front() + ": " + system_error(spawned);
    return -1;
}

// Watches the child until it ends, the parent's limits stop it, or the time runs out; reads its
// output and hands on its results meanwhile. The child is seen ended, not yet reaped: its group
// keeps its id until it has been ended.
void watch(pid_t child, int output, bool& output_open, const supervised_run& run, child_end& end) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeout_ms);
    for (;;) {
        // Short waits: the child's end, its results and the watchdog are looked at between them.
        if (output_open) {
            pollfd ready{output, POLLIN, 0};
            poll(&ready, 1, 2);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (output_open) output_open = drain(output, run.on_output);
        if (run.on_tick) run.on_tick();
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            const bool exited = info.si_code == CLD_EXITED;
            end.ended = exited ? child_end::how::exited : child_end::how::signalled;
            end.code = info.si_status;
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

// Ends the child's group, reaps the child, and ends every orphan it left.
void end_child(pid_t child) {
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    {
        const std::lock_guard<std::mutex> lock(children_mutex);
        supervised_children.erase(child);
    }
}

} // namespace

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
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    const pid_t child = spawn_child(region, run, output[1], end.error);
    close_quietly(output[1]);
    if (child < 0) {
        close_quietly(output[0]);
        return end;
    }
    end.pid = child;
    bool output_open = true;
    watch(child, output[0], output_open, run, end);
    // Whatever the child left behind in its group goes with it, and its results with them.
    end_child(child);
    if (run.on_tick) run.on_tick();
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
    reaping = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

int64_t process_id() {
    return getpid();
}

} // namespace simhost::os
