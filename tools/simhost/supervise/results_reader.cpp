/*
 * Moves bytes from the channel's ring to a pending buffer and cuts whole records out of it for the
 * sink. take copies what is new and publishes how far it got; hand_over then checks, digests and
 * delivers each complete record, leaving a partial one for the next call. The reader trusts its
 * own taken_ for its position, and the first damage found stops delivery for good.
 */
#include "tools/simhost/supervise/results_reader.hpp"

#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace simhost {

results_reader::results_reader(channel::block& b, const channel::job_spec& job, sink on_result)
    : b_(b), job_(job), capacity_(job.results_capacity),
      elements_(static_cast<uint32_t>(job.panel_size + job.sound_size)),
      on_result_(std::move(on_result)) {}

bool results_reader::take() {
    if (capacity_ == 0) return false;
    const uint64_t written = b_.results.written.load(std::memory_order_acquire);
    if (!damage_.empty()) {
        // Nothing more is read, but the child is let on, to its end.
        const bool moved = written != taken_;
        taken_ = written;
        b_.results.taken.store(taken_, std::memory_order_release);
        return moved;
    }
    // Again at every look: the child waits for room by it, and the module may write it.
    b_.results.taken.store(taken_, std::memory_order_release);
    // Both tests guard the copy below: a count that went back would make the unsigned difference
    // huge, and one more than a ring ahead would read past the ring's end.
    if (written < taken_ || written - taken_ > capacity_) {
        damage_ = "its count of bytes written went from " + with_commas(taken_) + " to " +
                  with_commas(written);
        return true;
    }
    if (written == taken_) return false;
    const std::byte* bytes = channel::results_of(b_, job_);
    const auto at = static_cast<std::size_t>(taken_ % capacity_);
    const auto size = static_cast<std::size_t>(written - taken_);
    // The new bytes may wrap: with a capacity of 100, taken_ 90 and written 110, 10 bytes come
    // from offset 90 and 10 from the start.
    const std::size_t first = std::min<std::size_t>(size, capacity_ - at);
    pending_.append(reinterpret_cast<const char*>(bytes + at), first);
    pending_.append(reinterpret_cast<const char*>(bytes), size - first);
    taken_ = written;
    // The child's count of what the parent took, for it to know what room it has; the
    // parent's own is taken_.
    b_.results.taken.store(written, std::memory_order_release);
    hand_over();
    return true;
}

void results_reader::hand_over() {
    std::size_t used = 0;
    while (damage_.empty() && pending_.size() - used >= sizeof(channel::result_header)) {
        channel::result_header header{};
        std::memcpy(&header, pending_.data() + used, sizeof header);
        const std::size_t whole =
            sizeof header + std::size_t{header.changes} * sizeof(channel::element_change);
        if (header.sequence != count_ + 1) {
            damage_ = "record " + with_commas(count_ + 1) + " is numbered " +
                      with_commas(header.sequence);
        } else if (header.changes > elements_) {
            damage_ = "record " + with_commas(header.sequence) + " holds " +
                      with_commas(header.changes) + " changes, more than the arrays have";
        }
        // The header is judged before its changes are waited for, so a false count cannot keep the
        // reader waiting for bytes that will not come.
        if (!damage_.empty() || pending_.size() - used < whole) break;
        changes_.resize(header.changes);
        if (header.changes > 0) {
            std::memcpy(changes_.data(), pending_.data() + used + sizeof header,
                        changes_.size() * sizeof(channel::element_change));
        }
        if (channel::result_check(header, changes_.data()) != header.check) {
            damage_ = "record " + with_commas(header.sequence) + " fails its check";
            break;
        }
        // Hashed as raw bytes, header and changes, once the check has passed, so that digest and
        // count cover the same records.
        digest_.add(pending_.data() + used, whole);
        ++count_;
        if (on_result_) on_result_(header, changes_.data());
        used += whole;
    }
    pending_.erase(0, used);
}

} // namespace simhost
