// The recorder as a host sees it: a plug-in that hands each call to the real one unchanged,
// returns what it returns, and writes the session down as a scenario simhost replays.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/plugin.hpp"
#include "tools/simhost/os/fault_watch.hpp"
#include "tools/simhost/os/recorder_files.hpp"
#include "tools/simhost/recorder/line_file.hpp"
#include "tools/simhost/recorder/recording.hpp"
#include "tools/simhost/recorder/settings.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// Mutual exclusion between the thread making the host's calls and one that ends the process
// (exit() from another thread), which takes it within a bound; a signal handler may too.
class spin_lock {
public:
    bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    void lock() noexcept {
        if (!try_lock()) wait();
    }
    // Gives up after about two seconds: a thread that ended while holding it (as the system ends
    // the other threads of a process that exits) never lets go.
    bool lock_within() noexcept;
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    void wait() noexcept;

    std::atomic<bool> held_{false};
};

class recorder {
public:
    recorder() noexcept = default;
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;
    ~recorder() = default;

    // Reads the settings beside the module at `own_path` and loads the plug-in they name, whose
    // faults inside a call go to `report`. When either fails, or the plug-in is this module itself
    // (`own_entry` is its Elapse), the recorder forwards nothing and its log says what to mend.
    void start(const std::string& own_path, const void* own_entry,
               os::fault_report report) noexcept;

    // The host's call: made to the plug-in and recorded, or, when there is none, answered as by a
    // plug-in that does nothing (the driver's handles, the interface's version).
    call_return perform(const call& c, int32_t* panel, int32_t* sound) noexcept;

    // The module is being unloaded, or the process is ending: the session ends here. Natively,
    // and when the host unloads the module, the plug-in is unloaded too.
    void stop(bool process_ending) noexcept;

    // The plug-in faulted inside the call in progress (from the fault watch's handler).
    void on_fault(std::string_view what) noexcept;

    // In the child of a fork of the host's process: the recording it inherited is its parent's,
    // whose file it leaves to the parent; the child's own calls go to a recording of their own.
    void forked() noexcept;

private:
    call_return idle(const call& c) noexcept;
    void before(const call& c, const int32_t* panel, const int32_t* sound) noexcept;
    void after(const call& c, const call_return& value, const int32_t* panel, const int32_t* sound,
               bool fault_handled) noexcept;
    [[noreturn]] void escaped(std::string_view what) noexcept;
    void open_session() noexcept;
    bool create_file(std::string& error);
    void write_header();
    void close_session(bool process_ending) noexcept;
    void log(const std::string& what) noexcept;

    std::string name_;     // the recorder's file name, as its log lines begin
    std::string log_path_; // beside the recorder
    std::string settings_path_;
    recorder_settings settings_;
    std::unique_ptr<plugin> plugin_; // null: nothing is forwarded
    Handles told_{};                 // the driver's handles, for a plug-in that does nothing

    spin_lock writer_lock_; // the recording and its file
    os::recording_file file_;
    line_file lines_;
    std::optional<recording> recording_; // the session's, while one is recorded
    std::string file_path_;
    std::vector<std::string> recorded_; // this process's recordings, in order
    std::string forked_from_;           // the parent's recording, in a forked child
    unsigned sessions_ = 0;
    bool session_failed_ = false; // this session is forwarded but not recorded
    bool loss_noted_ = false;
};

} // namespace simhost
