// The ring between the recording and its file: lines come out whole and in order across its end,
// and once one does not fit, what comes out is still a recording, only shorter.
#include "tools/simhost/recorder/line_ring.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string drained(simhost::line_ring& ring) {
    std::string out;
    EXPECT_TRUE(ring.drain([&](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
    }));
    return out;
}

TEST(LineRing, LinesComeOutWholeAndInOrderAcrossTheEnd) {
    simhost::line_ring ring(40, 0);
    std::string all;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        const std::string line = "frame " + std::to_string(i * 37);
        ring.line(line);
        expected += line + "\n";
        if (i % 3 == 2) all += drained(ring);
    }
    all += drained(ring);
    EXPECT_FALSE(ring.lost());
    EXPECT_EQ(all, expected);
}

TEST(LineRing, ALineThatDoesNotFitEndsTheRecordingAndTheReserveTakesItsLastLine) {
    simhost::line_ring ring(32, 12);
    ring.line("load");         // 5 bytes
    ring.line("spec 8 5 4 6"); // 13: 18 in all, 14 left, of which 12 are kept
    ring.line("frame");        // 6 would leave less than the reserve: lost, and all after it
    EXPECT_TRUE(ring.lost());
    ring.line("x");
    ring.last_line("# end");
    EXPECT_EQ(drained(ring), "load\nspec 8 5 4 6\n# end\n");
}

TEST(LineRing, ALineThatDoesNotFitWaitsForTheFullHandlerToDrainTheRing) {
    struct drainer {
        simhost::line_ring* ring = nullptr;
        std::string out;
        int calls = 0;
    } d;
    simhost::line_ring ring(
        24, 4,
        [](void* context) noexcept {
            auto& self = *static_cast<drainer*>(context);
            ++self.calls;
            self.out += drained(*self.ring);
        },
        &d);
    d.ring = &ring;
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        const std::string line = "frame " + std::to_string(i);
        ring.line(line);
        expected += line + "\n";
    }
    d.out += drained(ring);
    EXPECT_FALSE(ring.lost());
    EXPECT_GT(d.calls, 5);
    EXPECT_EQ(d.out, expected);
}

TEST(LineRing, WhatTheFileDidNotTakeIsTakenAgain) {
    simhost::line_ring ring(64, 0);
    ring.line("load");
    EXPECT_FALSE(ring.drain([](const char*, std::size_t) { return false; }));
    ring.line("dispose");
    EXPECT_EQ(drained(ring), "load\ndispose\n");
}

} // namespace
