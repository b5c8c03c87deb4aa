// The parent's limits on a child, by the parent's clock: a step may not stand still for longer
// than one call's limit, and the whole run may not outlast its total, however the channel moves.
#include "tools/simhost/supervise/phase_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace {

using simhost::limit_reached;
using which = limit_reached::which;
using simhost::channel::phase;

int64_t fake_now = 0;
int64_t now() {
    return fake_now;
}
constexpr int64_t ms = 1000000;

struct child {
    std::unique_ptr<simhost::channel::block> b = std::make_unique<simhost::channel::block>();
    void attach() { b->progress.attached.store(1); }
    void enter(phase p) { b->progress.phase.store(static_cast<uint32_t>(p)); }
    void call() {
        b->progress.calls.fetch_add(1);
        b->progress.in_call.store(1);
    }
};

simhost::run_limits limits(int call_ms, int64_t total_ms) {
    simhost::run_limits l;
    l.call_ms = call_ms;
    l.total_ms = total_ms;
    return l;
}

TEST(PhaseClock, AChildThatDoesNotStartHasTheStartLimit) {
    fake_now = 0;
    child c;
    simhost::phase_clock clock(*c.b, limits(100, 0), now);
    fake_now = (simhost::startup_limit_ms - 1) * ms;
    EXPECT_FALSE(clock.over());
    fake_now = (simhost::startup_limit_ms + 1) * ms;
    EXPECT_TRUE(clock.over());
    EXPECT_EQ(clock.reached().what, which::start);
}

// A hang while loading, in a call, while unloading: each a step that stands still, from the
// moment the parent saw it begin.
TEST(PhaseClock, EveryStepHasTheLimitOfACall) {
    for (const phase p : {phase::running, phase::unloading}) {
        fake_now = 0;
        child c;
        simhost::phase_clock clock(*c.b, limits(100, 0), now);
        fake_now = 5000 * ms;
        c.attach();
        EXPECT_FALSE(clock.over());
        fake_now += 50 * ms;
        c.enter(p);
        if (p == phase::running) c.call();
        EXPECT_FALSE(clock.over());
        fake_now += 100 * ms;
        EXPECT_FALSE(clock.over()) << static_cast<int>(p);
        fake_now += 1 * ms;
        EXPECT_TRUE(clock.over()) << static_cast<int>(p);
        EXPECT_EQ(clock.reached().what, which::step);
        EXPECT_EQ(clock.reached().limit_ms, 100);
    }
}

// Loading and the exit, mostly the system's work, have the limit of a call or the time a
// loaded machine needs, whichever is longer.
TEST(PhaseClock, LoadingAndTheExitHaveTheirOwnLeast) {
    for (const auto& [p, least] : {std::pair{phase::loading, simhost::loading_limit_ms},
                                   std::pair{phase::finished, simhost::exit_limit_ms}}) {
        for (const int call_ms : {100, 30000}) {
            fake_now = 0;
            child c;
            simhost::phase_clock clock(*c.b, limits(call_ms, 0), now);
            c.attach();
            c.enter(p);
            const int64_t limit = std::max<int64_t>(least, call_ms);
            EXPECT_FALSE(clock.over());
            fake_now += limit * ms;
            EXPECT_FALSE(clock.over()) << call_ms;
            fake_now += 1 * ms;
            EXPECT_TRUE(clock.over()) << call_ms;
            EXPECT_EQ(clock.reached().limit_ms, limit);
        }
    }
}

// A module that keeps the channel moving gets past the step's limit, never past the total.
TEST(PhaseClock, ProgressTheModuleFakesEndsAtTheTotal) {
    fake_now = 0;
    child c;
    simhost::phase_clock clock(*c.b, limits(100, 1000), now);
    c.attach();
    c.enter(phase::running);
    EXPECT_FALSE(clock.over());
    for (int step = 0; step < 10; ++step) {
        fake_now += 99 * ms;
        c.call();
        EXPECT_FALSE(clock.over()) << step;
    }
    fake_now += 20 * ms;
    c.call();
    EXPECT_TRUE(clock.over());
    EXPECT_EQ(clock.reached().what, which::total);
    EXPECT_EQ(clock.reached().limit_ms, 1000);
}

// A call of an entry point another run found hanging ends once it is that hang's short limit
// long; other entry points, and loading, keep theirs.
TEST(PhaseClock, ACallWhereAHangWasFoundEndsAtOnce) {
    struct Case {
        const char* name;
        simhost::entry in;
        phase where;
        uint32_t hung_in;
        int64_t limit;
        bool known;
    };
    const uint32_t horn = uint32_t{1} << static_cast<uint32_t>(simhost::entry::HornBlow);
    const Case cases[] = {
        {"the entry point that hung", simhost::entry::HornBlow, phase::running, horn, 1000, true},
        {"another entry point", simhost::entry::Elapse, phase::running, horn, 20000, false},
        {"no hang found", simhost::entry::HornBlow, phase::running, 0, 20000, false},
        {"loading", simhost::entry::HornBlow, phase::loading, horn, 20000, false},
    };
    for (const Case& k : cases) {
        fake_now = 0;
        child c;
        std::atomic<uint32_t> hung{k.hung_in};
        simhost::run_limits l = limits(20000, 0);
        l.hung_in = &hung;
        simhost::phase_clock clock(*c.b, l, now);
        c.attach();
        c.enter(k.where);
        c.b->progress.entry.store(static_cast<uint32_t>(k.in));
        c.call();
        EXPECT_FALSE(clock.over()) << k.name;
        fake_now += k.limit * ms;
        EXPECT_FALSE(clock.over()) << k.name;
        fake_now += 1 * ms;
        EXPECT_TRUE(clock.over()) << k.name;
        EXPECT_EQ(clock.reached().limit_ms, k.limit) << k.name;
        EXPECT_EQ(clock.reached().known_hang, k.known) << k.name;
    }
}

} // namespace
