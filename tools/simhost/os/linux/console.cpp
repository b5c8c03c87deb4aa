/*
 * Writes whole texts to the standard streams, tells which of them are terminals, sets signals to
 * be ignored and quotes arguments for a shell. Both writers share one loop that hands back an
 * errno value; the one for standard output turns it into words for its caller, the other drops it.
 */
#include "tools/simhost/os/console.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"
#include "tools/simhost/os/linux/ignored_signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace simhost::os {

namespace {

bool write_all(int fd, std::string_view text, int& failure) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        // write() may take only part of the text, so an interrupted call goes on from `done`, not
        // from the start.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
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

bool is_terminal() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
}

bool stdout_takes_colour() {
    return stdout_is_terminal();
}

void prepare_console() {
    for (const int ignored : ignored_signals)
        signal(ignored, SIG_IGN);
}

// An argument of plain characters comes back as it is. An empty one becomes '', or it would vanish
// from the command line, and it's becomes 'it'\''s': the quote is closed, escaped outside and
// opened again.
std::string shell_quoted(const std::string& argument) {
    const bool plain =
        !argument.empty() &&
        argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) return argument;
    std::string out = "'";
    for (const char c : argument) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace simhost::os
