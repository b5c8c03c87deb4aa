/*
 * Collects the paths a command will use and tests them together before the work begins. Callers
 * register each path by its role and then call ready(), which first compares the files and then
 * tries to write. The first problem is described on standard error and ends the test.
 */
#include "tools/simhost/cli/command_paths.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/file_stream.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/saved_replay.hpp"

#include <utility>

namespace simhost {

namespace {

// "--report gc.csv".
std::string told(const std::string& option, const std::string& path) {
    return option + " " + path;
}

// A file can be had at `path`: made beside it and thrown away, as a real output would be.
bool can_write(const std::string& path, std::string& error) {
    os::file_stream probe = os::file_stream::create(path, error);
    // Both creating and closing must succeed. If creating fails, close is skipped, so `error`
    // still holds the first reason.
    return static_cast<bool>(probe) && probe.close(error);
}

} // namespace

void command_paths::input(std::string option, std::string path) {
    // An empty path means the option wasn't given. Dropping it here lets callers register their
    // optional paths without testing them.
    if (!path.empty()) inputs_.push_back({std::move(option), std::move(path), false});
}

void command_paths::output(std::string option, std::string noun, std::string path) {
    if (!path.empty())
        outputs_.push_back({std::move(option), std::move(path), false, std::move(noun)});
}

void command_paths::folder(std::string option, std::string path) {
    if (!path.empty()) folders_.push_back({std::move(option), std::move(path), true});
}

void command_paths::temporary() {
    // `make` is false, so writable() probes this folder without trying to create it.
    folders_.push_back({"the temporary folder", os::temporary_directory(), false});
}

// Compares files by os::file_identity, not by the spelling of their paths. Each output is held
// against the inputs and the outputs before it, so three outputs give the pairs 1-0, 2-0 and 2-1,
// each tested once. Inputs are not compared with one another.
bool command_paths::apart() const {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const named& out = outputs_[i];
        const std::string identity = os::file_identity(out.path);
        // An empty identity can't take part: two of them would compare equal and be reported as
        // one file.
        if (identity.empty()) continue;
        for (const named& in : inputs_) {
            if (os::file_identity(in.path) != identity) continue;
            os::write_err("simhost: " + told(out.option, out.path) + " is the file of " +
                          told(in.option, in.path) +
                          ": an output never goes over an input; name another file\n");
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (os::file_identity(outputs_[j].path) != identity) continue;
            os::write_err("simhost: " + told(outputs_[j].option, outputs_[j].path) + " and " +
                          told(out.option, out.path) +
                          " are one file: one would be lost; name two files\n");
            return false;
        }
    }
    return true;
}

bool command_paths::writable() const {
    std::string error;
    // Folders come before outputs because an output may lie inside one made here: with
    // "--trace-dir out --report out/r.json", the probe for the report needs "out" to exist.
    for (const named& f : folders_) {
        // The temporary folder is the system's: never made, only looked at.
        if ((f.make && !os::make_directories(f.path, error)) ||
            !can_write(path_in(f.path, "simhost-probe"), error)) {
            os::write_err("simhost: " + told(f.option, f.path) + ": cannot write there: " + error +
                          "\n");
            return false;
        }
    }
    for (const named& out : outputs_) {
        if (!can_write(out.path, error)) {
            os::write_err("simhost: " + out.option + ": cannot write " + out.noun + " to " +
                          out.path + ": " + error + "\n");
            return false;
        }
    }
    return true;
}

bool command_paths::ready() const {
    // The order matters: writable() may create folders, and the && keeps it from running when
    // apart() has found a clash.
    return apart() && writable();
}

} // namespace simhost
