/*
 * Builds a drive's JUnit document as one string. Each expectation becomes a test case through
 * expectation_case, which also adds to the shared counts, and a last case tells whether the drive
 * played to its end. The header with the totals is put together after the cases, because the
 * counts are complete only then.
 */
#include "tools/simhost/report/drive_junit.hpp"

#include "tools/simhost/report/xml_text.hpp"

#include <cstddef>
#include <string_view>

namespace simhost {

namespace {

std::string attribute(const char* name, std::string_view value) {
    return xml_attribute(name, value);
}

// Both separators count, whatever the platform: "runs\a/b.txt" gives "b.txt", and a path with
// neither comes back whole.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct counts {
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
};

std::string expectation_case(const drive_record& d, const drive_record::scenario_record& s,
                             const drive_record::expectation& e, counts& n) {
    ++n.tests;
    const std::string where = s.file + ":" + std::to_string(e.line);
    std::string out = "    <testcase" +
                      attribute("classname", "simhost.drive." + base_name(s.file)) +
                      attribute("name", where + ": " + e.text);
    switch (e.result) {
    case drive_record::finding::held:
        return out + "/>\n";
    case drive_record::finding::failed: {
        ++n.failures;
        const std::string got = "got " + std::to_string(e.got);
        return out + ">\n      <failure" + attribute("message", got) + attribute("type", "failed") +
               ">" + xml_escaped(where + ": " + e.text + ": " + got, false) +
               "</failure>\n    </testcase>\n";
    }
    // Leaves the switch for the error case below, which gives the drive's fault as the reason if
    // there is one.
    case drive_record::finding::not_reached:
        break;
    }
    ++n.errors;
    const std::string why = "not reached: " + (d.fault.empty() ? "the drive ended" : d.fault);
    return out + ">\n      <error" + attribute("message", why) + attribute("type", "not reached") +
           "/>\n    </testcase>\n";
}

} // namespace

std::string drive_junit(const drive_record& d) {
    counts n;
    std::string cases;
    for (const drive_record::scenario_record& s : d.scenarios) {
        for (const drive_record::expectation& e : s.expectations)
            cases += expectation_case(d, s, e, n);
    }
    // A drive that did not play to its end is never read as passed, expectations or none.
    ++n.tests;
    cases += "    <testcase" + attribute("classname", "simhost.drive") +
             attribute("name", "plays to its end");
    // The type tells simhost's own failure from a fault of the module.
    if (d.faulted) {
        ++n.errors;
        cases += ">\n      <error" + attribute("message", d.fault) +
                 attribute("type", d.simhost_failed ? "simhost" : "faulted") +
                 "/>\n    </testcase>\n";
    } else {
        cases += "/>\n";
    }
    // The same totals serve both elements, as there is a single suite. One expectation held, one
    // failed and one not reached in a faulted drive give 4 tests, 1 failure and 2 errors.
    const std::string totals = attribute("tests", std::to_string(n.tests)) +
                               attribute("failures", std::to_string(n.failures)) +
                               attribute("errors", std::to_string(n.errors)) +
                               attribute("skipped", "0");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
           attribute("name", "simhost drive") + totals + ">\n  <testsuite" +
           attribute("name", "simhost drive " + d.module) + totals + ">\n    <properties>\n" +
           "      <property" + attribute("name", "module") + attribute("value", d.module) +
           "/>\n      <property" + attribute("name", "simhost.version") +
           attribute("value", SIMHOST_VERSION) + "/>\n    </properties>\n" + cases +
           "  </testsuite>\n</testsuites>\n";
}

} // namespace simhost
