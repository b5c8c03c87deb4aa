/*
 * Checks how a bus resolves names to int32_t cells. add gives a new name its own zeroed cell;
 * value returns a reference to that cell or, for an unknown name, to one spare cell. The tests
 * write through one name and then read, or compare addresses, through another, so both sharing and
 * separation show.
 */
#include "ats/bus.hpp"
#include "ats/wiring.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Bus, UnregisteredNamesShareOneSpareCell) {
    ats::bus b;
    ASSERT_TRUE(b.add("power"));
    b.value("zav") = 7;
    EXPECT_EQ(b.value("anything else"), 7);
    EXPECT_EQ(b.value(""), 7);
    EXPECT_EQ(&b.value("zav"), &b.value("other"));
    EXPECT_EQ(b.value("power"), 0);
    EXPECT_NE(&b.value("power"), &b.value("zav"));
}

TEST(Bus, AddOfARegisteredNameKeepsItsValue) {
    ats::bus b;
    EXPECT_TRUE(b.add("brake"));
    b.value("brake") = 5;
    EXPECT_FALSE(b.add("brake"));
    EXPECT_EQ(b.value("brake"), 5);
    EXPECT_EQ(b.size(), 1u);
}

TEST(Bus, NamesMatchByteForByte) {
    ats::bus b;
    b.add("power");
    b.value("power") = 3;
    // Nothing has written to the spare cell, so a near miss reads 0; a 3 would mean it reached the
    // registered cell.
    for (const char* other : {"power ", "Power", "powe", "power\x01", "POWER"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(b.value(other), 0) << "resolved to the registered cell";
        EXPECT_NE(&b.value(other), &b.value("power"));
    }
    // A name with an embedded NUL is its own name too.
    EXPECT_NE(&b.value(std::string_view("power\0x", 7)), &b.value("power"));
}

TEST(Bus, HighBytesAreNamesLikeAnyOther) {
    ats::bus b;
    EXPECT_TRUE(b.add("\xff"));
    EXPECT_TRUE(b.add("a"));
    b.value("\xff") = 1;
    b.value("a") = 2;
    EXPECT_EQ(b.value("\xff"), 1);
    EXPECT_EQ(b.value("a"), 2);
}

TEST(Bus, ValueNeverRegisters) {
    ats::wiring w;
    w.setup();
    for (const char* name : {"zav", "power", "nothing", ""}) {
        // Lands in the spare cell, since status has no entries after setup.
        w.status.value(name) = 1;
        w.handles.value(name);
        w.bus2.value(name);
        w.bus4.value(name);
        w.bus5.value(name);
    }
    EXPECT_EQ(w.status.size(), 0u);
    EXPECT_EQ(w.bus2.size(), 0u);
    EXPECT_EQ(w.handles.size(), 4u);
    EXPECT_EQ(w.bus4.size(), 4u);
    EXPECT_EQ(w.bus5.size(), 0u);
}

TEST(Bus, RegisteredCellsDoNotMoveAsEntriesAreAdded) {
    ats::bus b;
    b.add("m");
    // Taken before 26 more names go in: a reference from value must outlive later adds.
    int32_t* cell = &b.value("m");
    for (char c = 'a'; c <= 'z'; ++c)
        b.add(std::string(3, c));
    EXPECT_EQ(cell, &b.value("m"));
}

} // namespace
