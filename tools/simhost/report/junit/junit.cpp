/*
 * Writes JUnit XML for a run of checks and for a drive. Each entry point first renders its cases
 * into one string and tallies them on the way, then renders the totals as attributes, and
 * junit_document puts both inside the shared outer elements. The order matters because the totals
 * stand ahead of the cases in the document but are known only after them. Pieces are passed on as
 * finished XML, so each value has to be escaped where its piece is made.
 */
#include "tools/simhost/report/junit/junit.hpp"

#include "tools/simhost/report/junit/xml_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace simhost {

namespace {

// The result begins with a space, so calls can be chained straight after an element's name or
// after one another.
std::string attribute(const char* name, std::string_view value) {
    return xml_attribute(name, value);
}

// Milliseconds as seconds with three decimals: 7 gives "0.007" and 1234 gives "1.234". Even the
// largest int64_t needs about 20 characters, so the buffer holds any value.
std::string seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

// The document both commands write: <testsuites> holding one <testsuite> for the module, the same
// totals on both (attributes, as written), the run's properties, then the cases.
std::string junit_document(std::string_view command, const std::string& module,
                           const std::string& totals,
                           std::initializer_list<std::pair<const char*, std::string>> properties,
                           const std::string& cases) {
    // `totals` and `cases` go in as they are, without escaping; only the command, the module and
    // the properties are escaped here.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
                      attribute("name", command) + totals + ">\n  <testsuite" +
                      attribute("name", std::string(command) + " " + module) + totals +
                      ">\n    <properties>\n";
    for (const auto& [name, value] : properties)
        out += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
    return out + "    </properties>\n" + cases + "  </testsuite>\n</testsuites>\n";
}

// ---- check: a case per check ----

bool failed(const check_result& r) {
    return r.outcome == channel::outcome::fail || r.outcome == channel::outcome::fault;
}

// A warning fails its case when warnings fail the run, so that CI shows which check it was.
bool fails_case(const check_result& r, bool warnings_as_errors) {
    return failed(r) || (warnings_as_errors && r.outcome == channel::outcome::warn);
}

// The opening tag is left without its end until the body is known: a case with nothing to tell
// closes itself, any other gets a body and a closing tag.
std::string junit_case(const check_result& r, bool warnings_as_errors) {
    std::string out = "    <testcase" + attribute("name", r.what->name) +
                      attribute("classname", "simhost.check") +
                      attribute("time", seconds(r.elapsed_ms));
    std::string body;
    if (fails_case(r, warnings_as_errors)) {
        // The first match wins, so a result that is both faulted and unusable is typed "faulted".
        // A warning gets here only when warnings fail the run.
        const char* type = r.simhost_failed                      ? "simhost"
                           : r.faulted                           ? "faulted"
                           : r.unusable                          ? "unusable"
                           : r.outcome == channel::outcome::warn ? "warning"
                                                                 : "failed";
        std::string detail = r.reason;
        // The seed is told only together with the command that uses it; without a command, neither
        // is written.
        if (!r.reproduce.empty()) {
            detail += "\nseed " + std::to_string(r.seed) + "; reproduce: " + r.reproduce;
        }
        if (!r.replay.empty()) detail += "\nreplay: " + r.replay;
        // The reason is written twice: alone in the message attribute, and at the head of the
        // element's text with the seed and replay lines after it. The text is escaped as content,
        // which keeps its line breaks as they are.
        body += "      <failure" + attribute("message", r.reason) + attribute("type", type) + ">" +
                xml_escaped(detail, false) + "</failure>\n";
    } else if (r.outcome == channel::outcome::skip) {
        body += "      <skipped" + attribute("message", r.reason) + "/>\n";
    }
    // JUnit has no warning, nor a note on a pass (the seed of a random run): they are told on the
    // case's output, which CI systems show beside it.
    std::string said;
    // This does not depend on fails_case: when warnings fail the run, a warning has both a failure
    // element and this line.
    if (r.outcome == channel::outcome::warn) said += "WARN: " + r.reason + "\n";
    if (r.outcome == channel::outcome::pass && !r.reason.empty()) said += r.reason + "\n";
    if (!r.output.empty() && r.outcome != channel::outcome::pass) said += r.output.text();
    if (!said.empty()) body += "      <system-out>" + xml_escaped(said, false) + "</system-out>\n";
    if (body.empty()) return out + "/>\n";
    return out + ">\n" + body + "    </testcase>\n";
}

// ---- drive: a case per expect line, and one for the drive playing to its end ----

std::string base_name(const std::string& path) {
    // Either separator counts, whatever the platform: "a\b/c.txt" gives "c.txt". A path without
    // one is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tally for a drive, raised by expectation_case as it renders each case, so that the totals
// agree with the elements written.
struct counts {
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
};

// Renders one expectation and counts it in `n`, so it must be called exactly once for each.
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
    case drive_record::finding::not_reached:
        break;
    }
    // An expectation never reached was not shown to be wrong, so it is an error and not a failure.
    // The drive's fault is given as the cause when there is one.
    ++n.errors;
    const std::string why = "not reached: " + (d.fault.empty() ? "the drive ended" : d.fault);
    return out + ">\n      <error" + attribute("message", why) + attribute("type", "not reached") +
           "/>\n    </testcase>\n";
}

} // namespace

// Needs run.options to be set, as it is read without a check.
std::string junit_report(const check_run& run) {
    const check_options& o = *run.options;
    int64_t total_ms = 0;
    std::size_t failing = 0;
    std::string cases;
    for (const check_result& r : run.results) {
        total_ms += r.elapsed_ms;
        // The same test that junit_case uses, so the "failures" attribute equals the number of
        // failure elements. With 2 failed checks and 1 warning it is 3 when warnings fail the run,
        // and 2 otherwise.
        if (fails_case(r, o.warnings_as_errors)) ++failing;
        cases += junit_case(r, o.warnings_as_errors);
    }
    // "errors" is fixed at 0 because junit_case writes no error elements: a fault is a failure
    // here. The time is summed in milliseconds and turned into seconds once.
    const std::string totals = attribute("tests", std::to_string(run.results.size())) +
                               attribute("failures", std::to_string(failing)) +
                               attribute("errors", "0") +
                               attribute("skipped", std::to_string(run.totals.skipped)) +
                               attribute("time", seconds(total_ms));
    return junit_document("simhost check", o.plugin, totals,
                          {{"module", o.plugin},
                           {"simhost.version", SIMHOST_VERSION},
                           {"level", std::to_string(o.level)}},
                          cases);
}

std::string drive_junit(const drive_record& d) {
    counts n;
    std::string cases;
    for (const drive_record::scenario_record& s : d.scenarios) {
        for (const drive_record::expectation& e : s.expectations)
            cases += expectation_case(d, s, e, n);
    }
    // A drive that did not play to its end is never read as passed, expectations or none.
    ++n.tests;
    // This case comes on top of the expectations: a drive with 4 of them reports 5 tests, and one
    // with none still reports 1.
    cases += "    <testcase" + attribute("classname", "simhost.drive") +
             attribute("name", "plays to its end");
    if (d.faulted) {
        ++n.errors;
        cases += ">\n      <error" + attribute("message", d.fault) +
                 attribute("type", d.simhost_failed ? "simhost" : "faulted") +
                 "/>\n    </testcase>\n";
    } else {
        cases += "/>\n";
    }
    // Built only now, after the last change to `n`. A drive has no skipped cases, hence the fixed
    // 0.
    const std::string totals = attribute("tests", std::to_string(n.tests)) +
                               attribute("failures", std::to_string(n.failures)) +
                               attribute("errors", std::to_string(n.errors)) +
                               attribute("skipped", "0");
    return junit_document("simhost drive", d.module, totals,
                          {{"module", d.module}, {"simhost.version", SIMHOST_VERSION}}, cases);
}

} // namespace simhost
