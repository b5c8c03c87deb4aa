/*
 * Decides whether the child gets the key, and afterwards whether a verdict was sealed with it.
 * answer keeps the first refusal through later requests. proves looks at sent_ but not at
 * refusal_, so a caller must ask refused() as well.
 */
#include "tools/simhost/supervise/seal_keeper.hpp"

#include "tools/simhost/os/clock.hpp"

#include <cstddef>
#include <cstring>

namespace simhost {

seal_keeper::seal_keeper() {
    // Filled eight bytes at a time, so the key's size must be a multiple of eight.
    for (std::size_t at = 0; at < key_.size(); at += sizeof(uint64_t)) {
        const uint64_t part = os::fresh_number();
        std::memcpy(key_.data() + at, &part, sizeof part);
    }
}

std::vector<uint8_t> seal_keeper::answer(const os::child_look& look) {
    ++asked_;
    if (!refusal_.empty()) return {};
    // A second request is refused even when the first was answered with the key.
    if (asked_ > 1) {
        refusal_ = "asked twice for the key of simhost's verdict: the module asked for it";
        return {};
    }
    const std::string asked = "asked for the key of simhost's verdict while module code could run";
    if (!look.seen) {
        dying_ = true;
        refusal_ = asked + " (simhost could not look at the child)";
    } else if (!look.foreign_file.empty()) {
        refusal_ = asked + " (the child still mapped " + look.foreign_file + ")";
    } else if (!look.signals_blocked) {
        dying_ = true;
        refusal_ = asked + " (the child's signals were not blocked)";
    } else if (look.threads != 1) {
        refusal_kind_ = fault_description::kind::lingered;
        refusal_ = "left " + std::to_string(look.threads - 1) + " thread" +
                   (look.threads == 2 ? "" : "s") + " running after it was unloaded";
    }
    if (!refusal_.empty()) return {};
    sent_ = true;
    return {key_.begin(), key_.end()};
}

// The hash covers the bytes laid out before proof; a field placed after it would not be covered.
bool seal_keeper::proves(const channel::sealed_verdict& s) const noexcept {
    return sent_ && s.sealed.load() == 1 &&
           channel::keyed_hash(key_, &s, offsetof(channel::sealed_verdict, proof)) == s.proof;
}

} // namespace simhost
