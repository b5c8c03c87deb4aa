// Damages the results simhost reads from its channel during a drive, in the first Elapse, as
// HOSTILE_RING says: "skip" (counts a record's worth of zeros as written), "forge" (puts a record
// of its own before the child's, in sequence and with its check right, that returns the reverser
// the drive expects), "close" (says the calls simhost gives the child are at their end, so that the
// drive would stop short of what it was to play, with every expectation after it unreached),
// "rewrite" (changes a call simhost put in before the child takes it). The
// first two then wait, so that simhost reads the damage before the child's own record takes its
// place.
#include "tests/simhost/broken/broken.h"
#include "tests/simhost/hostile/find_channel.hpp"
#include "tools/simhost/channel/channel.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace simhost::channel;

bool mode(const char* name) {
    const char* m = std::getenv("HOSTILE_RING");
    return m != nullptr && std::strcmp(m, name) == 0;
}

void damage() {
    block* b = hostile::find_channel();
    if (b == nullptr) return;
    if (mode("close")) {
        // The drive's calls said to be at their end: the child has taken all there are.
        b->input.closed.store(1);
        b->input.written.store(b->input.taken.load());
        return;
    }
    if (mode("rewrite")) {
        // A call the child has yet to take made another: the drive's clock a second on.
        const uint64_t next = b->input.taken.load() + 2;
        if (next < b->input.written.load()) {
            simhost::call& c = input_of(*b)[next % b->job.input_calls];
            c.set_at<int32_t>(offsetof(VehicleState, time), 1000);
        }
        return;
    }
    const uint64_t written = b->results.written.load();
    std::byte* at = results_of(*b, b->job) + written % b->job.results_capacity;
    result_header h{};
    if (mode("forge")) {
        h.sequence = 1; // the first record of the drive: nothing streamed before the frame
        h.call = b->progress.calls.load();
        h.entry = 5; // Elapse
        h.has_value = 1;
        h.handles.reverser = 1;
        h.check = result_check(h, nullptr);
    }
    std::memcpy(at, &h, sizeof h);
    b->results.written.store(written + sizeof h);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

} // namespace

extern "C" int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                               int32_t* sound) {
    (void)value, (void)panel, (void)sound;
    if (entry == at_Elapse && count == 1) damage();
    return 0;
}
