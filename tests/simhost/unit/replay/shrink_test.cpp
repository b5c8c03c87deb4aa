// The shrinker against faults decided in-process: each probe says whether a candidate still shows
// its fault and at which call, as a supervised child would.
#include "tools/simhost/replay/shrink.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using simhost::call;
using simhost::entry;
using simhost::probe_result;

// Long traces of repeatable noise get a few planted calls, and shrink() must bring them down to
// the calls the fault needs, with arguments as ordinary as the fault allows. A fault is a plain
// function over a list of calls, which answers whether the fault still shows and how many calls it
// took. The same traces are also shrunk out of a call_store, which must lead to the same result.
// The last test gives no time at all and expects the trace back whole, marked as incomplete.
constexpr int32_t int_min = std::numeric_limits<int32_t>::min();

// Calls of every kind with any arguments, none of them Load.
std::vector<call> noise(std::size_t n, uint64_t seed) {
    // The engine's sequence is fixed by the C++ standard, and plain remainders are used instead of
    // the library's distributions, whose results differ between implementations. A seed therefore
    // gives the same draws everywhere.
    std::mt19937_64 rng(seed);
    std::vector<call> calls;
    int32_t clock = 0;
    while (calls.size() < n) {
        // Runs from 1 to entry_count - 1, so entry 0 is never drawn.
        const auto e = static_cast<entry>(1 + rng() % (simhost::entry_count - 1));
        // From -1 to 5, which keeps INT32_MIN and 77 out of the noise: the pattern with those
        // values exists only where a test plants it.
        const auto value = static_cast<int32_t>(rng() % 7) - 1;
        if (e == entry::Elapse) {
            VehicleState s{};
            s.time = clock += 20;
            s.speed = static_cast<float>(rng() % 100) - 50.0f;
            s.location = static_cast<double>(rng() % 1000);
            calls.push_back(call::with(e, s));
        } else if (e == entry::SetVehicleSpec || e == entry::SetBeaconData) {
            // The ordinary call is kept whole, since a random int32_t would not fit an argument
            // that is a struct.
            calls.push_back(simhost::ordinary_call(e));
        } else {
            call c = simhost::ordinary_call(e);
            // A call whose ordinary argument is 0 keeps it; only the others get the random value.
            if (c.get<int32_t>() != 0) c.set(value);
            calls.push_back(c);
        }
    }
    return calls;
}

// A fault that needs three calls in a row: SetPower(INT32_MIN), an odd HornBlow, any Elapse.
probe_result pattern_fault(const std::vector<call>& calls) {
    // Starts at 2 so that i - 2 is valid; a list of fewer than three calls never shows the fault.
    for (std::size_t i = 2; i < calls.size(); ++i) {
        // The odd test is != 0 because the remainder of a negative odd number is -1, not 1.
        if (calls[i - 2].what == entry::SetPower && calls[i - 2].get<int32_t>() == int_min &&
            calls[i - 1].what == entry::HornBlow && calls[i - 1].get<int32_t>() % 2 != 0 &&
            calls[i].what == entry::Elapse) {
            // A count, not an index: the fault at index i needs i + 1 calls.
            return {true, i + 1};
        }
    }
    return {};
}

// shrink() of the calls kept in a store, each stretch read back for the probe.
simhost::shrunk shrunk_from_store(const std::vector<call>& calls, const simhost::probe& fault,
                                  int64_t budget_ms) {
    simhost::call_store store;
    std::string error;
    EXPECT_TRUE(store.open(error)) << error;
    for (const call& c : calls)
        EXPECT_TRUE(store.add(c));
    // The lambda refers to the store and the fault, which both outlive the call to shrink below.
    // It reads n calls from first and hands them to the same probe the in-memory run uses.
    const simhost::stored_calls trace{&store, calls.size(), [&](uint64_t first, uint64_t n) {
                                          return fault(store.read(first, n));
                                      }};
    return simhost::shrink(trace, fault, budget_ms);
}

TEST(Shrink, AThreeCallPatternBuriedInAHundredThousandCallsComesOutAlone) {
    std::vector<call> calls = noise(100000, 7);
    const std::size_t at = 73000;
    calls[at] = call::with(entry::SetPower, int_min);
    calls[at + 1] = call::with(entry::HornBlow, 77);
    VehicleState state{};
    // Values unlike a plain frame's, so the check at the end shows that shrinking replaced them.
    state.time = -5;
    state.speed = 31.5f;
    state.location = 1234.5;
    state.bc_pressure = 440.0f;
    calls[at + 2] = call::with(entry::Elapse, state);
    ASSERT_TRUE(pattern_fault(calls).same);
    // Cuts everything after the faulting frame, leaving 73003 calls, the at + 3 expected as the
    // original length.
    calls.resize(pattern_fault(calls).used);

    const simhost::shrunk s = simhost::shrink(calls, pattern_fault, 60000);
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.original, at + 3);
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0].get<int32_t>(), int_min);
    EXPECT_EQ(s.calls[1].get<int32_t>(), 1); // horn 1, the ordinary one: 0 would be even
    // The frame became the one a bare `frame` line makes.
    const auto frame = s.calls[2].get<VehicleState>();
    // The natural state is worked out from the calls before the frame, so the two that survived
    // are passed in.
    const VehicleState natural =
        simhost::natural_state(std::vector<call>(s.calls.begin(), s.calls.begin() + 2), 0.0f);
    EXPECT_TRUE(simhost::same_bits(frame, natural));
    // The tail is found in a few candidates, not one per call.
    EXPECT_LT(s.candidates, 60u);
}

struct case_row {
    const char* name;
    simhost::probe fault;
    std::vector<call> planted; // placed in that order, among other calls
    std::vector<call> wanted;  // what must come out
};

TEST(Shrink, KeepsWhatTheFaultNeedsAndMovesArgumentsTowardOrdinaryValues) {
    const VehicleSpec spec{10, 5, 3, 6, 4};
    const std::vector<case_row> rows = {
        {"a state set long before the fault",
         [](const std::vector<call>& calls) {
             // The last SetBrake before a frame decides, so a later one with another value disarms
             // the fault. The frame itself is not planted: the noise supplies it.
             bool armed = false;
             for (std::size_t i = 0; i < calls.size(); ++i) {
                 if (calls[i].what == entry::SetBrake) armed = calls[i].get<int32_t>() == int_min;
                 if (calls[i].what == entry::Elapse && armed) return probe_result{true, i + 1};
             }
             return probe_result{};
         },
         {call::with(entry::SetBrake, int_min)},
         {call::with(entry::SetBrake, int_min), call::with(entry::Elapse, VehicleState{})}},
        {"a brake at or past the ATS notch of the spec reported",
         [](const std::vector<call>& calls) {
             int32_t notch = 0;
             int32_t brake = 0;
             for (std::size_t i = 0; i < calls.size(); ++i) {
                 if (calls[i].what == entry::SetVehicleSpec) {
                     notch = calls[i].get<VehicleSpec>().ats_notch;
                 }
                 if (calls[i].what == entry::SetBrake) brake = calls[i].get<int32_t>();
                 // Without notch > 0, a KeyDown before any spec would fault at once, as 0 >= 0.
                 // Once the spec has shrunk to the ordinary one, its ats_notch is the lowest brake
                 // that still faults, which is why that value is wanted.
                 if (calls[i].what == entry::KeyDown && notch > 0 && brake >= notch) {
                     return probe_result{true, i + 1};
                 }
             }
             return probe_result{};
         },
         {call::with(entry::SetVehicleSpec, spec), call::with(entry::SetBrake, 1000),
          call::with(entry::KeyDown, 4)},
         {call::with(entry::SetVehicleSpec, simhost::ordinary_spec),
          call::with(entry::SetBrake, simhost::ordinary_spec.ats_notch),
          call::with(entry::KeyDown, 0)}},
        {"a fault in the Dispose every drive ends with, once loaded",
         [](const std::vector<call>& calls) {
             const bool loaded = std::any_of(calls.begin(), calls.end(),
                                             [](const call& c) { return c.what == entry::Load; });
             // The count is 0 because the fault comes after the last listed call, so no call in
             // the list marks its end.
             return probe_result{loaded, 0};
         },
         {call::of(entry::Load)},
         {call::of(entry::Load)}},
    };
    for (const case_row& row : rows) {
        std::vector<call> calls = noise(5000, 11);
        // Keep the planted calls apart, and nothing like them in between.
        std::erase_if(calls, [](const call& c) {
            return c.what == entry::SetBrake || c.what == entry::SetVehicleSpec ||
                   c.what == entry::Load;
        });
        // Each insertion lies behind the earlier ones and leaves them in place, so the planted
        // calls end up at indices 1000, 2000 and 3000. The noise left after the erase must be long
        // enough for that.
        for (std::size_t k = 0; k < row.planted.size(); ++k)
            calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(1000 * (k + 1)),
                         row.planted[k]);
        ASSERT_TRUE(row.fault(calls).same) << row.name;
        const simhost::shrunk s = simhost::shrink(calls, row.fault, 60000);
        ASSERT_EQ(s.calls.size(), row.wanted.size()) << row.name;
        for (std::size_t i = 0; i < s.calls.size(); ++i) {
            EXPECT_EQ(s.calls[i].what, row.wanted[i].what) << row.name << ", call " << i;
            // A frame's state depends on the calls before it, so only its kind is compared here.
            if (row.wanted[i].what != entry::Elapse) {
                EXPECT_TRUE(simhost::same_call(s.calls[i], row.wanted[i]))
                    << row.name << ", call " << i;
            }
        }
        EXPECT_TRUE(simhost::scenario_of(s.calls, "").error.empty()) << row.name;

        // Shrunk from a store of the calls, as shrink keeps a long trace, it plays the same
        // candidates to the same calls.
        const simhost::shrunk stored = shrunk_from_store(calls, row.fault, 60000);
        // Equal counts can be expected only while neither run exhausts its 60 seconds, since the
        // clock would otherwise decide where each stops.
        EXPECT_EQ(stored.candidates, s.candidates) << row.name;
        EXPECT_EQ(stored.original, s.original) << row.name;
        ASSERT_EQ(stored.calls.size(), s.calls.size()) << row.name;
        for (std::size_t i = 0; i < s.calls.size(); ++i)
            EXPECT_TRUE(simhost::same_call(stored.calls[i], s.calls[i])) << row.name << ", " << i;
    }
}

TEST(Shrink, StopsWhenTheTimeIsUpAndSaysSo) {
    const std::vector<call> calls = noise(1000, 3);
    const simhost::shrunk s = simhost::shrink(
        calls,
        [](const std::vector<call>&) {
            return probe_result{true, 0};
        },
        0);
    // The probe accepts every candidate, so only the budget of 0 keeps all 1000 calls: time is
    // checked before the first candidate is tried.
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.calls.size(), calls.size());
    EXPECT_EQ(s.candidates, 0u);
    const simhost::shrunk stored = shrunk_from_store(
        calls,
        [](const std::vector<call>&) {
            return probe_result{true, 0};
        },
        0);
    EXPECT_FALSE(stored.complete);
    EXPECT_EQ(stored.calls.size(), calls.size());
}

} // namespace
