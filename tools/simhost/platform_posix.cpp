#include "tools/simhost/platform.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simhost::platform {

library_handle open_library(const std::string& path, std::string& error) {
    // A bare name would be searched for on the library path; a plug-in is always a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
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
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

std::string executable_directory() {
    const std::string path = executable_path();
    return path.substr(0, path.rfind('/') + 1);
}

const char* module_file_name() {
    return "regen_cutout.so";
}

child_outcome run_child(const std::vector<std::string>& arguments, int timeout_ms) {
    child_outcome outcome;
    int out[2];
    if (pipe(out) != 0) {
        outcome.description = std::string("cannot create a pipe: ") + std::strerror(errno);
        return outcome;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        outcome.description = std::string("cannot start a child: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return outcome;
    }
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool open = true;
    bool timed_out = false;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd watch{out[0], POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0) {
            outcome.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            open = false;
        }
    }
    close(out[0]);
    if (timed_out) kill(child, SIGKILL);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (timed_out) {
        outcome.how = child_outcome::kind::timed_out;
        outcome.description = "timed out after " + std::to_string(timeout_ms) + " ms";
    } else if (WIFSIGNALED(status)) {
        outcome.how = child_outcome::kind::crashed;
        outcome.code = WTERMSIG(status);
        outcome.description =
            "signal " + std::to_string(outcome.code) + " (" + strsignal(outcome.code) + ")";
    } else {
        outcome.how = child_outcome::kind::exited;
        outcome.code = WEXITSTATUS(status);
        outcome.description = "exit status " + std::to_string(outcome.code);
    }
    return outcome;
}

} // namespace simhost::platform
