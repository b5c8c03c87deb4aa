// The check reports read back: the exit status a result asks for, the lines for a person and the
// JSON for scripts.
#include "tests/simhost/unit/report/fabricated_run.hpp"
#include "tools/simhost/report/check_report.hpp"
#include "tools/simhost/report/json/json_report.hpp"
#include "tools/simhost/report/text/check_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using simhost::channel::outcome;
using simhost::testing::fabricated_run;
using simhost::testing::result;

// Results made by hand go through each form of the report: exit status, text lines and JSON. A
// single result maps to 0, 1, 3 or 4, where the unusable and faulted flags lift it above the plain
// 1 of a failure. A skipped check also asks for 1, unless the caller allows incomplete runs. The
// text and JSON tests then compare whole strings or parsed fields, so a change of wording in the
// reports has to be made here too.
TEST(CheckStatus, EachResultAsksForItsStatus) {
    struct Case {
        simhost::check_result r;
        int status;
    };
    simhost::check_result faulted = result("random", outcome::fault, "crashed");
    faulted.faulted = true;
    simhost::check_result unusable = result("exports", outcome::fail, "cannot load");
    unusable.unusable = true;
    const Case cases[] = {
        {result("version", outcome::pass), 0},
        {result("frame-time", outcome::warn, "slow"), 0},
        {result("soak", outcome::skip, "too slow"), 1},
        {result("version", outcome::fail, "0x00010000"), 1},
        {unusable, 3},
        {faulted, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::status_of(c.r), c.status) << c.r.what->name;
    // The user may let a run end without a check it could not carry out, and nothing else.
    EXPECT_EQ(simhost::status_of(result("soak", outcome::skip, "too slow"), true), 0);
    // The permission covers skipped checks only; a failure still gives 1.
    EXPECT_EQ(simhost::status_of(result("version", outcome::fail, "0x00010000"), true), 1);
}

TEST(TextReport, TheSummaryNamesTheChecksNotCarriedOut) {
    // The skipped checks are listed in the order of the results, and the warning between them is
    // not listed, since that check did run.
    std::vector<simhost::check_result> results = {
        result("version", outcome::pass), result("soak", outcome::skip, "too slow"),
        result("frame-time", outcome::warn, "slow"), result("memory", outcome::skip, "too slow")};
    EXPECT_EQ(simhost::not_carried_out(results, false),
              "not carried out: soak, memory (the run fails for it; --allow-incomplete accepts "
              "it)\n");
    EXPECT_EQ(simhost::not_carried_out(results, true),
              "not carried out: soak, memory (allowed by --allow-incomplete)\n");
    results.pop_back();
    // With memory and then soak removed, a pass and a warning remain, and the text is empty rather
    // than a line with no names.
    results.erase(results.begin() + 1);
    EXPECT_EQ(simhost::not_carried_out(results, false), "");
    // When the module cannot be used, the gate's failure is the finding.
    simhost::check_result unusable = result("exports", outcome::fail, "cannot load");
    unusable.unusable = true;
    // The unusable result silences the line even though soak was skipped and incomplete runs are
    // not allowed.
    EXPECT_EQ(simhost::not_carried_out({unusable, result("soak", outcome::skip, "cannot be used")},
                                       false),
              "");
}

TEST(JsonReport, EveryCheckWithItsOutcome) {
    simhost::check_options o;
    o.plugin = "m.so";
    // parse throws on malformed JSON, which fails the test by itself.
    const auto doc = nlohmann::json::parse(simhost::json_report(fabricated_run(o)));
    // Checked with ASSERT because doc is const: its [] does not add a missing entry, so the
    // indices below must exist.
    ASSERT_EQ(doc["checks"].size(), 4u);
    const std::vector<std::string> outcomes = {"pass", "warn", "fail", "skip"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(doc["checks"][i]["outcome"], outcomes[i]) << i;
    // A seed is written as text, not as a number, and a check without one has null.
    EXPECT_EQ(doc["checks"][0]["seed"], "7");
    EXPECT_TRUE(doc["checks"][1]["seed"].is_null());
    // Parsing undoes the escaped quotes, and < and & come through as they are, unlike on the HTML
    // page.
    EXPECT_EQ(doc["checks"][2]["reason"], "GetPluginVersion returned <1> & \"2\"");
    EXPECT_EQ(doc["totals"]["passed"], 1);
    EXPECT_EQ(doc["totals"]["warned"], 1);
    EXPECT_EQ(doc["totals"]["failed"], 1);
    EXPECT_EQ(doc["totals"]["skipped"], 1);
    // The failed and the skipped check both ask for 1.
    EXPECT_EQ(doc["exit_status"], 1);
    EXPECT_EQ(doc["module"], "m.so");
}

TEST(TextReport, OneLinePerCheckAndTheTotals) {
    // The reason follows the name after a colon; the 1.5 s comes from the shared result() helper,
    // as nothing here sets a duration.
    EXPECT_EQ(simhost::text_line(result("version", outcome::fail, "returned 1")),
              "FAIL  version: returned 1 [1.5 s]\n");
    EXPECT_EQ(simhost::text_line(result("soak", outcome::skip, "too slow")),
              "SKIP  soak: too slow [1.5 s]\n");
    simhost::check_options o;
    EXPECT_EQ(simhost::text_totals(fabricated_run(o).totals),
              "1 passed, 1 warned, 1 failed, 1 skipped\n");
}

} // namespace
