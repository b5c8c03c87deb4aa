// Which checks a run chooses: --only, --skip and --level against the table; what a twin's or a
// reload's two runs say when they differ; one fault that ended several checks.
#include "tools/simhost/checks/runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the order in which chosen_checks gives the checks, which the comparisons of whole lists
// below rely on.
std::vector<std::string> names(const simhost::check_options& o) {
    std::vector<std::string> out;
    for (const simhost::check* c : simhost::chosen_checks(o))
        out.emplace_back(c->name);
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& name) {
    return std::find(v.begin(), v.end(), name) != v.end();
}

// Levels add up: a level takes in the checks of the levels below it, and level 3 is the whole
// table.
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
    // Exactly two fewer than the table, so each skipped name removes one check and no other.
    EXPECT_EQ(skipped.size(), simhost::checks().size() - 2);

    // --only takes checks of any level, in the table's order, and --skip still wins.
    o = {};
    o.level = 1;
    // Given out of order on purpose, and with checks above the level set: the result has to be
    // version, random, null-panel.
    o.only = {"null-panel", "version", "random"};
    EXPECT_EQ(names(o), (std::vector<std::string>{"version", "random", "null-panel"}));
    o.skip = {"random"};
    EXPECT_EQ(names(o), (std::vector<std::string>{"version", "null-panel"}));
}

TEST(ChosenChecks, TheGateComesFirst) {
    simhost::check_options o;
    const auto chosen = simhost::chosen_checks(o);
    // front() below needs at least one element, so the test must stop here if nothing was chosen.
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.front()->how, simhost::check::kind::gate);
}

TEST(TwinFills, FourBytesApartEachWithItsHighBitAndChosenByTheSeed) {
    for (const uint64_t seed : {uint64_t{1}, uint64_t{2}, uint64_t{12345678901234}}) {
        const simhost::heap_fills f = simhost::twin_fills(seed);
        const uint8_t all[] = {f.fresh[0], f.fresh[1], f.freed[0], f.freed[1]};
        for (std::size_t i = 0; i < 4; ++i) {
            // The bounds are tighter than the high bit alone asks for: 0x80 and the values from
            // 0xFB up are ruled out as well.
            EXPECT_GE(all[i], 0x81) << seed;
            EXPECT_LE(all[i], 0xFA) << seed;
            // Comparing with earlier bytes only covers the six pairs once each and never sets a
            // byte against itself.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(all[i], all[j]) << seed;
        }
    }
    EXPECT_EQ(simhost::twin_fills(7).fresh[0], simhost::twin_fills(7).fresh[0]);
}

// The call number and entry point are fixed, which is why the expected texts all speak of call 12
// (Elapse). Here a is the value of the first run and b that of the second.
simhost::divergence differs(const char* subject, int32_t a, int32_t b) {
    simhost::divergence d;
    d.call = 12;
    d.what = simhost::entry::Elapse;
    d.subject = subject;
    d.has_values = true;
    d.a = a;
    d.b = b;
    return d;
}

TEST(PairFinding, TellsTheHeapFillsFromOtherDifferences) {
    // The fresh pair comes first, then the freed pair; within a pair the first byte is the fill of
    // run a, the second that of run b.
    const simhost::heap_fills fills = {{0xB3, 0xC7}, {0x91, 0xE5}};
    using kind = simhost::check::kind;
    struct Case {
        const char* name;
        kind how;
        simhost::divergence d;
        const char* words;
    };
    // Repeats the byte in all four places: 0xB3 becomes 0xB3B3B3B3, which is -1280068685 as a
    // signed number. The multiplication is unsigned, so the high bit causes no signed overflow.
    const auto word = [](uint8_t b) { return static_cast<int32_t>(0x01010101u * b); };
    // A fill is recognised at a width of one, two or four bytes, and only if both runs show their
    // own fill: one run alone, or the two swapped, gives the general wording. For a reload, a is
    // the fresh process and b the run after the cycles, so 1 and 0 read as "gives 0, where a fresh
    // process gives 1".
    const Case cases[] = {
        {"a field never set", kind::twin, differs("const_speed", word(0xB3), word(0xC7)),
         "call 12 (Elapse): const_speed -1280068685 vs -943208505 \u2014 the module read heap "
         "memory it allocated but never wrote: these are simhost's fills of fresh blocks "
         "(0xB3B3B3B3 in one run, 0xC7C7C7C7 in the other)"},
        {"a 16-bit field never set", kind::twin, differs("power", 0xB3B3, 0xC7C7),
         "fills of fresh blocks"},
        {"a byte never set, sign-extended", kind::twin,
         differs("power", static_cast<int8_t>(0xB3), static_cast<int8_t>(0xC7)),
         "fills of fresh blocks"},
        {"a freed block read", kind::twin, differs("panel[22]", word(0x91), word(0xE5)),
         "panel[22] -1852730991 vs -437918235 \u2014 the module read a heap block after it freed "
         "it"},
        {"one run's fill only", kind::twin, differs("power", word(0xB3), 1),
         "a read of uninitialised memory"},
        {"the fills the other way round", kind::twin, differs("power", word(0xC7), word(0xB3)),
         "a read of uninitialised memory, or state that depends on something other than the "
         "calls"},
        {"values of the module's own", kind::twin, differs("reverser", 1, 0),
         "reverser 1 vs 0 \u2014 a read of uninitialised memory"},
        {"state kept through a reload", kind::reload, differs("panel[23]", 1, 0),
         "state survives Dispose and Load: after 3 Load/Dispose cycles, call 12 (Elapse) of the "
         "same calls gives panel[23] 0, where a fresh process gives 1; if it is not meant to "
         "survive, reset it in Load or free it in Dispose"},
    };
    for (const Case& c : cases) {
        const std::string finding = simhost::pair_finding(c.how, c.d, fills);
        // Several cases give just part of the finding, so this searches for the words instead of
        // comparing the whole text.
        EXPECT_NE(finding.find(c.words), std::string::npos) << c.name << ": " << finding;
    }
}

simhost::check_result faulted(const char* name, const char* summary, const char* site) {
    simhost::check_result r;
    r.what = simhost::find_check(name);
    r.fault_summary = summary;
    r.fault_site = site;
    return r;
}

TEST(RepeatedFaults, OneLineForEachFaultThatEndedSeveralChecksAtOnePlace) {
    // Faults are grouped by summary and site together. Results 0, 2 and 4 agree in both. The soak
    // has the same site but another summary, frame-time the same summary at another site, and
    // version has no fault at all, so none of these joins the group.
    const std::vector<simhost::check_result> results = {
        faulted("first-call:SetSignal", "crashed in SetSignal", "m.so+0x10 (hook+0x4)"),
        faulted("version", "", ""),
        faulted("random", "crashed in SetSignal", "m.so+0x10 (hook+0x4)"),
        faulted("soak", "crashed in Elapse", "m.so+0x10 (hook+0x4)"),
        faulted("memory", "crashed in SetSignal", "m.so+0x10 (hook+0x4)"),
        faulted("dispose-twice", "hung in Dispose", ""),
        faulted("frame-time", "crashed in SetSignal", "m.so+0x88 (other+0x2)"),
    };
    EXPECT_EQ(simhost::repeated_faults(results),
              "the same fault ended 3 checks: crashed in SetSignal at m.so+0x10 (hook+0x4): "
              "first-call:SetSignal, random, memory\n");
    // These two share the site but not the summary, and a fault that ended a single check gets no
    // line.
    EXPECT_EQ(simhost::repeated_faults({results[0], results[3]}), "");
}

} // namespace
