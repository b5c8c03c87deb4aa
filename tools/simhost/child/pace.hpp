// Whether a check's calls can still end within the run's limit, at the pace the module keeps.
#pragma once

#include <cstdint>

namespace simhost {

// The pace is looked at over about a second at a time. One slow second (a slow Load, a first
// frame that warms a cache) says nothing of the calls after it: two in a row, each too slow for
// the calls left to end before the limit, end the check.
class pace_keeper {
public:
    // One stretch: `calls` calls took `spent_ns`; `left` calls are to come and `time_left_ns`
    // remain before the limit. True when the check should end now.
    bool too_slow(int64_t spent_ns, uint64_t calls, uint64_t left, double time_left_ns) noexcept {
        if (calls == 0 || left == 0) return false;
        const double rest =
            static_cast<double>(spent_ns) / static_cast<double>(calls) * static_cast<double>(left);
        slow_ = rest <= time_left_ns ? 0 : slow_ + 1;
        return slow_ >= 2;
    }

    void reset() noexcept { slow_ = 0; }

private:
    int slow_ = 0; // stretches in a row too slow for the calls left
};

} // namespace simhost
