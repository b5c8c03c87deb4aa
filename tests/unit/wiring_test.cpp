/*
 * Checks what setup and reset do to the five buses of ats::wiring: setup registers the four handle
 * names in handles and bus4, and reset writes those cells alone. Unregistered names share one
 * spare cell in a bus, which the tests fill beforehand to catch stray writes. Before setup, reset
 * finds no registered name and its writes land in that cell.
 */
#include "ats/wiring.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Wiring, SetupRegistersTheHandlesAtZero) {
    ats::wiring w;
    w.setup();
    for (ats::bus* b : {&w.handles, &w.bus4}) {
        for (std::string_view name : ats::handle_names) {
            // add gives false for a name already there, so this proves the registration, which a
            // value of 0 alone would not.
            EXPECT_FALSE(b->add(name)) << name << " was not registered";
            EXPECT_EQ(b->value(name), 0) << name;
        }
    }
}

TEST(Wiring, ResetWritesTheEightHandleCellsAndNothingElse) {
    ats::wiring w;
    w.setup();
    for (ats::bus* b : {&w.status, &w.bus2, &w.handles, &w.bus4, &w.bus5}) {
        for (std::string_view name : ats::handle_names)
            b->value(name) = 9;
        b->value("spare") = 9;
    }
    w.reset();
    for (ats::bus* b : {&w.handles, &w.bus4}) {
        EXPECT_EQ(b->value("power"), 0);
        EXPECT_EQ(b->value("brake"), 0);
        EXPECT_EQ(b->value("reverser"), 0);
        EXPECT_EQ(b->value("const_speed"), 2);
        EXPECT_EQ(b->value("spare"), 9) << "reset wrote a spare cell";
        EXPECT_EQ(b->size(), 4u);
    }
    for (ats::bus* b : {&w.status, &w.bus2, &w.bus5}) {
        // Nothing was stored under zav: it reads the spare cell, which took the 9s above.
        EXPECT_EQ(b->value("zav"), 9) << "reset wrote an empty bus";
        EXPECT_EQ(b->size(), 0u);
    }
}

TEST(Wiring, ResetBeforeSetupWritesOnlyTheSpareCellsOfTheHandleBuses) {
    ats::wiring w;
    w.status.value("zav") = 1;
    w.reset();
    // Unregistered, every handle name resolves to the spare cell; the last assignment wins.
    EXPECT_EQ(w.handles.value("power"), 2);
    EXPECT_EQ(w.bus4.value("brake"), 2);
    EXPECT_EQ(w.handles.size(), 0u);
    EXPECT_EQ(w.status.value("zav"), 1);
}

} // namespace
