// What a check found, as the child tells it, and the way a call ends a run early.
#pragma once

#include "tools/simhost/channel/channel.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace simhost {

// How a check ended, as the child reports it.
struct verdict {
    channel::outcome outcome = channel::outcome::pass;
    std::string reason;
    // frame-time's slow calls, sealed with the verdict for a second run to confirm; none mostly.
    channel::slow_calls slow{};

    static verdict pass(std::string note = {}) { return {channel::outcome::pass, std::move(note)}; }
    static verdict warn(std::string why) { return {channel::outcome::warn, std::move(why)}; }
    static verdict fail(std::string why) { return {channel::outcome::fail, std::move(why)}; }
    static verdict skip(std::string why) { return {channel::outcome::skip, std::move(why)}; }
};

// Thrown by a session when a call went wrong in a way that ends the run: an exception escaped
// from the module, or it wrote outside the arrays. Carries the verdict, and which of the two.
class run_ended : public std::runtime_error {
public:
    explicit run_ended(verdict v, channel::fault_kind why = channel::fault_kind::none)
        : std::runtime_error(v.reason), verdict_(std::move(v)), why_(why) {}
    const simhost::verdict& result() const noexcept { return verdict_; }
    channel::fault_kind why() const noexcept { return why_; }

private:
    simhost::verdict verdict_;
    channel::fault_kind why_;
};

} // namespace simhost
