// A drive's CSV against a golden file: the first difference by line and column, the reals of each
// column within its tolerance (absolute near zero, relative far from it), everything else
// exactly, and columns matched by name.
#include "tools/simhost/replay/golden.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const header = "scenario,time_ms,speed,reverser,panel[30],events\n";

std::string row(const std::string& time, const std::string& speed,
                const std::string& reverser = "1", const std::string& panel = "0",
                const std::string& events = "\"\"") {
    return "\"a.scn\"," + time + "," + speed + "," + reverser + "," + panel + "," + events + "\n";
}

simhost::csv_tolerance reals(double tolerance = 1e-6) {
    return {{"speed"}, tolerance, {}};
}

TEST(GoldenCsv, RealsWithinTheirToleranceAreEqual) {
    struct Case {
        const char* name;
        std::string golden, drive;
        bool equal;
    };
    const Case cases[] = {
        {"the same text", "28.125", "28.125", true},
        {"near zero, within the absolute tolerance", "0", "0.0000009", true},
        {"near zero, past it", "0", "0.000002", false},
        {"below 1, absolute", "0.5", "0.5000009", true},
        {"far from zero, within the relative tolerance", "1000000", "1000000.9", true},
        {"far from zero, past it", "1000000", "1000002", false},
        {"a negative value", "-250", "-250.0002", true},
        {"NaN and NaN", "nan", "nan", true},
        {"NaN and a number", "nan", "0", false},
        {"infinities", "inf", "inf", true},
        {"opposite infinities", "inf", "-inf", false},
        {"an infinity and a number", "inf", "5", false},
        {"a number and text", "1", "one", false},
    };
    for (const Case& c : cases) {
        const auto d = simhost::compare_csv(header + row("20", c.golden),
                                            header + row("20", c.drive), reals());
        EXPECT_EQ(!d.has_value(), c.equal) << c.name;
        if (d) {
            EXPECT_EQ(d->column, "speed") << c.name;
            EXPECT_EQ(d->line, 2u) << c.name;
            ASSERT_TRUE(d->tolerance) << c.name;
            EXPECT_EQ(*d->tolerance, 1e-6) << c.name;
        }
    }
}

// A handle or an element is an integer the module chose: one apart is a difference at any
// scale, and no tolerance of the reals applies to it.
TEST(GoldenCsv, IntegersAndTextAreComparedExactly) {
    const std::string golden = header + row("20", "0", "1", "1000000");
    const auto element =
        simhost::compare_csv(golden, header + row("20", "0", "1", "1000001"), reals(1e-3));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->column, "panel[30]");
    EXPECT_FALSE(element->tolerance);
    const auto time =
        simhost::compare_csv(golden, header + row("20.0", "0", "1", "1000000"), reals(1e-3));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->column, "time_ms");
}

TEST(GoldenCsv, AColumnMayHaveItsOwnTolerance) {
    simhost::csv_tolerance t{{"speed", "location"}, 1e-9, {{"speed", 1e-3}}};
    EXPECT_EQ(t.of("speed"), 1e-3);
    EXPECT_EQ(t.of("location"), 1e-9);
    EXPECT_FALSE(t.of("reverser"));
    const std::string golden = header + row("20", "30");
    EXPECT_FALSE(simhost::compare_csv(golden, header + row("20", "30.0001"), t));
    const auto past = simhost::compare_csv(golden, header + row("20", "30.1"), t);
    ASSERT_TRUE(past);
    EXPECT_EQ(*past->tolerance, 1e-3);
}

TEST(GoldenCsv, TheFirstDifferenceIsNamedByLineColumnAndTime) {
    const std::string golden = header + row("20", "0") + row("40", "30") + row("60", "30");
    const std::string drive = header + row("20", "0") + row("40", "30", "0") + row("60", "31");
    const auto d = simhost::compare_csv(golden, drive, reals());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->line, 3u);
    EXPECT_EQ(d->column, "reverser");
    EXPECT_EQ(d->first, "time_ms 40");
    EXPECT_EQ(d->expected, "1");
    EXPECT_EQ(d->got, "0");
}

// The module moved its indicator from panel element 30 to 33: the header names both.
TEST(GoldenCsv, ColumnsAreMatchedByName) {
    const std::string moved = "scenario,time_ms,speed,reverser,panel[33],events\n";
    const auto d = simhost::compare_csv(header + row("20", "0"), moved + row("20", "0"), reals());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->line, 1u);
    EXPECT_EQ(d->columns, "panel[30] in the golden file only; panel[33] in the drive only");
    // The same columns in another order are the same CSV; a value is found by its name.
    const std::string reordered = "scenario,time_ms,speed,panel[30],reverser,events\n";
    const std::string golden = header + row("20", "0", "1", "5");
    EXPECT_FALSE(simhost::compare_csv(golden, reordered + "\"a.scn\",20,0,5,1,\"\"\n", reals()));
    const auto swapped =
        simhost::compare_csv(golden, reordered + "\"a.scn\",20,0,1,5,\"\"\n", reals());
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->column, "reverser");
    EXPECT_EQ(swapped->got, "5");
}

TEST(GoldenCsv, RowsOneSideLacks) {
    const std::string golden = header + row("20", "0") + row("40", "0");
    const auto shorter = simhost::compare_csv(golden, header + row("20", "0"), reals());
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->line, 3u);
    EXPECT_TRUE(shorter->column.empty());
    EXPECT_EQ(shorter->got, "no more rows");
    const auto longer = simhost::compare_csv(header + row("20", "0"), golden, reals());
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->line, 3u);
    EXPECT_EQ(longer->expected, "no more rows");
    // A quoted field keeps its commas; Windows line ends read the same.
    const std::string quoted = header + row("20", "0", "1", "0", "\"key_down 4, key_up 4\"");
    std::string crlf = quoted;
    crlf.insert(crlf.find('\n'), "\r");
    EXPECT_FALSE(simhost::compare_csv(quoted, crlf, reals()));
}

} // namespace
