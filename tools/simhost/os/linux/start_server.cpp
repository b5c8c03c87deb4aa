#include "tools/simhost/os/linux/start_server.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"
#include "tools/simhost/os/linux/ignored_signals.hpp"
#include "tools/simhost/os/linux/trees.hpp"
#include "tools/simhost/os/process_tree.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace simhost::os {

namespace {

void write_text(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t put = write(fd, text, std::strlen(text));
    (void)put; // a map not written leaves the ids unmapped, which the child still runs with
    close(fd);
}

} // namespace

std::string own_id_map(unsigned id) {
    return std::to_string(id) + " " + std::to_string(id) + " 1";
}

void take_reaper_place(const namespace_start& s) {
    if (s.uid_map != nullptr) {
        write_text("/proc/self/setgroups", "deny");
        write_text("/proc/self/uid_map", s.uid_map);
        write_text("/proc/self/gid_map", s.gid_map);
    }
    const uint64_t none[2] = {0, 0};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, sizeof(uint64_t));
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (const int ignored : ignored_signals)
        sigaction(ignored, &plain, nullptr);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(s.fds.output, STDOUT_FILENO);
    dup2(s.fds.output, STDERR_FILENO);
    dup2(s.fds.region, child_region_fd);
    dup2(s.fds.key, child_key_fd);
    dup2(s.fds.status, tree::reaper_status_fd);
    syscall(SYS_close_range, tree::reaper_status_fd + 1, ~0U, 0);
    setpgid(0, 0);
}

namespace {

// The server's end of its link to simhost, in the server.
constexpr int server_link_fd = 3;
// A request, with the command line and the environment, fits in one message of the link.
constexpr std::size_t largest_request = std::size_t{128} * 1024;
constexpr int reply_limit_ms = 10000;
constexpr std::size_t descriptors = 4; // run_descriptors' output, region, key, status
// The server is started with this many bytes of command line to spare: each reaper's own is
// written over it, so that it shows (in ps, in /proc/PID/cmdline) as an exec'd one would.
constexpr std::size_t command_line_room = std::size_t{16} * 1024;

struct request_header {
    uint32_t user = 0;
    uint32_t arguments = 0;
    uint32_t variables = 0;
};

struct start_reply {
    int32_t pid = -1;
    int32_t error = 0;
};

// The header, then each argument and each variable ended by a NUL.
std::string encoded(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& variables, bool user) {
    request_header header;
    header.user = user ? 1 : 0;
    header.arguments = static_cast<uint32_t>(arguments.size());
    header.variables = static_cast<uint32_t>(variables.size());
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    for (const std::vector<std::string>* strings : {&arguments, &variables}) {
        for (const std::string& s : *strings) {
            out += s;
            out += '\0';
        }
    }
    return out;
}

// The request in `bytes` as argv and envp (each ended by a null pointer) into it; false when it
// is not one.
bool decoded(char* bytes, std::size_t size, bool& user, std::vector<char*>& argv,
             std::vector<char*>& envp) {
    request_header header;
    if (size < sizeof header) return false;
    std::memcpy(&header, bytes, sizeof header);
    user = header.user != 0;
    std::size_t at = sizeof header;
    for (auto [strings, count] : {std::pair{&argv, header.arguments}, {&envp, header.variables}}) {
        strings->clear();
        for (uint32_t i = 0; i < count; ++i) {
            const void* end = at < size ? std::memchr(bytes + at, '\0', size - at) : nullptr;
            if (end == nullptr) return false;
            strings->push_back(bytes + at);
            at = static_cast<std::size_t>(static_cast<const char*>(end) - bytes) + 1;
        }
        strings->push_back(nullptr);
    }
    // simhost --reaper PID_OFFSET COMMAND...
    return at == size && argv.size() >= 5;
}

// simhost's side of the link: the server, started at the first run it can serve, and kept until
// simhost ends (the server ends when its link closes) or it fails.
class start_link {
public:
    start_link() = default;
    start_link(const start_link&) = delete;
    start_link& operator=(const start_link&) = delete;
    // At simhost's end the server is told, by its link's close, and waited for: it is simhost's
    // child, not one left for the system to reap.
    ~start_link() {
        if (link_ < 0) return;
        close(link_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }

    pid_t start(const std::vector<std::string>& arguments,
                const std::vector<std::string>& variables, const run_descriptors& fds, bool user) {
        if (!ready(arguments.front())) {
            errno = ESRCH;
            return -1;
        }
        const std::string request = encoded(arguments, variables, user);
        if (request.size() > largest_request) {
            errno = ESRCH;
            return -1;
        }
        const int given[descriptors] = {fds.output, fds.region, fds.key, fds.status};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof given)] = {};
        iovec data{const_cast<char*>(request.data()), request.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof given);
        std::memcpy(CMSG_DATA(rights), given, sizeof given);
        if (sendmsg(link_, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            give_up();
            errno = ESRCH;
            return -1;
        }
        start_reply reply;
        pollfd answer{link_, POLLIN, 0};
        if (poll(&answer, 1, reply_limit_ms) != 1 ||
            recv(link_, &reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof reply)) {
            // The server may have made the reaper before it went: the run is not started again.
            give_up();
            errno = EIO;
            return -1;
        }
        if (reply.pid < 0) {
            errno = reply.error;
            return -1;
        }
        return reply.pid;
    }

private:
    // The server up, started now if it is not yet; false when it cannot serve.
    bool ready(const std::string& program) {
        if (link_ >= 0) return program == program_;
        if (unusable_) return false;
        unusable_ = true; // unless it starts
        const char* off = std::getenv("SIMHOST_NO_START_SERVER");
        if (off != nullptr && *off != '\0') return false;
        int ends[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
        const int link = moved_up(ends[0]);
        const int theirs = moved_up(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // None of simhost's streams: a reader of simhost's output sees its end when simhost ends.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs, server_link_fd);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        const sigset_t defaults = ignored_signal_set();
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::string name = program;
        std::string role = "--start-server";
        // Room for each reaper's command line, written over the server's.
        std::string room(command_line_room, ' ');
        char* argv[] = {name.data(), role.data(), room.data(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, name.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(theirs);
        if (spawned != 0 || link < 0) {
            if (link >= 0) close(link);
            return false;
        }
        // Not an orphan of a run's; ended with the runs when simhost is interrupted.
        if (!tree::enter_run(pid, true)) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            close(link);
            return false;
        }
        link_ = link;
        pid_ = pid;
        program_ = program;
        unusable_ = false;
        return true;
    }

    // The server ended and forgotten; the runs after start their reapers themselves.
    void give_up() {
        close(link_);
        link_ = -1;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        tree::leave_run_locked(pid_);
        pid_ = -1;
        unusable_ = true;
    }

    int link_ = -1;
    pid_t pid_ = -1;
    std::string program_;
    bool unusable_ = false;
};

start_link server; // used with the start lock held

// The next request, its descriptors each moved above 10; 0 when the link has closed.
std::size_t next_request(std::vector<char>& buffer, int (&fds)[descriptors]) {
    for (;;) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
        iovec data{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(server_link_fd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        const cmsghdr* rights = CMSG_FIRSTHDR(&message);
        const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                           rights != nullptr && rights->cmsg_type == SCM_RIGHTS &&
                           rights->cmsg_len == CMSG_LEN(sizeof fds);
        if (!whole) {
            // Nothing simhost sends: what came is let go, and answered as refused.
            if (rights != nullptr && rights->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (rights->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(rights) + i * sizeof(int), sizeof fd);
                    close(fd);
                }
            }
            const start_reply refused{-1, EINVAL};
            send(server_link_fd, &refused, sizeof refused, MSG_NOSIGNAL);
            continue;
        }
        std::memcpy(fds, CMSG_DATA(rights), sizeof fds);
        for (int& fd : fds)
            fd = moved_up(fd);
        return static_cast<std::size_t>(got);
    }
}

} // namespace

pid_t start_by_server(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& variables, const run_descriptors& fds,
                      bool user) {
    return server.start(arguments, variables, fds, user);
}

namespace {

// The reaper's command line over the server's own (`area`, `size` bytes): false when it does not
// fit, and then the reaper is started by an exec.
bool fits(const std::vector<char*>& argv, std::size_t size) {
    std::size_t need = 0;
    for (const char* argument : argv) {
        if (argument != nullptr) need += std::strlen(argument) + 1;
    }
    return need <= size;
}

void write_command_line(char* area, std::size_t size, const std::vector<char*>& argv) {
    std::memset(area, 0, size);
    for (const char* argument : argv) {
        if (argument == nullptr) break;
        const std::size_t length = std::strlen(argument) + 1;
        std::memcpy(area, argument, length);
        area += length;
    }
}

} // namespace

void serve_starts(child_entry start_child, char* command_line, std::size_t command_line_size) {
    // Like the reapers it makes: not open to other processes of the user.
    prctl(PR_SET_DUMPABLE, 0);
    const std::string uid_map = own_id_map(getuid());
    const std::string gid_map = own_id_map(getgid());
    std::vector<char> buffer(largest_request);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (;;) {
        int fds[descriptors] = {-1, -1, -1, -1};
        const std::size_t size = next_request(buffer, fds);
        if (size == 0) _exit(0);
        bool user = false;
        start_reply reply{-1, EINVAL}; // what simhost never sends is refused
        if (decoded(buffer.data(), size, user, argv, envp)) {
            // A command line longer than the room: simhost execs that reaper itself.
            reply = {-1, ESRCH};
            if (fits(argv, command_line_size)) {
                // A fork of the server, in new namespaces, and simhost's child.
                const long pid = syscall(
                    SYS_clone, CLONE_PARENT | CLONE_NEWPID | (user ? CLONE_NEWUSER : 0) | SIGCHLD,
                    nullptr, nullptr, nullptr, nullptr);
                if (pid == 0) {
                    namespace_start s;
                    s.fds = {fds[0], fds[1], fds[2], fds[3]};
                    if (user) {
                        s.uid_map = uid_map.c_str();
                        s.gid_map = gid_map.c_str();
                    }
                    take_reaper_place(s);
                    write_command_line(command_line, command_line_size, argv);
                    environ = envp.data();
                    // What main gives an exec'd reaper: its arguments after "--reaper".
                    run_reaper({argv.begin() + 2, argv.end() - 1}, start_child);
                }
                reply = {static_cast<int32_t>(pid), pid < 0 ? errno : 0};
            }
        }
        for (const int fd : fds)
            close(fd);
        send(server_link_fd, &reply, sizeof reply, MSG_NOSIGNAL);
    }
}

} // namespace simhost::os
