// What the platform says about the machine and the files simhost is given.
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/library.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace {

#if !defined(_WIN32)
// -j's default: the cores this process may run on, not all of the machine's.
TEST(Files, TheUsableCoresAreThoseOfTheAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::size_t first = 0;
    while (first < std::size_t{CPU_SETSIZE} && !CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned usable = simhost::os::usable_cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable, 1u);
    EXPECT_EQ(simhost::os::usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
}
#endif

TEST(Files, WhatIsAtAPath) {
    EXPECT_EQ(simhost::os::kind_of(SIMHOST_INTERFACE_HEADER), simhost::os::path_kind::other);
    const std::string header = SIMHOST_INTERFACE_HEADER;
    const std::string folder = header.substr(0, header.find_last_of("/\\"));
    EXPECT_EQ(simhost::os::kind_of(folder), simhost::os::path_kind::folder);
    EXPECT_EQ(simhost::os::kind_of(folder + "/no-such-file"), simhost::os::path_kind::missing);
}

} // namespace
