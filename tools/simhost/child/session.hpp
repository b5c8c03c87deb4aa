// The host as a supervised child plays it: every call into the module goes through a session,
// which tells the parent over the channel which call it is about to make and which returned,
// records it, catches what escapes, and looks at the host's arrays after it.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/child/host_arrays.hpp"
#include "tools/simhost/child/module_heap.hpp"
#include "tools/simhost/child/pace.hpp"
#include "tools/simhost/child/verdict.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/entry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Called before the call a job's break_at names, with its number, its entry point and its
// argument (Elapse: the vehicle's state), and nothing else: where a debugger stops, the module's
// call one step away.
extern "C" void simhost_before_call(uint32_t call_number, const char* entry_point, int32_t argument,
                                    const VehicleState* state);

namespace simhost {

// What the parent gave the job besides its options: the calls a check plays first, and the
// values random calls draw from. Taken out of the channel before the module is loaded, where the
// module could change them.
struct job_input {
    std::vector<call> calls;
    std::vector<int32_t> compared; // values the module's code compares with
    std::vector<int32_t> others;   // other values of the module's or the user's
    std::vector<float> reals;
};
job_input take_input(channel::block& b, const channel::job_spec& job);

class session {
public:
    // `job` is the child's own copy of the job, taken before the module was loaded: the channel's
    // is the module's to write. `heap`, when there is one, serves the module's allocations.
    session(const entry_points& api, channel::block& channel, const channel::job_spec& job,
            host_arrays& arrays, job_input input = {}, module_heap* heap = nullptr);

    const channel::job_spec& job() const noexcept { return job_; }
    const job_input& input() const noexcept { return input_; }
    host_arrays& arrays() noexcept { return arrays_; }
    module_heap* heap() noexcept { return heap_; }

    // Makes one call as a host does. Elapse's handles or GetPluginVersion's result go to `out`.
    void perform(const call& c, Handles* out = nullptr);

    // The calls by name, with ordinary framing: frames advance the clock by 20 ms.
    void Load() { perform(call::of(entry::Load)); }
    void Dispose() { perform(call::of(entry::Dispose)); }
    int32_t GetPluginVersion();
    void SetVehicleSpec(const VehicleSpec& spec) {
        perform(call::with(entry::SetVehicleSpec, spec));
    }
    void Initialize(int32_t mode) { perform(call::with(entry::Initialize, mode)); }
    // `null_arrays`: the flags of the arrays passed as null (call::null_panel, call::null_sound).
    Handles Elapse(const VehicleState& state, uint8_t null_arrays = 0);
    Handles frame(float speed = 0.0f, uint8_t null_arrays = 0);
    void SetPower(int32_t n) { perform(call::with(entry::SetPower, n)); }
    void SetBrake(int32_t n) { perform(call::with(entry::SetBrake, n)); }
    void SetReverser(int32_t n) { perform(call::with(entry::SetReverser, n)); }
    void KeyDown(int32_t n) { perform(call::with(entry::KeyDown, n)); }
    void KeyUp(int32_t n) { perform(call::with(entry::KeyUp, n)); }
    void HornBlow(int32_t n) { perform(call::with(entry::HornBlow, n)); }
    void DoorOpen() { perform(call::of(entry::DoorOpen)); }
    void DoorClose() { perform(call::of(entry::DoorClose)); }
    void SetSignal(int32_t n) { perform(call::with(entry::SetSignal, n)); }
    void SetBeaconData(const BeaconData& b) { perform(call::with(entry::SetBeaconData, b)); }

    // Sets every element of both arrays to 0, as the module first finds them, in the arrays and in
    // what results are compared with.
    void clear_arrays();

    // Calls made so far, and Elapse calls among them; those of one entry point; the last's.
    uint32_t calls() const noexcept;
    uint32_t frames() const noexcept;
    uint32_t calls_of(entry e) const noexcept { return per_entry_[static_cast<std::size_t>(e)]; }
    entry last_entry() const noexcept { return last_entry_; }

    // "frame 12" or "call 7": which the last call was; "Elapse, frame 12" with its entry point.
    std::string last_call() const;
    std::string last_place() const;

    // How long the calls of each entry point took, as the session counted them, apart from the
    // channel's count, which is the parent's: while calls are timed.
    const channel::call_times& times() const noexcept { return own_times_; }

    // How long the last call took, in nanoseconds of the steady clock, when the job or a check
    // has asked for calls to be timed: only what reports durations pays for the clock.
    void time_calls() noexcept { timed_ = true; }
    // Times a call as the module's own (os::own_time): the wall clock's time less the time the
    // machine's other work kept the thread waiting for a processor. Two more system calls a call,
    // for the checks that judge by the time.
    void time_own_calls() noexcept { timed_ = own_time_ = true; }
    int64_t last_call_ns() const noexcept { return last_call_ns_; }
    // From now on, each timed call longer than `over_ns`, with its number and entry point, up to
    // `room` of them, the room made now: for a check that judges calls one by one. The count goes
    // on past the room.
    void keep_calls_over(int64_t over_ns, std::size_t room);
    const std::vector<channel::slow_call>& kept_calls() const noexcept { return kept_; }
    uint64_t calls_over() const noexcept { return calls_over_; }

    // Puts a record in the results ring (a header, then its element changes), waiting while the
    // ring is full: for a job whose results are not each call's.
    void put_record(const channel::result_header& header, const channel::element_change* changes);

    // A check that is about to make `calls` more calls says so: when the module is too slow for
    // them to end within the run's total limit, the check ends early, not carried out (a SKIP that
    // says how slow it is), instead of running into the limit. The pace is measured over a second
    // at a time, and two slow seconds in a row are needed, so that one slow call (a slow Load)
    // never ends a check before what the later calls do is seen.
    void expect_calls(uint64_t calls);

    // Every watched cell looked at only after every `frames`-th Elapse, and the nearest after
    // every call: for fuzz, where the calls' speed counts. A write farther from an array is then
    // found up to `frames` - 1 frames late, and the finding says so.
    void look_every(uint32_t frames) noexcept { look_every_ = frames; }
    // Every watched cell looked at now, as after a call.
    void look_at_arrays();

    // A job about to make `calls` calls maps the pages of their records in the trace in one go.
    void prefault_trace(uint64_t calls) noexcept;

    // Nanoseconds since the child took up its job.
    int64_t since_start_ns() const noexcept;

    // The result records put in the ring, and the digest of them all, for the seal.
    uint32_t results_put() const noexcept { return results_put_; }
    uint64_t results_digest() const noexcept { return results_digest_.value(); }

    int32_t clock_ms = 0; // the time the next frame() reports, less its step

private:
    call_return invoke_guarded(const call& c, bool watched);
    [[noreturn, gnu::cold, gnu::noinline]] void escaped(const call& c, bool watched);
    void check_after(const call& c, const call_return& value);
    // The finding check_after made: the first of the looks that failed, `full` as it looked.
    [[noreturn, gnu::cold, gnu::noinline]] void left_wrong(const call& c, const call_return& value,
                                                           bool full) const;
    [[noreturn]] void wrote_outside(std::string_view after, uint32_t late_frames) const;
    void stream(const call& c, const Handles* value);
    void put_result(const void* data, std::size_t size);
    void pace();
    void keep_call(entry what) noexcept;

    const entry_points& api_;
    channel::block& channel_;
    const channel::job_spec job_;
    host_arrays& arrays_;
    module_heap* heap_;
    bool lock_arrays_;
    job_input input_;
    // Where the calls are recorded, and the job's fill of the stack: taken once, as the parent
    // set them, and read on every call.
    call* trace_;
    uint32_t trace_capacity_;
    unsigned char stack_fill_;
    bool timed_ = false;
    bool own_time_ = false;
    uint32_t look_every_ = 1;
    uint32_t until_look_ = 0;
    bool streaming_ = false; // each call's results go to the ring
    std::vector<int32_t> shadow_panel_;
    std::vector<int32_t> shadow_sound_;
    std::vector<channel::element_change> changes_;
    // The child's own counts: the channel's are the module's to write.
    uint32_t calls_ = 0;
    uint32_t frames_ = 0;
    uint32_t traced_ = 0;
    entry last_entry_ = entry::Load;
    std::array<uint32_t, entry_count> per_entry_{};
    int64_t started_ns_ = 0;
    int64_t last_call_ns_ = 0;
    bool keeping_ = false;
    int64_t keep_over_ns_ = 0;
    std::vector<channel::slow_call> kept_;
    std::size_t kept_room_ = 0;
    uint64_t calls_over_ = 0;
    channel::call_times own_times_{};
    uint64_t planned_calls_ = 0; // of the current stretch of work
    uint64_t planned_from_ = 0;  // calls() when it began
    uint64_t window_from_ = 0;   // calls() when the current second of pacing began
    int64_t window_since_ = 0;   // and the clock then
    uint32_t until_pace_ = 0;
    pace_keeper pace_;
    uint32_t results_put_ = 0;
    uint64_t results_written_ = 0; // bytes
    channel::running_hash results_digest_;
};

} // namespace simhost
