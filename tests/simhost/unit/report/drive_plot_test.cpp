// The page of a drive, fed a made-up run as a child streams it: what the charts and markers say,
// the text the page escapes, and the call times read from a check's finding.
#include "tools/simhost/report/html/check_page.hpp"
#include "tools/simhost/report/html/drive_plot.hpp"
#include "tools/simhost/report/html/html_page.hpp"
#include "tools/simhost/report/html/html_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using simhost::call;
using simhost::entry;

// A run the way a child streams it: results only for frames and for calls that wrote elements.
struct made_up_run {
    std::vector<call> calls;
    std::vector<
        std::pair<simhost::channel::result_header, std::vector<simhost::channel::element_change>>>
        results;

    // The tag is the scenario line that made the call, from which place() builds "a.scn:3". The
    // default 0 stands for a call with no line to name.
    void add(call c, int32_t tag = 0) {
        c.tag = tag;
        calls.push_back(c);
    }
    void frame(int32_t time, float speed, Handles out,
               std::vector<simhost::channel::element_change> changes = {}) {
        VehicleState s{};
        s.time = time;
        s.speed = speed;
        add(call::with(entry::Elapse, s));
        simhost::channel::result_header h{};
        // The call has just been appended, so the size is its number, counted from 1.
        h.call = static_cast<uint32_t>(calls.size());
        h.entry = static_cast<uint8_t>(entry::Elapse);
        h.has_value = 1;
        h.handles = out;
        // The count has to be read before the next line moves the changes away.
        h.changes = static_cast<uint32_t>(changes.size());
        results.emplace_back(h, std::move(changes));
    }

    // The source refers back to this run through its captured pointer, so the run must outlive the
    // plot and stay where it is. Adding calls later may also invalidate pointers that call_at has
    // already handed out.
    simhost::plot_source source() const {
        simhost::plot_source s;
        s.call_at = [this](uint32_t n) {
            // Call numbers begin at 1: number 1 is calls[0], while 0 or a number past the end
            // gives a null pointer.
            return n > 0 && n <= calls.size() ? &calls[n - 1] : nullptr;
        };
        s.place = [](int32_t tag) { return tag > 0 ? "a.scn:" + std::to_string(tag) : ""; };
        return s;
    }

    void feed(simhost::drive_plot& plot, std::size_t run = 0) const {
        for (const auto& [h, changes] : results)
            plot.result(run, h, changes.data());
        // Ending with the full count tells the plot of the calls that sent no result, such as the
        // Load and the key.
        plot.ended(run, static_cast<uint32_t>(calls.size()));
    }
};

constexpr int32_t panel = static_cast<int32_t>(simhost::channel::array_id::panel);

// Load is call 1, the reverser call 2, the first frame call 3 and the key call 4, followed by
// frames 2 to 50000. Frame 25000, at 500 s, alone has speed 120 and brake 8, and the beacon
// follows frame 30000.
made_up_run a_drive() {
    made_up_run run;
    run.add(call::of(entry::Load), 1);
    run.add(call::with(entry::SetReverser, int32_t{1}), 2);
    run.frame(20, 30.0F, {0, 0, 1, 0});
    run.add(call::with(entry::KeyDown, int32_t{4}), 3);
    for (int32_t f = 2; f <= 50000; ++f) {
        const bool spike = f == 25000;
        std::vector<simhost::channel::element_change> written;
        if (f == 2) written.push_back({panel, 22, 1});
        // The module returns reverser 1 on the first frame and 0 after it, so what it returned
        // differs from what the driver set.
        run.frame(f * 20, spike ? 120.0F : 30.0F, {spike ? 8 : 0, 0, f >= 2 ? 0 : 1, 0}, written);
        if (f == 30000) run.add(call::with(entry::SetBeaconData, BeaconData{99, 0, 50.0F, 1}), 4);
    }
    return run;
}

TEST(DrivePlot, ChartsAndMarkersSayWhatTheDriveDid) {
    const made_up_run run = a_drive();
    simhost::drive_plot plot(run.source());
    // The section is opened before the results, calls and expectations that belong to it.
    plot.section("a.scn");
    run.feed(plot);
    // The flag marks the expectation as failed and the last number is what was found, which gives
    // "got 0" in the text below.
    plot.expectation("a.scn:7", "expect reverser 1", true, 0);
    const std::string html = plot.html();
    const char* wanted[] = {
        "speed: 30 to 120 km/h",      // the spike of one frame, through the decimation
        "driver: 1 position",         // told by the SetReverser before the first frame
        "returned: 0 to 1 position",  // what came back
        "returned: 0 to 8 notch",     // the brake's one-frame spike
        "panel[22]",                  // the element written
        "key_down 4 (a.scn:3)",       // the key's marker, with its line
        ">4\u2193</text>",            // and its label
        "beacon 99 0 50 1 (a.scn:4)", // the beacon, type and value
        ">99:1</text>",
        "a.scn:7: expect reverser 1: got 0", // the failed expectation
        "load (a.scn:1)",
        "50,000 frames",
    };
    for (const char* w : wanted)
        EXPECT_NE(html.find(w), std::string::npos) << w;
    // 200,000 bytes for 50,000 frames is under 4 bytes a frame, so the page can only pass if the
    // series are decimated before they are drawn.
    EXPECT_LT(html.size(), 200000u);
}

TEST(DrivePlot, AFaultIsMarkedInTheFrameThatNeverReturned) {
    made_up_run run;
    run.add(call::of(entry::Load), 1);
    run.add(call::with(entry::SetPower, int32_t{-5}), 2);
    VehicleState s{};
    s.time = 740;
    s.speed = 12.5F;
    run.add(call::with(entry::Elapse, s), 3); // crashed in it: no result
    simhost::drive_plot plot(run.source());
    plot.section("crash.scn");
    // Two of the three calls came back; the third is the Elapse that crashed. Its speed and time
    // must still be shown although no result for it exists.
    plot.ended(0, 2);
    // Passing the call lets the marker take its time from the state: 740 ms becomes "at 0.740 s".
    plot.finding(0, "crashed (SIGSEGV) in Elapse, frame 1 (crash.scn:3)", "crashed in Elapse",
                 &run.calls[2]);
    const std::string html = plot.html();
    // The Load reads a.scn even in the section crash.scn, because the place comes from the
    // source's own function and not from the section's title.
    for (const char* w :
         {"crashed (SIGSEGV) in Elapse, frame 1 (crash.scn:3)", "at 0.740 s",
          "\u2717 crashed in Elapse", "driver: -5 notch", "speed: 12.5 km/h", "load (a.scn:1)"}) {
        EXPECT_NE(html.find(w), std::string::npos) << w;
    }
}

TEST(DrivePlot, TwoRunsOverlaidWithTheirDivergence) {
    made_up_run a;
    a.add(call::of(entry::Load), 1);
    a.frame(20, 0.0F, {4, 0, 1, 0});
    a.frame(40, 0.0F, {4, 0, 0, 0});
    // The copy shares the same calls and differs only in the last returned reverser: A gives 1
    // then 0, B gives 1 then 1. One source is therefore enough for both runs.
    made_up_run b = a;
    b.results[1].first.handles.reverser = 1;
    simhost::drive_plot plot(a.source(), {"A", "B"});
    plot.section("diverge.scn");
    a.feed(plot, 0);
    b.feed(plot, 1);
    // Call 3 is the second frame, at 40 ms. The finding belongs to both runs, so it must not carry
    // the name of one of them, as the last check makes sure.
    plot.finding(simhost::drive_plot::every_run, "first divergence at call 3: reverser",
                 "diverged: reverser", &a.calls[2]);
    const std::string html = plot.html();
    for (const char* w : {"returned by A: 0 to 1 position", "returned by B: 1 position",
                          "\u2717 diverged: reverser", "at 0.040 s"}) {
        EXPECT_NE(html.find(w), std::string::npos) << w;
    }
    EXPECT_EQ(html.find("A: first divergence"), std::string::npos);
}

TEST(HtmlText, EscapesAndRepairsWhatAModuleOrAFileMayHold) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each byte that cannot be read as UTF-8 becomes one replacement character, so the overlong
    // pair gives two and the three bytes of the surrogate give three. The string with a NUL needs
    // its length of 8 given, or it would end after the "a"; its expected text is split so that the
    // "b" is not read as part of the hex escape.
    const Case cases[] = {
        {"a < b && c > \"d\" 'e'", "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &#39;e&#39;"},
        {"</script><script>", "&lt;/script&gt;&lt;script&gt;"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"}, // UTF-8 as it is
        {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {std::string("a\0b\x1b[31m", 8), "a\xEF\xBF\xBD"
                                         "b\xEF\xBF\xBD[31m"}, // controls
        {"tab\tand\nline", "tab\tand\nline"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simhost::html_text(c.in), c.out) << c.in;
}

TEST(HtmlPage, TheTemplateIsFilledOnce) {
    // The value put in for b looks like a placeholder itself and must not be filled again, and c,
    // which has no value, stays as it was.
    EXPECT_EQ(simhost::filled("<{{a}}|{{b}}|{{c}}>", {{"a", "1"}, {"b", "{{a}}"}}),
              "<1|{{a}}|{{c}}>");
    // The title is escaped on its way in, while a placeholder inside the body is content and
    // remains.
    const std::string page = simhost::html_page("x < y", "<p>{{title}}</p>");
    EXPECT_NE(page.find("<title>x &lt; y</title>"), std::string::npos);
    EXPECT_NE(page.find("<p>{{title}}</p>"), std::string::npos);
}

TEST(CallTimes, ReadFromTheFindingOfACheck) {
    struct Case {
        const char* finding;
        std::vector<simhost::call_times> times;
    };
    // Times are compared in nanoseconds: 0.4 us is 400 and 1.2 s is 1.2e9. The entry is named
    // either before the colon or after "per", so "too slow for a host:" must not be taken for one.
    // The last two findings have numbers but no unit of time, and give nothing.
    const Case cases[] = {
        {"median 0.4 us, worst 51.2 ms per Elapse over 20,000 frames",
         {{"Elapse", {{"median", 400.0}, {"worst", 51.2e6}}, "20,000 frames"}}},
        {"Elapse: median 2.0 us, p99 9.5 us, worst 1.2 s over 512 calls; KeyDown: median 80 ns, "
         "p99.9 1.0 ms",
         {{"Elapse", {{"median", 2000.0}, {"p99", 9500.0}, {"worst", 1.2e9}}, "512 calls"},
          {"KeyDown", {{"median", 80.0}, {"p99.9", 1e6}}, ""}}},
        {"too slow for a host: median 120.0 ms, worst 130.0 ms per Elapse over 17 frames",
         {{"Elapse", {{"median", 120e6}, {"worst", 130e6}}, "17 frames"}}},
        {"20,000 calls, seed 7", {}},
        {"median frames 3, worst case 4 units", {}},
    };
    for (const Case& c : cases) {
        const std::vector<simhost::call_times> got = simhost::call_times_in(c.finding);
        // The sizes are asserted first because the loops index both lists with the same number.
        ASSERT_EQ(got.size(), c.times.size()) << c.finding;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].entry, c.times[i].entry) << c.finding;
            ASSERT_EQ(got[i].figures.size(), c.times[i].figures.size()) << c.finding;
            for (std::size_t k = 0; k < got[i].figures.size(); ++k) {
                EXPECT_EQ(got[i].figures[k].first, c.times[i].figures[k].first) << c.finding;
                // Converting units multiplies fractions that have no exact binary form, so the
                // figures are compared to one part in 1e9, not for equality.
                EXPECT_NEAR(got[i].figures[k].second, c.times[i].figures[k].second,
                            c.times[i].figures[k].second * 1e-9)
                    << c.finding;
            }
            EXPECT_EQ(got[i].over, c.times[i].over) << c.finding;
        }
    }
}

} // namespace
