// One session of a real host as a scenario simhost replays: every call's line, written before the
// call is made so that a call that never returns is in it, and after each frame what the plug-in
// gave back, as `expect` lines; the frames a line is held back for are in the file as they come.
// Nothing here allocates once the recording has begun.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/recorder/line_file.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace simhost {

class recording {
public:
    // The lines go to `out`; the first `panel_size` and `sound_size` elements of the host's arrays
    // are compared before and after each frame.
    recording(line_file& out, int32_t panel_size, int32_t sound_size);

    // A comment line of the recording's header; a line break in it becomes a space.
    void comment(std::string_view text) noexcept;

    // The call's lines, and the arrays as the host gave them.
    void before(const call& c, const int32_t* panel, const int32_t* sound) noexcept;

    // What the call gave back: after a frame, the handles when any differs from the last frame's
    // (all four, and all four on the first frame), and each element the plug-in changed.
    void after(const call& c, const call_return& value, const int32_t* panel,
               const int32_t* sound) noexcept;

    // The lines that end a recording, after the call in progress (the last one before() saw):
    // the plug-in faulted in it, threw out of it, or the process ended in it.
    void fault(std::string_view what) noexcept;
    void escaped(std::string_view what) noexcept;
    void ended() noexcept;
    // The plug-in handled a fault of its own and the call went on.
    void fault_handled() noexcept;
    // A comment that ends the recording early, for a reason of the recorder's own.
    void stopped(std::string_view why) noexcept;

    // Writes the frames held back to be one line.
    void finish() noexcept { writer_.finish(); }
    bool holding() const noexcept { return writer_.holding(); }

    uint64_t calls() const noexcept { return calls_; }

private:
    // "Elapse, frame 5,000" or "SetSignal, call 3": the call in progress, as simhost names it.
    template <class Text> void add_place(Text& text) const noexcept;
    void last_line(std::string_view text) noexcept;

    line_file& out_;
    scenario_writer writer_;
    std::vector<int32_t> panel_before_;
    std::vector<int32_t> sound_before_;
    bool panel_seen_ = false;
    bool sound_seen_ = false;
    Handles last_{};
    bool framed_ = false; // a frame has returned
    uint64_t calls_ = 0;
    uint64_t frames_ = 0;
    entry current_ = entry::Load;
};

} // namespace simhost
