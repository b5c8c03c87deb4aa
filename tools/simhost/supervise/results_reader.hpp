// The results a child streams through the channel's ring, as the parent takes them: whole
// records, each in sequence and with its check right, and a digest of all of them, which the
// child's sealed one must match. A record out of sequence, with a bad check or more changes than
// the arrays have, or a count of bytes that goes back or past the ring, is damage the module did.
#pragma once

#include "tools/simhost/channel/channel.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simhost {

class results_reader {
public:
    using sink = std::function<void(const channel::result_header&, const channel::element_change*)>;

    // `job` is the parent's own copy of the job.
    results_reader(channel::block& b, const channel::job_spec& job, sink on_result);

    // Takes what the child has put in the ring since the last look: whole records to the sink,
    // the rest kept for the next look. Nothing more once damage has been seen. True when there
    // was anything to take.
    bool take();

    // What was damaged ("record 12 is numbered 14"), or empty.
    const std::string& damage() const noexcept { return damage_; }
    uint32_t count() const noexcept { return count_; }
    uint64_t digest() const noexcept { return digest_.value(); }

private:
    void hand_over();

    channel::block& b_;
    const channel::job_spec job_;
    const uint32_t capacity_;
    const uint32_t elements_;
    const sink on_result_;
    uint64_t taken_ = 0;
    std::string pending_; // results not yet whole
    std::vector<channel::element_change> changes_;
    uint32_t count_ = 0;
    channel::running_hash digest_;
    std::string damage_;
};

} // namespace simhost
