#include "tools/simhost/os/process_tree.hpp"

#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/linux/trees.hpp"
#include "tools/simhost/os/stop_request.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace simhost::os {

namespace tree {

namespace {

std::atomic<int> holding_level{-1};
std::mutex starting;
// The first process of each live run, and whether it leads a namespace.
std::set<std::pair<pid_t, bool>> live_runs;
bool interrupted = false;
bool reaping = false;

// The numbers in a /proc file of pids separated by spaces.
std::vector<pid_t> pids_in(const char* path) {
    std::vector<pid_t> out;
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return out;
    long pid = 0;
    while (std::fscanf(file, "%ld", &pid) == 1)
        out.push_back(static_cast<pid_t>(pid));
    std::fclose(file);
    return out;
}

// The state letter of /proc/<pid>/stat: R, S, D, T, t, Z, X...; 0 when it is gone.
char state_of(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* stat = std::fopen(path, "re");
    if (stat == nullptr) return 0;
    char text[512] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[got] = '\0';
    // "pid (name) state ...": the name may hold anything but ends at the last ')'.
    const char* close_paren = std::strrchr(text, ')');
    return close_paren != nullptr && close_paren[1] == ' ' ? close_paren[2] : '\0';
}

// Every process in the trees below `roots`, the roots too, each once, parents first.
std::vector<pid_t> trees_below(const std::vector<pid_t>& roots) {
    std::vector<pid_t> all;
    std::vector<pid_t> next = roots;
    while (!next.empty() && all.size() < 100000) {
        const pid_t pid = next.back();
        next.pop_back();
        if (std::find(all.begin(), all.end(), pid) != all.end()) continue;
        all.push_back(pid);
        for (const pid_t child : children_of(pid))
            next.push_back(child);
    }
    return all;
}

} // namespace

holding next_holding() {
    int level = holding_level.load();
    if (level < 0) {
        const char* off = std::getenv("SIMHOST_NO_PID_NAMESPACE");
        level = off != nullptr && *off != '\0' ? static_cast<int>(holding::group_and_reaping)
                                               : static_cast<int>(holding::pid_namespace);
        int unset = -1;
        holding_level.compare_exchange_strong(unset, level);
        level = holding_level.load();
    }
    return static_cast<holding>(level);
}

void cannot_hold(holding how) {
    int level = static_cast<int>(how);
    if (how != holding::group_and_reaping) holding_level.compare_exchange_strong(level, level + 1);
}

std::mutex& start_lock() {
    return starting;
}

bool interrupting() {
    return interrupted;
}

bool enter_run(pid_t first, bool namespaced) {
    if (interrupted) return false;
    live_runs.insert({first, namespaced});
    return true;
}

void leave_run(pid_t first) {
    const std::lock_guard<std::mutex> lock(starting);
    leave_run_locked(first);
}

void leave_run_locked(pid_t first) {
    for (const bool namespaced : {false, true})
        live_runs.erase({first, namespaced});
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = opendir(path);
    if (tasks == nullptr) return out;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        char children[320];
        std::snprintf(children, sizeof children, "/proc/%d/task/%s/children", static_cast<int>(pid),
                      task->d_name);
        for (const pid_t child : pids_in(children))
            out.push_back(child);
    }
    closedir(tasks);
    return out;
}

bool running(pid_t pid) {
    const char state = state_of(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool end_trees(const std::vector<pid_t>& roots) {
    // Stopped, a process starts no other and leaves no orphan: stop what is there until nothing
    // new appears, then kill it all.
    std::vector<pid_t> held;
    for (int round = 0; round < 50; ++round) {
        const std::vector<pid_t> now = trees_below(roots);
        bool more = false;
        for (const pid_t pid : now) {
            if (std::find(held.begin(), held.end(), pid) != held.end()) continue;
            kill(pid, SIGSTOP);
            held.push_back(pid);
            more = true;
        }
        if (!more) break;
    }
    for (const pid_t pid : held)
        kill(pid, SIGKILL);
    return std::none_of(held.begin(), held.end(), [](pid_t pid) { return running(pid); });
}

namespace {

// The children of simhost that are no run's first process: orphans it adopted. Call with the
// start lock held.
std::vector<pid_t> adopted() {
    std::vector<pid_t> orphans;
    for (const pid_t pid : children_of(getpid())) {
        const bool live = std::any_of(live_runs.begin(), live_runs.end(),
                                      [pid](const auto& run) { return run.first == pid; });
        if (!live) orphans.push_back(pid);
    }
    return orphans;
}

void end_adopted(const std::vector<pid_t>& orphans) {
    end_trees(orphans);
    for (const pid_t pid : orphans) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
}

} // namespace

void end_orphans() {
    if (!reaping) return;
    for (int round = 0; round < 20; ++round) {
        std::vector<pid_t> orphans;
        {
            const std::lock_guard<std::mutex> lock(starting);
            orphans = adopted();
        }
        if (orphans.empty()) return;
        end_adopted(orphans);
    }
}

namespace {

// Waits for Ctrl-C, SIGTERM or SIGHUP, blocked in every other thread, and ends every run. The
// start lock is kept to the end: no run starts after those ended here, and one that was being
// started when the signal came is registered, and ended, before.
void end_runs_when_interrupted(sigset_t signals) {
    int signal = 0;
    for (;;) {
        if (sigwait(&signals, &signal) != 0) continue;
        // A command that stops on an interrupt (fuzz) ends its work itself at the first; the
        // next, or a hangup, ends everything here.
        if (signal == SIGHUP || !stopping_on_interrupt() || stop_requested()) break;
        request_stop(signal);
    }
    starting.lock();
    interrupted = true;
    const std::vector<std::pair<pid_t, bool>> runs(live_runs.begin(), live_runs.end());
    for (const auto& [first, namespaced] : runs) {
        // The init of a namespace takes every process in it along; a group, its members.
        if (!namespaced) kill(-first, SIGKILL);
        kill(first, SIGKILL);
    }
    for (int round = 0; round < 20 && reaping; ++round) {
        const std::vector<pid_t> orphans = adopted();
        if (orphans.empty()) break;
        end_adopted(orphans);
    }
    for (const auto& run : runs) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(run.first), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {}
    }
    // An output not yet whole is not left beside the old file.
    remove_unfinished_outputs();
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    char text[128];
    const int length = std::snprintf(text, sizeof text, "simhost: ended by %s; %zu run%s ended\n",
                                     name, runs.size(), runs.size() == 1 ? "" : "s");
    if (length > 0) {
        const ssize_t put = write(STDERR_FILENO, text, static_cast<std::size_t>(length));
        (void)put; // nothing to do when standard error is gone
    }
    _exit(128 + signal);
}

} // namespace

} // namespace tree

void hold_process_trees() {
    tree::reaping = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    // Other processes of the user, a module's among them, cannot open simhost's memory or its
    // descriptors through /proc.
    prctl(PR_SET_DUMPABLE, 0);
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(tree::end_runs_when_interrupted, signals).detach();
}

namespace {

void report(int fd, tree::reaper_report::what what, int code) {
    const tree::reaper_report r{static_cast<int32_t>(what), code};
    while (write(fd, &r, sizeof r) < 0 && errno == EINTR) {}
}

// Whether the command is simhost's child, under no tool: this very program with --child.
bool self_child(const std::vector<std::string>& command) {
    if (command.size() < 2 || command[1] != "--child") return false;
    struct stat self {};
    struct stat named {};
    return stat("/proc/self/exe", &self) == 0 && stat(command[0].c_str(), &named) == 0 &&
           self.st_dev == named.st_dev && self.st_ino == named.st_ino;
}

// The child as simhost would exec it, in a fork of the reaper: a fresh simhost, exec'd for this
// run with nothing of the parent's in it, so that the fork is what an exec of the same program
// would give, less a second load of simhost and its libraries. Only what an exec would have
// changed is made so: the reaper's report descriptor closed, the process dumpable again.
pid_t fork_child(const std::vector<std::string>& command, child_entry start_child) {
    const pid_t pid = fork();
    if (pid < 0) {
        report(tree::reaper_status_fd, tree::reaper_report::spawn_failed, errno);
        _exit(0);
    }
    if (pid > 0) return pid;
    close(tree::reaper_status_fd);
    prctl(PR_SET_DUMPABLE, 1);
    setpgid(0, 0);
    start_child({command.begin() + 2, command.end()});
    _exit(127); // the child's entry never returns
}

// Any other command, by its program; -1 with the reason reported when it cannot start.
pid_t spawn(std::vector<std::string>& strings) {
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        report(tree::reaper_status_fd, tree::reaper_report::spawn_failed, spawned);
        _exit(0);
    }
    return child;
}

} // namespace

// The reaper is the init of the run's namespace: signals from inside it do not reach it, and
// when it ends, every process in the namespace ends. It starts the child in a group of its own,
// reaps every orphan, and reports the child's end and its stops to simhost.
void run_reaper(const std::vector<std::string>& arguments, child_entry start_child) {
    prctl(PR_SET_DUMPABLE, 0);
    if (arguments.size() < 2) _exit(2);
    fcntl(tree::reaper_status_fd, F_SETFD, FD_CLOEXEC);
    // Pids used up, so that the child's is the one asked for.
    for (int burnt = std::atoi(arguments[0].c_str()); burnt > 0 && burnt < 64; --burnt) {
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }
    std::vector<std::string> strings(arguments.begin() + 1, arguments.end());
    const pid_t child = self_child(strings) ? fork_child(strings, start_child) : spawn(strings);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED) != 0) {
            if (errno == EINTR) continue;
            _exit(0);
        }
        if (info.si_pid != child) continue;
        switch (info.si_code) {
        case CLD_EXITED:
            report(tree::reaper_status_fd, tree::reaper_report::exited, info.si_status);
            _exit(0);
        case CLD_KILLED:
        case CLD_DUMPED:
            report(tree::reaper_status_fd, tree::reaper_report::signalled, info.si_status);
            _exit(0);
        case CLD_STOPPED:
        case CLD_TRAPPED:
            report(tree::reaper_status_fd, tree::reaper_report::stopped, info.si_status);
            break;
        default:
            break;
        }
    }
}

} // namespace simhost::os
