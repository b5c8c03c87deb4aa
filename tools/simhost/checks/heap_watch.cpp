#include "tools/simhost/checks/heap_watch.hpp"

#include "tools/simhost/text/numbers.hpp"

#include <algorithm>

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

namespace {

// "16 bytes in 1 block per Load/Dispose cycle", "64 bytes in 1 block every 10 frames".
std::string amount(const heap_survivors& s, uint64_t units, const std::string& unit) {
    if (s.blocks >= units) {
        return in_bytes(static_cast<double>(s.bytes) / static_cast<double>(units)) + " in " +
               counted(s.blocks / units, "block") + " per " + unit;
    }
    const uint64_t every = (units + s.blocks / 2) / s.blocks;
    return in_bytes(static_cast<double>(s.bytes) / static_cast<double>(s.blocks)) +
           " in 1 block every " + with_commas(every) + " " + unit + "s";
}

} // namespace

std::string exact_leak(const std::vector<std::vector<heap_survivors>>& stretches,
                       uint64_t units_per_stretch, const char* unit) {
    if (stretches.empty() || units_per_stretch == 0) return {};
    const bool every = std::all_of(stretches.begin(), stretches.end(),
                                   [](const std::vector<heap_survivors>& s) { return !s.empty(); });
    if (!every) return {};
    std::string finding;
    for (const heap_survivors& s : stretches.back()) {
        if (!finding.empty()) finding += ", and ";
        finding += amount(s, units_per_stretch, unit) + ", allocated " +
                   (s.entry == heap_moment::between_calls
                        ? std::string("between calls")
                        : "during " + std::string(name_of(static_cast<entry>(s.entry))));
    }
    return finding;
}

std::string leak_after_dispose(const session& s, module_heap& heap) {
    if (s.calls() == 0 || s.last_entry() != entry::Dispose) return {};
    for (const heap_survivors& kept : heap.survivors(1, s.calls())) {
        if (kept.entry >= entry_count) continue;
        const auto e = static_cast<entry>(kept.entry);
        const uint64_t made = s.calls_of(e);
        if (kept.blocks < 64 || kept.blocks * 2 < made) continue;
        const std::string name(name_of(e));
        const bool frames = e == entry::Elapse;
        std::string finding = "leaked about ";
        finding += in_bytes(static_cast<double>(kept.bytes) / static_cast<double>(made));
        finding += frames ? std::string(" per frame: ") : " per call of " + name + ": ";
        finding += counted(kept.blocks, "block");
        finding += " (" + in_bytes(static_cast<double>(kept.bytes)) + ") allocated during ";
        finding += name + " still live after the last Dispose, of ";
        finding += counted(made, frames ? "frame" : "call");
        return finding;
    }
    return {};
}

} // namespace simhost
