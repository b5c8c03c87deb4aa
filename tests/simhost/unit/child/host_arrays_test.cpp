// The host's arrays: which cells outside them a call wrote, against either guard, and every
// access traced one by one.
#include "tools/simhost/child/host_arrays.hpp"

#include "tools/simhost/os/memory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using simhost::host_arrays;
using simhost::channel::array_id;

TEST(HostArrays, TheWatchedCellsOnEitherSideNameTheElementWritten) {
    struct Case {
        bool at_start;
        int64_t index;
        const char* breach;
    };
    const Case cases[] = {
        {false, -1, "wrote panel[-1]"},
        {false, -100, "wrote panel[-100]"},
        {true, 30, "wrote panel[30]"},
        {true, 1000, "wrote panel[1000]"},
    };
    for (const Case& c : cases) {
        host_arrays arrays(30, 30);
        ASSERT_TRUE(arrays.place(c.at_start)) << arrays.error();
        EXPECT_EQ(arrays.breach(), "");
        arrays.panel()[c.index] = 1;
        EXPECT_EQ(arrays.breach(), c.breach) << c.index;
    }
}

// Each watched cell written alone, nearest the array first: the whole look finds every one, the
// look after every call the near_cells nearest, and the breach names it. The sizes leave the
// pages a run of watched cells that is not a whole number of the look's blocks, fewer than the
// near look takes, and none.
TEST(HostArrays, EveryWatchedCellWrittenIsFoundAndNamed) {
    const auto page_cells = static_cast<int32_t>(simhost::os::page_size() / sizeof(int32_t));
    for (const int32_t size : {30, page_cells - 5, page_cells}) {
        for (const bool at_start : {false, true}) {
            host_arrays arrays(size, size);
            ASSERT_TRUE(arrays.place(at_start)) << arrays.error();
            for (const auto& [elements, name] :
                 {std::pair{arrays.panel(), "panel"}, std::pair{arrays.sound(), "sound"}}) {
                for (int32_t k = 0; k < page_cells - size; ++k) {
                    const int32_t index = at_start ? size + k : -1 - k;
                    elements[index] = 0;
                    EXPECT_FALSE(arrays.intact()) << name << "[" << index << "] of " << size;
                    EXPECT_EQ(arrays.intact_near(),
                              k >= static_cast<int32_t>(host_arrays::near_cells))
                        << name << "[" << index << "] of " << size;
                    EXPECT_EQ(arrays.breach(),
                              "wrote " + std::string(name) + "[" + std::to_string(index) + "]");
                    elements[index] = host_arrays::watch_value;
                }
            }
            EXPECT_TRUE(arrays.intact()) << size;
            EXPECT_TRUE(arrays.intact_near()) << size;
        }
    }
}

TEST(HostArrays, LockedArraysAreNotLookedAt) {
    host_arrays arrays(30, 30);
    arrays.panel()[-1] = 1;
    arrays.open(false);
    EXPECT_FALSE(arrays.is_open());
    EXPECT_EQ(arrays.breach(), "");
    arrays.open(true);
    EXPECT_EQ(arrays.breach(), "wrote panel[-1]");
}

TEST(HostArrays, ATracedCallNotesEveryElementItReadsOrWrites) {
    host_arrays arrays(30, 30);
    ASSERT_TRUE(arrays.trace(true));
    arrays.watch(true);
    if (!arrays.tracing()) GTEST_SKIP() << "this processor's accesses cannot be stepped";
    volatile int32_t* panel = arrays.panel();
    volatile int32_t* sound = arrays.sound();
    int32_t sum = panel[5] + panel[22];
    panel[22] = sum + 1;
    sound[3] = 7;
    sum += panel[-2];
    arrays.watch(false);
    arrays.trace(false);
    EXPECT_EQ(arrays.used(array_id::panel, false).lowest, -2);
    EXPECT_EQ(arrays.used(array_id::panel, false).highest, 22);
    EXPECT_EQ(arrays.used(array_id::panel, true).highest, 22);
    EXPECT_EQ(arrays.used(array_id::sound, true).highest, 3);
    EXPECT_GT(arrays.used(array_id::sound, false).lowest,
              arrays.used(array_id::sound, false).highest); // none read
    EXPECT_EQ(arrays.breach(), "read panel[-2]");
    arrays.open(true);
    EXPECT_EQ(arrays.panel()[22], 1);
    EXPECT_EQ(arrays.sound()[3], 7);
}

} // namespace
