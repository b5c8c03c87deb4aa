/*
 * Answers questions about paths and files for the rest of the program: where the executable and
 * other programs are, whether a path can be read as input, what a folder holds, and whether two
 * paths mean one file. Failures come back as a return value, mostly with a message in `error`, and
 * errno is read straight after the call that set it. Apart from the environment and the file
 * system no state is shared, so the calls need no order. Checks go through stat(), which follows
 * symbolic links, so a link counts as what it points to.
 */
#include "tools/simhost/os/files.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simhost::os {

std::string executable_path() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink() writes no terminator, so its count sets the length. A failure gives an empty
    // path.
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

std::string executable_directory() {
    const std::string path = executable_path();
    // Keeps the final slash. Without any slash, rfind() gives npos, npos + 1 wraps to 0, and the
    // result is empty.
    return path.substr(0, path.rfind('/') + 1);
}

// Gives the first match with its links resolved, or an empty string. A name with a slash is taken
// as a path and PATH is not searched, as in a shell.
std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    std::vector<std::string> candidates;
    if (name.find('/') != std::string::npos) {
        candidates.push_back(name);
    } else {
        const char* path = std::getenv("PATH");
        std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        // `<=` lets an empty last entry count: "/bin:" gives "/bin" and then, at position 5, an
        // empty folder, which stands for the current one.
        for (std::size_t at = 0; at <= folders.size();) {
            const std::size_t end = std::min(folders.find(':', at), folders.size());
            const std::string folder = folders.substr(at, end - at);
            candidates.push_back((folder.empty() ? "." : folder) + "/" + name);
            at = end + 1;
        }
    }
    for (const std::string& candidate : candidates) {
        struct stat info {};
        // Folders often pass the X_OK test too, so the regular-file test has to come with it.
        if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            access(candidate.c_str(), X_OK) != 0) {
            continue;
        }
        char* real = realpath(candidate.c_str(), nullptr);
        if (real == nullptr) return candidate;
        std::string found(real);
        std::free(real);
        return found;
    }
    return {};
}

std::vector<std::string> command_line(int argc, char** argv) {
    return {argv, argv + argc};
}

namespace {

// What a file that is not a regular one is, for a message; empty for a regular file.
std::string not_regular(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode)) return "is a directory, not a file";
    if (S_ISFIFO(info.st_mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "is a device, not a regular file";
    if (S_ISSOCK(info.st_mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

std::string open_error(int code, const std::string& path) {
    if (code == ELOOP) return "a loop of symbolic links (or too many of them)";
    if (code == ENAMETOOLONG) {
        return "a path of " + with_commas(path.size()) + " bytes, longer than the system takes";
    }
    return system_error(code);
}

} // namespace

// `missing` is written only when stat() fails: true when nothing is there, false for other reasons
// such as a folder that may not be searched. A caller that reads it after another outcome must set
// it beforehand.
bool is_regular_file(const std::string& path, std::string& error, bool* missing) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
        error = open_error(errno, path);
        return false;
    }
    error = not_regular(info);
    return error.empty();
}

// Reads a whole file, or standard input for "-", up to `largest_input` bytes. On failure `content`
// may hold what was read so far, so the return value decides. For standard input `error` must come
// in empty, because the loop runs only while it is.
bool read_file(const std::string& path, std::string& content, std::string& error) {
    const bool standard_input = path == "-";
    // Not blocked in open() by a FIFO that no one writes: refused once it is open.
    const int fd =
        standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = open_error(errno, path);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        if (standard_input) {
            // Standard input may be a pipe or a terminal, so only a directory is refused.
            if (S_ISDIR(info.st_mode)) error = not_regular(info);
        } else if (error = not_regular(info);
                   error.empty() && static_cast<uint64_t>(info.st_size) > largest_input) {
            error = "is larger than " + std::to_string(largest_input >> 20) + " MB";
        }
    }
    content.clear();
    char buffer[65536];
    while (error.empty()) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
            // Counted again while reading: a pipe has no size to check beforehand, and a file may
            // grow or, as under /proc, report 0.
            if (content.size() > largest_input) {
                error = "more than " + std::to_string(largest_input >> 20) + " MB to read";
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = system_error(errno);
        break;
    }
    // Standard input belongs to the process and stays open.
    if (!standard_input) close(fd);
    return error.empty();
}

// The affinity mask comes first, as a process held to 2 of 16 cores can use just 2. The count of
// online cores is the fallback, and the result is at least 1.
unsigned usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// Equal, non-empty results mean the same file, however the paths are spelled. An existing file
// goes by device and inode, so hard links match too. Standard input, devices, pipes and folders
// give an empty string, which must not be compared as an identity.
std::string file_identity(const std::string& path) {
    if (path == "-") return {};
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return {};
        return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    // Nothing is there yet, so the folder is resolved instead and the name put back: "out/a.txt"
    // and "./out/a.txt" both become the real path of "out" with "/a.txt" after it.
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return "path " + path;
    std::string identity = "path " + std::string(real) + "/" + name;
    std::free(real); // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    return identity;
}

std::string temporary_directory() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::string make_temporary_directory(const std::string& prefix, std::string& error) {
    std::string pattern = temporary_directory() + "/" + prefix + "XXXXXX";
    // mkdtemp() writes the chosen name over the X's in `pattern`, which is why the string is
    // handed over as writable and returned afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = temporary_directory() + ": " + system_error(errno);
        return {};
    }
    return pattern;
}

bool make_directories(const std::string& path, std::string& error) {
    // Makes each leading part in turn: "a/b/c" gives "a" at 1, "a/b" at 3 and "a/b/c" at 5.
    // Starting at 1 passes over the slash of an absolute path.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = system_error(errno);
            return false;
        }
    }
    // EEXIST was accepted above, but it also comes when a plain file has the name, so the end
    // result is checked. An empty path fails here as well.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "not a directory";
        return false;
    }
    return true;
}

// Gives bare names, not paths, of regular files and of links to them. `names` is left as it was
// when the folder cannot be opened.
bool list_files(const std::string& directory, std::vector<std::string>& names, std::string& error) {
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) {
        error = system_error(errno);
        return false;
    }
    names.clear();
    while (const dirent* item = readdir(folder)) {
        struct stat info {};
        const std::string name = item->d_name;
        std::string path = directory;
        path.append("/").append(name);
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            names.push_back(name);
        }
    }
    closedir(folder);
    // readdir() promises no order; sorting by bytes makes the result the same on each run.
    std::sort(names.begin(), names.end());
    return true;
}

std::string resolved_path(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    // A path that cannot be resolved, such as one that does not exist, comes back unchanged, so
    // the result is not sure to be absolute.
    if (real == nullptr) return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// A folder that cannot be opened gives the same empty list as one without subfolders.
std::vector<std::string> list_folders(const std::string& directory) {
    std::vector<std::string> names;
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) return names;
    while (const dirent* item = readdir(folder)) {
        struct stat info {};
        const std::string name = item->d_name;
        // These two are directories as well and would send a caller that descends into the results
        // round in circles.
        if (name == "." || name == "..") continue;
        std::string path = directory;
        path.append("/").append(name);
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace simhost::os
