#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/linux/file_mappings.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"
#include "tools/simhost/os/linux/ignored_signals.hpp"
#include "tools/simhost/os/linux/start_server.hpp"
#include "tools/simhost/os/linux/trees.hpp"
#include "tools/simhost/os/process_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace simhost::os {

namespace {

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

// The strings of an argv or envp, with the null pointer that ends it.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// simhost's environment, with the run's variables in place of those of the same names.
std::vector<std::string> environment_of(const supervised_run& run) {
    const auto name_of = [](const std::string& v) { return v.substr(0, v.find('=')); };
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string v(*variable);
        const bool replaced =
            std::any_of(run.environment.begin(), run.environment.end(),
                        [&](const std::string& r) { return name_of(r) == name_of(v); });
        if (!replaced) variables.push_back(v);
    }
    variables.insert(variables.end(), run.environment.begin(), run.environment.end());
    return variables;
}

// The child's command line: [TOOL ARGS...] simhost --child REGION KEY -- ARGUMENTS...
std::vector<std::string> child_command(const supervised_run& run) {
    std::vector<std::string> arguments = run.tool;
    arguments.insert(arguments.end(),
                     {run.arguments.front(), "--child", std::to_string(child_region_fd),
                      std::to_string(child_key_fd), "--"});
    arguments.insert(arguments.end(), run.child_arguments.begin(), run.child_arguments.end());
    return arguments;
}

int become_reaper(void* arg) {
    auto& s = *static_cast<namespace_start*>(arg);
    take_reaper_place(s);
    execve(s.argv[0], s.argv, s.envp);
    s.error = errno;
    _exit(127);
}

// Starts the reaper of a new PID namespace, which starts the child; its pid, or -1 with errno.
pid_t start_namespace(const supervised_run& run, const run_descriptors& fds, bool user) {
    std::vector<std::string> arguments = {run.arguments.front(), "--reaper",
                                          std::to_string(run.pid_offset)};
    const std::vector<std::string> child = child_command(run);
    arguments.insert(arguments.end(), child.begin(), child.end());
    std::vector<std::string> variables = environment_of(run);
    // A run under no tool and in simhost's own environment is what the start server makes, a
    // fork where an exec would load simhost and its libraries again.
    if (run.tool.empty() && run.environment.empty()) {
        const pid_t served = start_by_server(arguments, variables, fds, user);
        if (served >= 0 || errno != ESRCH) return served;
    }
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(variables);
    const std::string uid_map = own_id_map(getuid());
    const std::string gid_map = own_id_map(getgid());
    namespace_start start;
    start.argv = argv.data();
    start.envp = envp.data();
    start.fds = fds;
    if (user) {
        start.uid_map = uid_map.c_str();
        start.gid_map = gid_map.c_str();
    }
    std::vector<char> stack(std::size_t{256} * 1024);
    const int flags = CLONE_VM | CLONE_VFORK | CLONE_NEWPID | (user ? CLONE_NEWUSER : 0) | SIGCHLD;
    const pid_t pid = clone(become_reaper, stack.data() + stack.size(), flags, &start);
    if (pid < 0) return -1;
    if (start.error != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        errno = start.error;
        return -1;
    }
    return pid;
}

// Makes a process group the terminal's foreground one: SIGTTOU, which a background process
// that does so is sent, held back meanwhile.
void hand_terminal(pid_t group) {
    sigset_t tty_out;
    sigemptyset(&tty_out);
    sigaddset(&tty_out, SIGTTOU);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &tty_out, &before);
    tcsetpgrp(STDIN_FILENO, group);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Starts the child in a process group of its own, its output into `fds.output`, the region and
// the key link on their descriptors; the child's pid, or -1 with the reason in `error`.
pid_t start_in_group(const supervised_run& run, const run_descriptors& fds) {
    std::vector<std::string> arguments = child_command(run);
    std::vector<std::string> variables = environment_of(run);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!run.terminal) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds.output, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds.output, STDERR_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, fds.region, child_region_fd);
    posix_spawn_file_actions_adddup2(&actions, fds.key, child_key_fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: a module that signals its group reaches only the child.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    const sigset_t defaults = ignored_signal_set();
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0 && run.terminal) hand_terminal(child);
    errno = spawned;
    return spawned == 0 ? child : -1;
}

// A run's first process: the reaper of its namespace, or the child itself.
struct first_process {
    pid_t pid = -1;
    bool namespaced = false;
};

// Starts the run the best way the system allows, and registers it; none with `error` when it
// could not be started (or simhost is being interrupted).
first_process start_run(const supervised_run& run, const run_descriptors& fds, std::string& error) {
    const std::lock_guard<std::mutex> lock(tree::start_lock());
    first_process first;
    if (tree::interrupting()) {
        error = "simhost is being interrupted";
        return first;
    }
    for (;;) {
        const tree::holding how =
            run.in_group || run.terminal ? tree::holding::group_and_reaping : tree::next_holding();
        if (how == tree::holding::group_and_reaping) {
            first.pid = start_in_group(run, fds);
            break;
        }
        first.pid = start_namespace(run, fds, how == tree::holding::user_namespace);
        first.namespaced = first.pid >= 0;
        if (first.pid >= 0 || (errno != EPERM && errno != EINVAL && errno != ENOSPC &&
                               errno != EUSERS && errno != EACCES)) {
            break;
        }
        tree::cannot_hold(how);
    }
    if (first.pid < 0) {
        error = "cannot start " + run.arguments.front() + ": " + system_error(errno);
        return first;
    }
    if (!tree::enter_run(first.pid, first.namespaced)) {
        kill(first.namespaced ? first.pid : -first.pid, SIGKILL);
        kill(first.pid, SIGKILL);
        int status = 0;
        waitpid(first.pid, &status, 0);
        error = "simhost is being interrupted";
        first.pid = -1;
    }
    return first;
}

} // namespace

namespace {

std::string file_text(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

// The value of a "Name:\tvalue" line of a /proc/<pid>/status text.
std::string status_value(const std::string& status, const char* name) {
    const std::string key = std::string("\n") + name + ":";
    const std::size_t at = status.find(key);
    if (at == std::string::npos) return {};
    const std::size_t begin = status.find_first_not_of(" \t", at + key.size());
    const std::size_t end = status.find('\n', begin);
    return begin == std::string::npos ? std::string() : status.substr(begin, end - begin);
}

std::string status_field(pid_t pid, const char* name) {
    return status_value(file_text("/proc/" + std::to_string(pid) + "/status"), name);
}

// True when `path` is one of `files`, or lies in one of them.
bool among(const std::string& path, const std::vector<std::string>& files) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
        return path.compare(0, f.size(), f) == 0 &&
               (path.size() == f.size() || f.back() == '/' || path[f.size()] == '/');
    });
}

// The child as seen from outside: what would let module code run again in it. The files of
// `tool_files` are the tool's, not taken for a module's.
child_look look_at(pid_t child, const std::vector<std::string>& tool_files) {
    child_look look;
    const std::string status = file_text("/proc/" + std::to_string(child) + "/status");
    const std::string threads = status_value(status, "Threads");
    std::vector<std::pair<uint64_t, uint64_t>> own; // device, inode
    file_mappings ours("/proc/self/maps");
    file_mappings theirs(("/proc/" + std::to_string(child) + "/maps").c_str());
    if (threads.empty() ||
        !ours.each([&](const file_mapping& m) { own.emplace_back(m.device, m.inode); })) {
        return look;
    }
    std::vector<uintptr_t> foreign;
    if (!theirs.each([&](const file_mapping& m) {
            if (std::find(own.begin(), own.end(), std::pair{m.device, m.inode}) == own.end())
                foreign.push_back(m.low);
        })) {
        return look;
    }
    look.seen = true;
    look.threads = std::atoi(threads.c_str());
    // Every signal blocked but the two no process can block.
    const uint64_t blocked = std::strtoull(status_value(status, "SigBlk").c_str(), nullptr, 16);
    const uint64_t unblockable = (uint64_t{1} << (SIGKILL - 1)) | (uint64_t{1} << (SIGSTOP - 1));
    look.signals_blocked = (blocked | unblockable) == ~uint64_t{0};
    // Only a file simhost does not map is named, and told from a tool's.
    for (const uintptr_t low : foreign) {
        char path[4096 + 64];
        theirs.path_at(low, path, sizeof path);
        // A path that cannot be read (longer than the room) names no tool's file, and the file
        // is still refused.
        if (path[0] == '\0') std::snprintf(path, sizeof path, "a file mapped at %#lx", low);
        if (!among(path, tool_files)) {
            look.foreign_file = path;
            break;
        }
    }
    return look;
}

// The child in a run's namespace: the reaper's first child after the pids it used up, pid 2
// and the offset there.
pid_t namespace_child(pid_t reaper, int offset) {
    const std::string wanted = std::to_string(2 + offset);
    for (const pid_t pid : tree::children_of(reaper)) {
        const std::string ids = status_field(pid, "NSpid");
        const std::size_t last = ids.find_last_of(" \t");
        if (last != std::string::npos && ids.substr(last + 1) == wanted) return pid;
    }
    return -1;
}

// The process of the tree below `top` (itself included) that runs the program this process
// runs, the nearest first: under a tool that starts the child as a process of its own (a tracer,
// a debugger), the child; -1 when none does (a tool that runs it in its own process).
pid_t running_this_program(pid_t top) {
    struct stat self {};
    if (stat("/proc/self/exe", &self) != 0) return -1;
    std::vector<pid_t> level = {top};
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::vector<pid_t> next;
        for (const pid_t pid : level) {
            struct stat exe {};
            if (stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &exe) == 0 &&
                exe.st_dev == self.st_dev && exe.st_ino == self.st_ino) {
                return pid;
            }
            for (const pid_t child : tree::children_of(pid))
                next.push_back(child);
        }
        level = std::move(next);
    }
    return -1;
}

// The parent of a process, or -1.
pid_t parent_of(pid_t pid) {
    const std::string ppid = status_field(pid, "PPid");
    return ppid.empty() ? -1 : static_cast<pid_t>(std::atoi(ppid.c_str()));
}

// Watches one run until the child ends, is stopped, or the parent's limits end it; reads its
// output, hands on its results and answers its request for the key meanwhile.
class run_watch {
public:
    run_watch(const supervised_run& run, first_process first, int output, int key, int status)
        : run_(run), first_(first), output_(output), key_(key), status_(status) {
        if (!first_.namespaced) top_ = first_.pid;
    }

    void watch(child_end& end) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(run_.timeout_ms);
        for (;;) {
            // Short waits: the child's end, its results and its requests are looked at between.
            // Its output, its request for the key and (in a namespace) its end wake the parent at
            // once; the rest is looked at less often while nothing moves.
            pollfd ready[3] = {
                {output_open_ ? output_ : -1, POLLIN, 0}, {key_, POLLIN, 0}, {status_, POLLIN, 0}};
            poll(ready, 3, wait_ms_);
            if (output_open_) output_open_ = drain(output_, run_.on_output);
            const bool moved = run_.on_tick && run_.on_tick();
            wait_ms_ = moved || !first_.namespaced ? shortest_wait_ms
                                                   : std::min(wait_ms_ * 2, longest_wait_ms);
            take_key_requests();
            if (ended(end)) return;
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

    // Ends the run's every process, and reads the child's output to its end.
    void finish() {
        if (first_.namespaced) {
            // The init of the namespace takes every process in it along.
            kill(first_.pid, SIGKILL);
        } else {
            kill(-first_.pid, SIGKILL);
            kill(first_.pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(first_.pid, &status, 0) < 0 && errno == EINTR) {}
        if (run_.terminal) hand_terminal(getpgrp());
        tree::leave_run(first_.pid);
        if (!first_.namespaced) tree::end_orphans();
        if (run_.on_tick) run_.on_tick();
        if (output_open_) drain(output_, run_.on_output);
    }

private:
    // The process the run's first process started: the child, or the tool it runs under.
    pid_t top() {
        if (top_ < 0 && first_.namespaced) top_ = namespace_child(first_.pid, run_.pid_offset);
        return top_;
    }

    pid_t child() {
        if (child_ >= 0 || top() < 0) return child_;
        if (run_.tool.empty()) return child_ = top();
        const pid_t found = running_this_program(top());
        child_ = found >= 0 ? found : top();
        // The tool's processes between the two: they stay while the child asks for its key.
        for (pid_t p = child_; p != top() && p > 1; p = parent_of(p))
            tool_chain_.push_back(parent_of(p));
        return child_;
    }

    bool in_chain(pid_t pid) const {
        return pid == child_ ||
               std::find(tool_chain_.begin(), tool_chain_.end(), pid) != tool_chain_.end();
    }

    bool ended(child_end& end) { return first_.namespaced ? reported(end) : waited(end); }

    // The child of a run in a process group, as simhost sees it end or stop: seen, not yet
    // reaped, so that its group keeps its id until it has been ended.
    bool waited(child_end& end) const {
        siginfo_t info{};
        // At the terminal, a stop for reading or writing it before it was handed over: handed
        // over again, and the child goes on.
        if (run_.terminal &&
            waitid(P_PID, static_cast<id_t>(first_.pid), &info, WSTOPPED | WNOHANG) == 0 &&
            info.si_pid == first_.pid && (info.si_status == SIGTTIN || info.si_status == SIGTTOU)) {
            hand_terminal(first_.pid);
            kill(first_.pid, SIGCONT);
            return false;
        }
        if (waitid(P_PID, static_cast<id_t>(first_.pid), &info,
                   WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != first_.pid) {
            return false;
        }
        return take_end(info.si_code, info.si_status, end);
    }

    static bool take_end(int code, int status, child_end& end) {
        end.code = status;
        switch (code) {
        case CLD_EXITED:
            end.ended = child_end::how::exited;
            return true;
        case CLD_KILLED:
        case CLD_DUMPED:
            end.ended = child_end::how::signalled;
            return true;
        case CLD_STOPPED:
        case CLD_TRAPPED:
            end.ended = child_end::how::stopped_itself;
            return true;
        default:
            return false;
        }
    }

    // The child of a run in a namespace, as its reaper reports it.
    bool reported(child_end& end) {
        tree::reaper_report r{};
        const ssize_t got = read(status_, &r, sizeof r);
        if (got == static_cast<ssize_t>(sizeof r)) {
            switch (r.happened) {
            case tree::reaper_report::spawn_failed:
                end.ended = child_end::how::not_started;
                end.error = "cannot start " + run_.arguments.front() + ": " + system_error(r.code);
                return true;
            case tree::reaper_report::exited:
                return take_end(CLD_EXITED, r.code, end);
            case tree::reaper_report::signalled:
                return take_end(CLD_KILLED, r.code, end);
            case tree::reaper_report::stopped:
                return take_end(CLD_STOPPED, r.code, end);
            default:
                return false;
            }
        }
        // The reaper gone without a word: the child went with it.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(first_.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == first_.pid) {
            if (read(status_, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
                return take_end(r.happened == tree::reaper_report::exited ? CLD_EXITED : CLD_KILLED,
                                r.code, end);
            }
            return take_end(CLD_KILLED, SIGKILL, end);
        }
        return false;
    }

    // Every process of the run but the child, to be ended before the child is sent its key.
    // Under a tool, the tool's own processes between the first one and the child stay.
    std::vector<pid_t> others() {
        std::vector<pid_t> roots;
        std::vector<pid_t> parents = tool_chain_;
        parents.push_back(child());
        if (first_.namespaced) parents.push_back(first_.pid);
        for (const pid_t parent : parents) {
            for (const pid_t pid : tree::children_of(parent)) {
                if (!in_chain(pid)) roots.push_back(pid);
            }
        }
        return roots;
    }

    void take_key_requests() {
        uint8_t bytes[64];
        ssize_t got = 0;
        while ((got = read(key_, bytes, sizeof bytes)) > 0)
            pending_ += static_cast<std::size_t>(got);
        if (pending_ == 0 || child() < 0) return;
        // Nothing else of the run may hold the link, nor the memory, when the key is sent.
        if (!tree::end_trees(others())) return;
        if (!first_.namespaced) tree::end_orphans();
        child_look look = look_at(child(), run_.tool_files);
        if (run_.tool_keeps_signal_mask) look.signals_blocked = true;
        for (; pending_ > 0; --pending_) {
            const std::vector<uint8_t> answer =
                run_.on_key_request ? run_.on_key_request(look) : std::vector<uint8_t>();
            if (!answer.empty() && write(key_, answer.data(), answer.size()) < 0) return;
        }
    }

    const supervised_run& run_;
    const first_process first_;
    const int output_;
    const int key_;
    const int status_;
    bool output_open_ = true;
    pid_t top_ = -1;
    pid_t child_ = -1;
    std::vector<pid_t> tool_chain_; // under a tool: the child's parents up to the top
    std::size_t pending_ = 0;
    static constexpr int shortest_wait_ms = 2;
    static constexpr int longest_wait_ms = 10;
    int wait_ms_ = shortest_wait_ms;
};

} // namespace

child_end supervise(shared_region& region, const supervised_run& run) {
    child_end end;
    const auto started = std::chrono::steady_clock::now();
    int output[2] = {-1, -1};
    int key[2] = {-1, -1};
    int status[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, key) != 0) {
        end.error = "cannot create a pipe: " + system_error(errno);
        for (int* fd : {&output[0], &output[1], &status[0], &status[1], &key[0], &key[1]})
            close_quietly(*fd);
        return end;
    }
    for (int* fd : {&output[0], &output[1], &status[0], &status[1], &key[0], &key[1]})
        *fd = moved_up(*fd);
    for (const int fd : {output[0], status[0], key[0]})
        fcntl(fd, F_SETFL, O_NONBLOCK);
    const run_descriptors fds{output[1], static_cast<int>(region.native_handle()), key[1],
                              status[1]};
    const first_process first = start_run(run, fds, end.error);
    for (int* fd : {&output[1], &status[1], &key[1]})
        close_quietly(*fd);
    if (first.pid >= 0) {
        run_watch watching(run, first, output[0], key[0], status[0]);
        watching.watch(end);
        watching.finish();
    }
    for (int* fd : {&output[0], &status[0], &key[0]})
        close_quietly(*fd);
    end.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
    return end;
}

bool attach_to_parent(const std::vector<std::string>& link_arguments, parent_link& link,
                      std::string& error) {
    const auto separator = std::find(link_arguments.begin(), link_arguments.end(), "--");
    if (separator - link_arguments.begin() != 2) {
        error = "expected the channel's descriptor and the key's";
        return false;
    }
    const int fd = std::atoi(link_arguments[0].c_str());
    link.key_link = std::atoi(link_arguments[1].c_str());
    link.keep = {fd, link.key_link};
    link.arguments.assign(separator + 1, link_arguments.end());
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        error = "no channel on descriptor " + link_arguments[0];
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    link.keep = {link.key_link};
    if (data == MAP_FAILED) {
        error = "cannot map the channel: " + system_error(errno);
        return false;
    }
    link.region = data;
    link.size = size;
    return true;
}

bool ask_for_key(const parent_link& link, uint8_t* key, std::size_t size) {
    const int fd = static_cast<int>(link.key_link);
    const uint8_t request = 'K';
    while (write(fd, &request, 1) < 0) {
        if (errno != EINTR) return false;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, key + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

int64_t process_id() {
    return getpid();
}

void end_now(int status) {
    _exit(status);
}

} // namespace simhost::os
