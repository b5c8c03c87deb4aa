// Two runs of the same calls side by side: what each call returned and wrote, and the first call
// at which they part. `simhost diff` compares two modules this way, and the deterministic check
// one module in two children whose memory differs.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

struct call_results {
    channel::result_header header{};
    std::vector<channel::element_change> changes;
};

// One run: how it ended, and what each call returned and wrote.
struct side {
    job_report report;
    std::vector<call_results> results;
};

// The job, streaming its results; and two jobs at once.
side run_side(job_request request);
std::pair<side, side> run_both(const job_request& a, const job_request& b);

inline constexpr uint64_t past_every_call = std::numeric_limits<uint64_t>::max();

// The first call whose results cannot be compared: the one the run's fault happened in, or the
// one after the last begun for a fault outside any call; past every call when the run did not
// fault.
uint64_t fault_position(const job_report& r);

struct divergence {
    uint64_t call = 0; // 1-based, among the calls played
    entry what = entry::Dispose;
    std::string subject; // what differs: "reverser", "panel[22]", how a run ended
    std::string text;    // "reverser: A returned 0, B returned 1"
    // A value each run returned or holds, when the subject is a handle, the version or an
    // element.
    bool has_values = false;
    int32_t a = 0;
    int32_t b = 0;
};

// Where two runs of the same `played` calls first differ, up to the first fault of either: a
// return, an element written, or the way a run ended. None when they agree.
std::optional<divergence> first_divergence(const side& a, const side& b,
                                           const std::vector<call>& played, int32_t panel_size,
                                           int32_t sound_size);

} // namespace simhost
