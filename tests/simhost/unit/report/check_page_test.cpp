// The check's page, from a made-up run: each check's row, the histograms of the call times the
// children counted, and a failure whose calls cannot be played again, said so.
#include "tests/simhost/unit/report/fabricated_run.hpp"
#include "tools/simhost/report/html/check_page.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using simhost::channel::outcome;
using simhost::channel::time_bin;
using simhost::channel::time_bin_floor;

// Call times are counted in bins, and the page turns those counts into charts and percentiles. The
// first test fixes the edges of the bins, on which the times printed on the page rest. The others
// fill in a fabricated run, render it with html_check_report and search the HTML for fragments.
TEST(CallTimeBins, FourToAnOctaveFromOneNanosecond) {
    struct Case {
        int64_t ns;
        std::size_t bin;
    };
    // The bin is four times the octave plus the quarter within it. 1000 lies in octave 9, from
    // 512, in quarters of 128: (1000 - 512) / 128 gives 3, so 4 * 9 + 3 = 39. Times below 1 go to
    // bin 0, and those from 2^40 up share the last bin, 159.
    const Case cases[] = {
        {-5, 0},
        {0, 0},
        {1, 0},
        {2, 4},
        {3, 6},
        {4, 8},
        {5, 9},
        {7, 11},
        {8, 12},
        {1000, 39},
        {1023, 39},
        {1024, 40},
        {1279, 40},
        {1280, 41},
        {int64_t{1} << 39, 156},
        {int64_t{1} << 40, 159},
        {INT64_MAX, 159},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_bin(c.ns), c.bin) << c.ns;
        // Each time is within its bin's edges.
        if (c.ns >= 1 && c.bin < simhost::channel::time_bins - 1) {
            EXPECT_LE(time_bin_floor(c.bin), static_cast<double>(c.ns)) << c.ns;
            EXPECT_LT(static_cast<double>(c.ns), time_bin_floor(c.bin + 1)) << c.ns;
        }
    }
}

TEST(CheckPage, EachCheckItsVerdictAndTheTimesOfItsCalls) {
    simhost::check_options o;
    o.plugin = "my <plugin>.so";
    simhost::check_run run = simhost::testing::fabricated_run(o);
    // Elapse: 98 calls near 100 ns, one near 10 us and one near 5 ms, over two checks.
    const auto elapse = static_cast<std::size_t>(simhost::entry::Elapse);
    // The counts of both results are added up for the chart: 60 + 38 + 1 + 1 = 100 calls.
    run.results[0].times.count[elapse][time_bin(100)] = 60;
    run.results[1].times.count[elapse][time_bin(100)] = 38;
    run.results[1].times.count[elapse][time_bin(10000)] = 1;
    run.results[1].times.count[elapse][time_bin(5000000)] = 1;
    run.results[1].times.count[static_cast<std::size_t>(simhost::entry::KeyDown)][time_bin(50)] = 7;
    const std::string page = simhost::html_check_report(run);
    // Percentiles are given as the upper edge of their bin. 100 ns lies in the bin from 96 to 112,
    // hence a median under 112 ns; the 99th of 100 calls is the one of 10 us, whose bin ends at
    // 10240 ns.
    const char* wanted[] = {
        "<td class=\"mono\">my &lt;plugin&gt;.so</td>",
        "<code>random</code></th><td class=\"num\">2</td><td class=\"good\"><strong>PASS",
        "<code>frame-time</code></th><td class=\"num\">2</td><td class=\"warn\"><strong>WARN",
        "<td class=\"bad\"><strong>FAIL</strong></td><td>GetPluginVersion returned &lt;1&gt; "
        "&amp; &quot;2&quot;",
        "<td class=\"muted\"><strong>SKIP",
        "<th scope=\"row\">not carried out</th><td class=\"mono\">soak (the run fails for it; "
        "--allow-incomplete accepts it)</td>",
        ">Elapse: 100 calls</title>",
        "median under 112 ns, p99 under 10.24 us, p99.9 under 5.243 ms, worst from 4.194 ms to "
        "5.243 ms",
        ">KeyDown: 7 calls</title>",
    };
    for (const char* w : wanted)
        EXPECT_NE(page.find(w), std::string::npos) << w;
    EXPECT_EQ(page.find("SetSignal:"), std::string::npos); // no calls, no chart
}

TEST(CheckPage, AFailureWhoseCallsCannotBePlayedAgainSaysWhy) {
    simhost::check_options o;
    simhost::check_run run = simhost::testing::fabricated_run(o);
    // The file cannot be read, and the page must still be made, with the path and the reason in
    // place of the picture.
    run.results[2].replay_file = "/no/such/folder/random.scn";
    const std::string page = simhost::html_check_report(run);
    EXPECT_NE(page.find("/no/such/folder/random.scn: no picture: "), std::string::npos);
}

} // namespace
