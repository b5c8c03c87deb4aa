#include "tools/simhost/checks/heap_watch.hpp"

#include "tools/simhost/text/numbers.hpp"

namespace simhost {

std::string heap_watch::leak() const {
    if (samples_.size() < 4 || samples_.front().heap < 0) return {};
    const sample_at& first = samples_.front();
    const sample_at& middle = samples_[samples_.size() / 2];
    const sample_at& last = samples_.back();
    const int64_t total = last.heap - first.heap;
    const int64_t early = middle.heap - first.heap;
    const int64_t late = last.heap - middle.heap;
    if (total < int64_t{256} * 1024 || late <= 0 || late * 4 < early) return {};
    const double per = static_cast<double>(total) / static_cast<double>(last.done - first.done);
    return "the heap grows " + in_bytes(per) + " per " + unit_ + " (from " +
           in_bytes(static_cast<double>(first.heap)) + " to " +
           in_bytes(static_cast<double>(last.heap)) + " over " +
           with_commas(last.done - first.done) + " " + unit_ + "s after warming up)";
}

bool heap_watch::certain() const {
    return samples_.size() >= 8 && !leak().empty() &&
           samples_.back().heap - samples_.front().heap > int64_t{64} * 1024 * 1024;
}

} // namespace simhost
