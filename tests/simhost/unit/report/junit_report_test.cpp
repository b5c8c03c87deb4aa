// The JUnit report read back with a reader of its own, as CI systems read it.
#include "tests/simhost/unit/report/fabricated_run.hpp"
#include "tools/simhost/report/junit/junit.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

using simhost::testing::fabricated_run;

TEST(JUnitReport, FailuresAndSkipsAreMarkedTheJUnitWay) {
    // The run keeps a pointer to these options, so they must outlive it.
    simhost::check_options o;
    o.plugin = "m.so";
    const std::string xml = simhost::junit_report(fabricated_run(o));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    // A node that is not found is a null node in pugixml and its attributes read as empty text, so
    // a wrong structure fails in the comparisons below without a crash.
    const pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    EXPECT_STREQ(suite.attribute("tests").value(), "4");
    EXPECT_STREQ(suite.attribute("failures").value(), "1");
    EXPECT_STREQ(suite.attribute("skipped").value(), "1");
    std::vector<std::string> failed, skipped, passed;
    for (const pugi::xml_node c : suite.children("testcase")) {
        EXPECT_STREQ(c.attribute("classname").value(), "simhost.check");
        // Each made-up result took 1500 ms, and JUnit gives times in seconds.
        EXPECT_STREQ(c.attribute("time").value(), "1.500");
        // A missing child is an empty node; that is how a failed, a skipped and a passed case are
        // told apart here. The reason holds <, & and quotes, and must read back exactly as it was
        // before escaping.
        if (!c.child("failure").empty()) {
            failed.emplace_back(c.attribute("name").value());
            EXPECT_STREQ(c.child("failure").attribute("message").value(),
                         "GetPluginVersion returned <1> & \"2\"");
            EXPECT_STREQ(c.child("failure").attribute("type").value(), "failed");
        } else if (!c.child("skipped").empty()) {
            skipped.emplace_back(c.attribute("name").value());
        } else {
            passed.emplace_back(c.attribute("name").value());
        }
    }
    EXPECT_EQ(failed, std::vector<std::string>{"version"});
    EXPECT_EQ(skipped, std::vector<std::string>{"soak"});
    // The warned check stands among the passed ones, as warnings are not errors by default.
    EXPECT_EQ(passed, (std::vector<std::string>{"random", "frame-time"}));
    // A warning is told on its case's output, not as a failure.
    const pugi::xml_node warned = suite.find_child_by_attribute("testcase", "name", "frame-time");
    EXPECT_NE(std::string(warned.child("system-out").text().get()).find("WARN: a frame took"),
              std::string::npos);
}

TEST(JUnitReport, AWarningFailsItsCaseWhenWarningsAreErrors) {
    simhost::check_options o;
    o.warnings_as_errors = true;
    pugi::xml_document doc;
    // The report is a temporary string, which is fine because load_string parses a copy of its
    // own.
    ASSERT_TRUE(doc.load_string(simhost::junit_report(fabricated_run(o)).c_str()));
    const pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    // The same four results now count two failures: version, as before, and frame-time. The type
    // "warning" still tells the second from a check that truly failed.
    EXPECT_STREQ(suite.attribute("failures").value(), "2");
    const pugi::xml_node warned = suite.find_child_by_attribute("testcase", "name", "frame-time");
    EXPECT_STREQ(warned.child("failure").attribute("type").value(), "warning");
}

} // namespace
