// The check of what the module asks of the system in its frames: each call of a function that
// makes a system call (a flush of its output, a write, a file opened), counted through the
// module's imports over ordinary driving. A system call in the simulator's frame loop waits on
// the system, however fast it usually is.
#include "tools/simhost/checks/runs.hpp"

#include "tools/simhost/checks/driving.hpp"
#include "tools/simhost/child/io_imports.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstdio>

namespace simhost::check_runs {

namespace {

// "fflush 1.0, fopen 0.5 a frame": each function the module called, by calls a frame.
std::string by_function(const std::vector<io_count>& before, const std::vector<io_count>& after,
                        uint64_t frames) {
    std::vector<io_count> made;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const uint64_t calls = after[i].calls - before[i].calls;
        if (calls > 0) made.push_back({after[i].name, calls});
    }
    std::stable_sort(made.begin(), made.end(),
                     [](const io_count& a, const io_count& b) { return a.calls > b.calls; });
    std::string text;
    for (const io_count& c : made) {
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.1f",
                      static_cast<double>(c.calls) / static_cast<double>(frames));
        text += (text.empty() ? "" : ", ") + std::string(c.name) + figure;
    }
    return text + " a frame";
}

} // namespace

verdict check_system_calls(session& s) {
    constexpr uint64_t frames = 2000;
    start_driving(s);
    driving d(s, s.job().seed);
    s.expect_calls(static_cast<uint64_t>(static_cast<double>(frames) * driving::calls_per_frame));
    const std::vector<io_count> before = io_calls();
    for (uint64_t i = 0; i < frames; ++i)
        d.frame();
    const std::vector<io_count> after = io_calls();
    s.Dispose();
    uint64_t calls = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        calls += after[i].calls - before[i].calls;
    // Now and then (a line on a key press, a file at a station) is no stall of the frame loop.
    if (calls * 4 < frames) {
        return verdict::pass(calls == 0 ? std::string()
                                        : counted(calls, "system call") + " over " +
                                              counted(frames, "frame"));
    }
    char per_frame[32];
    std::snprintf(per_frame, sizeof per_frame, "%.1f",
                  static_cast<double>(calls) / static_cast<double>(frames));
    return verdict::warn(std::string(per_frame) + " system calls a frame (" +
                         by_function(before, after, frames) + ", over " + counted(frames, "frame") +
                         " of ordinary driving and their events): each waits on the system in the "
                         "simulator's frame loop; write from a thread of the module's own");
}

} // namespace simhost::check_runs
