// Which checks a run chooses: --only, --skip and --level against the table.
#include "tools/simhost/checks/runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> names(const simhost::check_options& o) {
    std::vector<std::string> out;
    for (const simhost::check* c : simhost::chosen_checks(o))
        out.emplace_back(c->name);
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& name) {
    return std::find(v.begin(), v.end(), name) != v.end();
}

TEST(ChosenChecks, LevelOnlyAndSkip) {
    simhost::check_options o;
    o.level = 1;
    const auto quick = names(o);
    EXPECT_TRUE(has(quick, "exports"));
    EXPECT_TRUE(has(quick, "first-call:Load"));
    EXPECT_FALSE(has(quick, "random"));     // level 2
    EXPECT_FALSE(has(quick, "null-panel")); // level 3
    o.level = 2;
    EXPECT_TRUE(has(names(o), "random"));
    EXPECT_FALSE(has(names(o), "null-panel"));
    o.level = 3;
    EXPECT_EQ(names(o).size(), simhost::checks().size());

    o.skip = {"random", "exports"};
    const auto skipped = names(o);
    EXPECT_FALSE(has(skipped, "random"));
    EXPECT_FALSE(has(skipped, "exports"));
    EXPECT_EQ(skipped.size(), simhost::checks().size() - 2);

    // --only takes checks of any level, in the table's order, and --skip still wins.
    o = {};
    o.level = 1;
    o.only = {"null-panel", "version", "random"};
    EXPECT_EQ(names(o), (std::vector<std::string>{"version", "random", "null-panel"}));
    o.skip = {"random"};
    EXPECT_EQ(names(o), (std::vector<std::string>{"version", "null-panel"}));
}

TEST(ChosenChecks, TheGateComesFirst) {
    simhost::check_options o;
    const auto chosen = simhost::chosen_checks(o);
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front()->how, simhost::check::kind::gate);
}

} // namespace
