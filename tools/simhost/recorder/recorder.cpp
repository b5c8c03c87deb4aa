/*
 * Stands between a host and its plug-in: start() reads the settings and loads the plug-in, and
 * perform() passes each call on between before() and after(), which tell the recording of it. The
 * first call of a session opens its file, and Dispose or stop() closes it. With no plug-in loaded,
 * idle() answers instead and nothing is recorded. before() and after() hold writer_lock_ only
 * while they work, not while the plug-in runs, so that a fault or an ending process can take it in
 * the middle of a call.
 */
#include "tools/simhost/recorder/recorder.hpp"

#include "tools/simhost/os/console.hpp"

#include <exception>
#include <thread>

namespace simhost {

namespace {

#if defined(_WIN32)
constexpr char separator = '\\';
#else
constexpr char separator = '/';
#endif

std::string in_folder(const std::string& folder, const std::string& file) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + file;
    return folder + separator + file;
}

} // namespace

void spin_lock::wait() noexcept {
    while (!try_lock())
        std::this_thread::yield();
}

bool spin_lock::lock_within() noexcept {
    for (long i = 0; i < 2000; ++i) {
        if (try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void recorder::start(const std::string& own_path, const void* own_entry,
                     os::fault_report report) noexcept {
    if (own_path.empty()) return;
    try {
        settings_path_ = beside_module(own_path, ".ini");
        log_path_ = beside_module(own_path, ".log");
        // What follows the folder in the settings path, less the four characters of `.ini`:
        // `rec.ini` leaves `rec`.
        name_ = settings_path_.substr(folder_of(settings_path_).size());
        name_.erase(name_.size() - 4);
        const std::string mend = "; until it is mended, the recorder forwards nothing";
        std::string text;
        std::string error;
        if (!os::read_whole_file(settings_path_, text, error)) {
            log("cannot read " + settings_path_ + ": " + error +
                "; write it beside the recorder, with a line `plugin = PATH` naming the real "
                "plug-in (absolute, or relative to that folder)" +
                mend);
            return;
        }
        settings_result read = read_settings(text, settings_path_, folder_of(settings_path_));
        if (!read.settings) return log(read.error + mend);
        settings_ = std::move(*read.settings);
        auto loaded = std::make_unique<plugin>(settings_.plugin);
        if (!loaded->loaded()) {
            return log("cannot load the plug-in: " + loaded->error() + " (the plugin line of " +
                       settings_path_ + ")" + mend);
        }
        // Forwarding to this module's own Elapse would lead back into perform() without end, so
        // the entry's address is compared before plugin_ is set.
        if (reinterpret_cast<const void*>(loaded->api().Elapse) == own_entry) {
            return log(settings_path_ +
                       " names the recorder itself as the plug-in: name the real "
                       "one" +
                       mend);
        }
        // Set only once every check has passed: a null plugin_ is what sends perform() to idle().
        plugin_ = std::move(loaded);
        os::watch_faults(report);
    } catch (...) {
        plugin_.reset();
        log("cannot start: out of memory");
    }
}

// Remembers the handles as the host sets them and gives them back from Elapse: after SetPower with
// 3, Elapse returns a power of 3. Entries without a case of their own get a default value.
call_return recorder::idle(const call& c) noexcept {
    switch (c.what) {
    case entry::SetPower:
        told_.power = c.get<int32_t>();
        break;
    case entry::SetBrake:
        told_.brake = c.get<int32_t>();
        break;
    case entry::SetReverser:
        told_.reverser = c.get<int32_t>();
        break;
    case entry::GetPluginVersion:
        return {true, {ATS_INTERFACE_VERSION, 0, 0, 0}};
    case entry::Elapse:
        return {true, told_};
    default:
        break;
    }
    return {};
}

call_return recorder::perform(const call& c, int32_t* panel, int32_t* sound) noexcept {
    if (!plugin_) return idle(c);
    before(c, panel, sound);
    // The call is marked as entered only around the plug-in's own code, after before() has let go
    // of the lock; stop() asks in_call() to tell an exit made inside the plug-in from one made
    // outside it.
    os::entering_call();
    call_return value;
    try {
        value = invoke(plugin_->api(), c, panel, sound);
    } catch (const std::exception& e) {
        escaped(e.what());
    } catch (...) {
        escaped({});
    }
    const bool handled = os::leaving_call();
    after(c, value, panel, sound, handled);
    return value;
}

void recorder::before(const call& c, const int32_t* panel, const int32_t* sound) noexcept {
    writer_lock_.lock();
    // A session opens at its first call. After a failure, session_failed_ keeps later calls from
    // trying again, until Dispose or a fork clears it.
    if (!recording_ && !session_failed_) open_session();
    if (recording_) recording_->before(c, panel, sound);
    writer_lock_.unlock();
}

void recorder::after(const call& c, const call_return& value, const int32_t* panel,
                     const int32_t* sound, bool fault_handled) noexcept {
    writer_lock_.lock();
    if (recording_) {
        if (fault_handled) recording_->fault_handled();
        recording_->after(c, value, panel, sound);
        // loss_noted_ lets the note in once a session, though lost() stays true for the calls that
        // follow; close_session() reads the same flag to log the loss.
        if (lines_.lost() && !loss_noted_) {
            loss_noted_ = true;
            recording_->stopped("the recording stops here: its file could not grow");
        }
    }
    writer_lock_.unlock();
    // Only after the unlock: close_session() takes writer_lock_ itself, and a thread that already
    // held it would spin forever.
    if (c.what == entry::Dispose) close_session(false);
}

// An exception from the plug-in cannot go on through the host's call, which may not throw: the
// process ends as a host that cannot catch it ends, with the line that says why.
void recorder::escaped(std::string_view what) noexcept {
    os::leaving_call();
    writer_lock_.lock();
    if (recording_) recording_->escaped(what);
    writer_lock_.unlock();
    std::terminate();
}

void recorder::on_fault(std::string_view what) noexcept {
    // The thread that faulted may be the one holding the lock, which would then never be released:
    // the bounded wait gives up, and the fault goes unrecorded, where lock() would hang.
    if (!writer_lock_.lock_within()) return;
    if (recording_) recording_->fault(what);
    writer_lock_.unlock();
}

void recorder::forked() noexcept {
    // The child's one thread is this one: a lock its parent's other threads held is free here.
    writer_lock_.unlock();
    if (!recording_) return;
    try {
        // Kept for the header of the child's next recording; if the copy fails, that header does
        // not mention the parent.
        forked_from_ = file_path_;
    } catch (...) {}
    // Abandoned, not closed: close() would cut the parent's file to the length the child knew at
    // the fork.
    lines_.abandon();
    recording_.reset();
    // The list starts afresh, so that the child's first header gives a replay line for its own
    // file alone.
    recorded_.clear();
    session_failed_ = false;
}

// Runs with writer_lock_ held, from before(). A failure at any step leaves recording_ empty and
// session_failed_ set, so that the calls still reach the plug-in, unrecorded.
void recorder::open_session() noexcept {
    try {
        std::string error;
        if (!os::make_folders(settings_.output, error) || !create_file(error)) {
            session_failed_ = true;
            log("cannot record in " + settings_.output + ": " + error +
                "; the plug-in is called, but the session is not recorded");
            return;
        }
        if (!lines_.open(file_)) {
            session_failed_ = true;
            file_.close(0);
            log("cannot record in " + settings_.output + ": " + file_path_ +
                " cannot be mapped into memory; the plug-in is called, but the session is not "
                "recorded");
            return;
        }
        recording_.emplace(lines_, settings_.panel_size, settings_.sound_size);
        loss_noted_ = false;
        write_header();
    } catch (...) {
        session_failed_ = true;
        recording_.reset();
        lines_.close();
        file_.close(0);
        log("cannot record this session: out of memory");
    }
}

bool recorder::create_file(std::string& error) {
    const os::local_moment now = os::local_now();
    ++sessions_;
    // The time is read once, so only the number changes between tries. sessions_ keeps what the
    // search added: from 0, with number 1 taken, this session gets 2 and the next begins at 3.
    for (int attempt = 0; attempt < 1000; ++attempt, ++sessions_) {
        file_path_ = in_folder(settings_.output, recording_name(now, sessions_));
        switch (file_.create(file_path_, error)) {
        case os::recording_file::made::made:
            return true;
        case os::recording_file::made::exists:
            continue;
        case os::recording_file::made::failed:
            error.insert(0, file_path_ + ": ");
            return false;
        }
    }
    error = "every name for this second is taken";
    return false;
}

void recorder::write_header() {
    recording& r = *recording_;
    // Added before the replay lines are made, since this file is among those they name: a size of
    // 1 below means the process's first recording.
    recorded_.push_back(file_path_);
    r.comment("A session of a host with " + settings_.plugin + ", recorded by " + name_ + " " +
              SIMHOST_VERSION + " on " + moment_text(os::local_now()) + ".");
    std::string options = " --plugin " + os::shell_quoted(settings_.plugin);
    if (settings_.sizes_given) {
        options += " --panel-size " + std::to_string(settings_.panel_size) + " --sound-size " +
                   std::to_string(settings_.sound_size);
    }
    if (!forked_from_.empty()) {
        // The parent's recording has the calls before the fork, and the parent's own after it: no
        // exact start for this one, but where to look for it.
        r.comment("The host's process is a fork of one whose recording is " + forked_from_ +
                  ": the calls up to the fork are in it, and not in this one.");
    }
    if (recorded_.size() == 1) {
        r.comment("replay: simhost drive " + os::shell_quoted(file_path_) + options);
    } else {
        // A plug-in may keep state across Dispose (this project's keeps its mode): the sessions
        // before this one made the plug-in this one began with.
        std::string files;
        for (const std::string& file : recorded_)
            files += " " + os::shell_quoted(file);
        const std::string session = std::to_string(recorded_.size());
        r.comment("Session " + session +
                  " of the host's process: the plug-in may keep state from "
                  "the sessions before it, so replay them all, in order:");
        // From 3000 bytes on, the list gives way to the count and the first path, so that the line
        // does not grow with every session: 40 quoted paths of 79 characters, each after a space,
        // come to 3200 and take the short form.
        r.comment(files.size() < 3000
                      ? "replay: simhost drive" + files + options
                      : "replay: simhost drive, the " + session + " sessions from " +
                            recorded_.front() + " to this one," + options);
    }
    if (settings_.sizes_given) {
        r.comment("The host's arrays, as " + settings_path_ + " gives them: panel " +
                  std::to_string(settings_.panel_size) + ", sound " +
                  std::to_string(settings_.sound_size) +
                  " elements; an element the plug-in changes in a frame is an expect line.");
    } else {
        r.comment("The host's arrays' sizes are not known (a pointer does not tell them): the "
                  "recorder watched panel elements 0 to " +
                  std::to_string(ATS_PANEL_MIN_ELEMENTS - 1) +
                  ", which every host gives, and no sound element; panel_size and sound_size in " +
                  settings_path_ + " say more.");
    }
}

void recorder::close_session(bool process_ending) noexcept {
    if (!recording_) {
        // Dispose ends a session that could not be recorded too, so the next one tries to open a
        // file again.
        session_failed_ = false;
        return;
    }
    // A thread that never lets go is in the middle of a line: the file reads whole as it is.
    const bool locked = process_ending ? writer_lock_.lock_within() : (writer_lock_.lock(), true);
    if (!locked) return;
    // finish() comes before close(), which cuts the file to its length and drops the window that
    // lines are written through.
    recording_->finish();
    lines_.close();
    recording_.reset();
    writer_lock_.unlock();
    // The flag stays set until the next session opens, so it can still be read after the recording
    // is gone.
    if (loss_noted_) {
        log("cannot make " + file_path_ + " longer (is the disk full?): the recording ends early");
    }
}

// The order matters: the note of an exit inside a call needs the recording still open, and the
// fault watch ends before the plug-in it watches is unloaded.
void recorder::stop(bool process_ending) noexcept {
    if (os::in_call() && recording_) {
        // The plug-in ended the process inside a call.
        const bool locked = writer_lock_.lock_within();
        recording_->ended();
        if (locked) writer_lock_.unlock();
    }
    close_session(process_ending);
    os::unwatch_faults();
    // A process that is ending unloads its modules itself, in an order of its own.
    if (process_ending) {
        // release() gives the object up without running its destructor, which reset() below does
        // run.
        static_cast<void>(plugin_.release());
    } else {
        plugin_.reset();
    }
}

void recorder::log(const std::string& what) noexcept {
    // The path is empty until start() has worked it out, and messages before that are dropped. A
    // failure to write the log is dropped as well: the callers are noexcept and have nowhere else
    // to report it.
    if (log_path_.empty()) return;
    try {
        os::append_to_log(log_path_, moment_text(os::local_now()) + " " + name_ + ": " + what);
    } catch (...) {}
}

} // namespace simhost
