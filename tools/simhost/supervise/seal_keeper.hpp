// The parent's side of a run's seal: the key, kept in the parent and sent to the child only
// once, and only when nothing of the module's can run in the child any more; and whether the
// verdict in the channel was sealed with it.
//
// A module can write the channel at any time, ask for the key itself, ask twice, or end the
// child after writing a verdict of its own. It cannot have the key: the key is sent when every
// other process of the run has been ended and the child, looked at from outside, has one thread,
// every signal blocked and no file mapped that simhost does not map itself, so the one asking
// is simhost's code, after the module. A request while the module could run, or a second one, is
// the module's, and ends the run as a forgery.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/supervise/fault.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

class seal_keeper {
public:
    seal_keeper(); // with a fresh key
    explicit seal_keeper(const channel::seal_key& key) : key_(key) {}

    // The answer to one request for the key: the key, the first time and to a child fit for it;
    // nothing otherwise, and the run is then refused.
    std::vector<uint8_t> answer(const os::child_look& look);

    bool refused() const noexcept { return !refusal_.empty(); }
    // What the refusal was: "asked twice for the key ...", and the fault it makes.
    const std::string& refusal() const noexcept { return refusal_; }
    fault_description::kind refusal_kind() const noexcept { return refusal_kind_; }
    // The refusal was for what a child that is ending as it asks looks like (a thread of the
    // module's crashing it, say): simhost could not look at it, or its signals read as open. If
    // it then dies of a signal, its end says more than the refusal.
    bool refused_dying() const noexcept { return dying_; }

    // True when the key was sent and the verdict was sealed with it.
    bool proves(const channel::sealed_verdict& s) const noexcept;

private:
    channel::seal_key key_{};
    int asked_ = 0;
    bool sent_ = false;
    bool dying_ = false;
    std::string refusal_;
    fault_description::kind refusal_kind_ = fault_description::kind::forged;
};

} // namespace simhost
