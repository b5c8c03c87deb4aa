// Two runs of the same calls side by side, fabricated: the comparison must name the first call
// and the element or handle that differs, and stop at the first fault of either run.
#include "tools/simhost/replay/comparison.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using simhost::call;
using simhost::call_results;
using simhost::entry;
using simhost::side;
using simhost::channel::array_id;
using simhost::channel::element_change;

// Small builders make the results of invented calls, and first_divergence compares two such runs
// as A and B. A result holds only the elements its call changed, so the comparison has to carry
// array contents from call to call, starting from 0. The tests alter one thing in a copy of base()
// and expect the call number, the subject and both values back. The last tests add faults, whose
// position decides how many calls are compared at all.
constexpr int32_t panel = static_cast<int32_t>(array_id::panel);
constexpr int32_t sound = static_cast<int32_t>(array_id::sound);

// header.changes has to match the size of the list, so it is taken before the list is moved away.
// has_value marks the handles as returned by the call.
call_results frame_result(uint32_t n, Handles h, std::vector<element_change> changes = {}) {
    call_results r;
    r.header.call = n;
    r.header.entry = static_cast<uint8_t>(entry::Elapse);
    r.header.has_value = 1;
    r.header.changes = static_cast<uint32_t>(changes.size());
    r.header.handles = h;
    r.changes = std::move(changes);
    return r;
}

// For calls that return no handles: has_value and the handles keep their defaults, and only the
// element changes count.
call_results writes(uint32_t n, entry e, std::vector<element_change> changes) {
    call_results r;
    r.header.call = n;
    r.header.entry = static_cast<uint8_t>(e);
    r.header.changes = static_cast<uint32_t>(changes.size());
    r.changes = std::move(changes);
    return r;
}

// The report's fault stays at its default, which fault_position turns into past_every_call, so no
// result is cut off.
side run_of(std::vector<call_results> results) {
    side s;
    s.report.outcome = simhost::channel::outcome::pass;
    s.results = std::move(results);
    return s;
}

// Three frames, the second writing panel[22] and sound[3].
std::vector<call_results> base() {
    // Call 3 lists no changes, yet panel[22] still holds 1 and sound[3] still holds 7 after it.
    return {frame_result(1, {5, 0, 1, 0}),
            frame_result(2, {5, 0, 0, 0}, {{panel, 22, 1}, {sound, 3, 7}}),
            frame_result(3, {5, 0, 0, 0})};
}

TEST(Comparison, TheSameRunsAgree) {
    EXPECT_FALSE(simhost::first_divergence(run_of(base()), run_of(base()), {}, 256, 256));
}

TEST(Comparison, NamesTheFirstCallAndWhatDiffers) {
    struct Case {
        const char* name;
        std::vector<call_results> b;
        uint64_t call;
        const char* subject;
        int32_t a_value, b_value;
    };
    // Each variant differs from base() in one place. Result index 0 is call 1, so the expected
    // call is the index plus one.
    std::vector<call_results> reverser = base();
    reverser[0].header.handles.reverser = 0;
    std::vector<call_results> element = base();
    element[1].changes[0].value = 0;
    std::vector<call_results> sound_element = base();
    sound_element[1].changes[1].value = 8;
    std::vector<call_results> later = base();
    later[2].header.handles.const_speed = 3;
    // B writes an element A never wrote: A holds 0 there.
    std::vector<call_results> extra = base();
    extra[2].changes.push_back({panel, 40, 9});
    // Kept in step with the list, which has just grown by one.
    extra[2].header.changes = 1;
    const Case cases[] = {
        {"a handle of the first frame", reverser, 1, "reverser", 1, 0},
        {"a panel element", element, 2, "panel[22]", 1, 0},
        {"a sound element", sound_element, 2, "sound[3]", 7, 8},
        {"a handle of a later frame", later, 3, "const_speed", 0, 3},
        {"an element only one wrote", extra, 3, "panel[40]", 0, 9},
    };
    for (const Case& c : cases) {
        // An empty list of played calls is enough here, as neither run has a fault.
        const auto d = simhost::first_divergence(run_of(base()), run_of(c.b), {}, 256, 256);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->call, c.call) << c.name;
        EXPECT_EQ(d->subject, c.subject) << c.name;
        EXPECT_TRUE(d->has_values) << c.name;
        EXPECT_EQ(d->a, c.a_value) << c.name;
        EXPECT_EQ(d->b, c.b_value) << c.name;
    }
}

TEST(Comparison, ElementsAreComparedAfterEveryCall) {
    // A writes 1 and then 0 back; B writes nothing: they differ after the first call.
    std::vector<call_results> a = {writes(1, entry::KeyDown, {{panel, 5, 1}}),
                                   writes(2, entry::KeyUp, {{panel, 5, 0}})};
    // Both runs end with panel[5] at 0, so a comparison of the final arrays alone would find
    // nothing.
    const auto d = simhost::first_divergence(run_of(a), run_of({}), {}, 256, 256);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->call, 1u); // after the first call A holds 1, B 0
    EXPECT_EQ(d->subject, "panel[5]");
}

TEST(Comparison, TheVersionIsCompared) {
    call_results v;
    v.header.call = 1;
    v.header.entry = static_cast<uint8_t>(entry::GetPluginVersion);
    v.header.has_value = 1;
    // The returned version travels in the brake field; the entry is what makes the comparison call
    // it a version and print it in hexadecimal.
    v.header.handles.brake = 0x20000;
    call_results w = v;
    w.header.handles.brake = 0x10000;
    const auto d = simhost::first_divergence(run_of({v}), run_of({w}), {}, 256, 256);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->subject, "the version");
    EXPECT_EQ(d->text, "the version: A returned 0x00020000, B returned 0x00010000");
}

TEST(Comparison, StopsAtTheFirstFaultOfEither) {
    side a = run_of(base());
    side b = run_of(base());
    b.results[2].header.handles.power = 9; // after B's fault: never compared
    b.report.fault.what = simhost::fault_description::kind::crashed;
    b.report.fault.in_call = true;
    b.report.fault.entry = entry::Elapse;
    // The fault is in call 3, so only the results of calls 1 and 2 are compared before the fault
    // itself is reported.
    b.report.fault.call = 3;
    b.report.reason = "crashed (SIGSEGV) in Elapse, frame 3";
    const std::vector<call> played(4, call::of(entry::Elapse));
    const auto d = simhost::first_divergence(a, b, played, 256, 256);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->call, 3u);
    // A fault on one side gives no pair of numbers to show.
    EXPECT_FALSE(d->has_values);
    EXPECT_EQ(d->subject, "A went on, B crashed in Elapse");

    // Both faulting the same way at the same call agree.
    a.report.fault = b.report.fault;
    // Only the fault was copied, not the reason, and agreement does not depend on that text. B's
    // changed power in call 3 still lies behind the fault and stays unseen.
    EXPECT_FALSE(simhost::first_divergence(a, b, played, 256, 256));
}

TEST(Comparison, TheFaultPositionIsTheCallOfAFaultInACall) {
    simhost::job_report r;
    EXPECT_EQ(simhost::fault_position(r), simhost::past_every_call);
    r.fault.what = simhost::fault_description::kind::hung;
    r.fault.in_call = true;
    r.fault.call = 7;
    // Call 7 did not return, so the comparison ends before it.
    EXPECT_EQ(simhost::fault_position(r), 7u);
    // Outside any call: the results of the last call begun still count.
    r.fault.in_call = false;
    // One past the last call begun, 7 + 1, so the results of call 7 are still compared.
    EXPECT_EQ(simhost::fault_position(r), 8u);
}

} // namespace
