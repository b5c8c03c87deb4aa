// A drive's JSON, written around its frames: one document that parses, with the columns, every
// frame's elements by name, and the expectations.
#include "tools/simhost/report/json/json_report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using simhost::column;

TEST(DriveJson, FramesAndExpectationsInOneDocument) {
    simhost::drive_record record;
    record.module = "guard.so";
    record.scenarios.push_back(
        {"a.scn", 2, {{5, "expect panel 30 1", 1, simhost::drive_record::finding::failed, 0}}});
    record.exit_status = 1;
    const std::vector<column> columns = {{column::source::panel, 30}, {column::source::sound, 3}};
    simhost::drive_json json(record, columns);
    // The arrays must reach past the highest column index: 32 entries cover panel[30] and 4 cover
    // sound[3].
    std::vector<int32_t> panel(32, 0);
    std::vector<int32_t> sound(4, 0);
    simhost::frame_row row;
    // Only power is told; brake stays unset and must come out as null, not as 0.
    row.driver.power = 2;
    // The document is built in pieces, so head, then each frame, then tail must be joined in this
    // order. A missing or extra comma between two frames would make the parse below throw.
    std::string text = json.head();
    for (int32_t i = 1; i <= 2; ++i) {
        row.state.time = 20 * i;
        panel[30] = i - 1;
        // The second handle is the power, 2 in both frames. Frame 1 has panel[30] at 0 and no
        // failure; frame 2 has time 40, panel[30] at 1 and "failed".
        text += json.frame("a.scn", {&row, {0, 2, 1, 0}, &panel, &sound, i == 2 ? "failed" : ""});
    }
    text += json.tail();
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["columns"], nlohmann::json({"panel[30]", "sound[3]"}));
    ASSERT_EQ(doc["frames"].size(), 2u);
    EXPECT_EQ(doc["frames"][1]["time_ms"], 40);
    EXPECT_EQ(doc["frames"][1]["elements"]["panel[30]"], 1);
    EXPECT_EQ(doc["frames"][0]["elements"]["panel[30]"], 0);
    // An element that stays 0 is still written under its name, because the columns decide what
    // each frame lists.
    EXPECT_EQ(doc["frames"][1]["elements"]["sound[3]"], 0);
    EXPECT_EQ(doc["frames"][0]["driver"]["power"], 2);
    EXPECT_TRUE(doc["frames"][0]["driver"]["brake"].is_null());
    EXPECT_EQ(doc["frames"][1]["returned"]["power"], 2);
    EXPECT_EQ(doc["frames"][1]["failed"], "failed");
    EXPECT_EQ(doc["scenarios"][0]["expectations"][0]["result"], "failed");
    EXPECT_EQ(doc["totals"]["failed"], 1);
    EXPECT_EQ(doc["exit_status"], 1);
}

} // namespace
