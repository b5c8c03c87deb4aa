// The host as a supervised child plays it: every call into the module goes through a session,
// which tells the parent over the channel which call it is about to make and which returned,
// records it, catches what escapes, and looks at the host's arrays after it.
#pragma once

#include "tools/simhost/call.hpp"
#include "tools/simhost/channel.hpp"
#include "tools/simhost/platform.hpp"
#include "tools/simhost/plugin.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace simhost {

// The host's panel and sound arrays, each in memory of its own between regions that trap on
// access; the cells before each array on its first page are watched after every call.
class host_arrays {
public:
    host_arrays(int32_t panel_size, int32_t sound_size);
    host_arrays(const host_arrays&) = delete;
    host_arrays& operator=(const host_arrays&) = delete;

    bool ready() const noexcept { return panel_.elements != nullptr && sound_.elements != nullptr; }
    const std::string& error() const noexcept { return error_; }

    int32_t* panel() const noexcept { return panel_.elements; }
    int32_t* sound() const noexcept { return sound_.elements; }
    int32_t panel_size() const noexcept { return panel_size_; }
    int32_t sound_size() const noexcept { return sound_size_; }

    // The first watched cell outside the arrays that was written ("panel[-3]"), or empty.
    std::string breach() const;

    // The array and element an address stands for, when it lies in the memory of either.
    bool name(uintptr_t address, int32_t& array, int64_t& index) const noexcept;

    static constexpr int32_t watch_value = 0x5AA5F00D;

private:
    platform::guarded_memory panel_;
    platform::guarded_memory sound_;
    std::vector<int32_t> untouched_; // watch_value, as many as the longer run of watched cells
    int32_t panel_size_;
    int32_t sound_size_;
    std::string error_;
};

// How a check ended, as the child reports it.
struct verdict {
    channel::outcome outcome = channel::outcome::pass;
    std::string reason;

    static verdict pass(std::string note = {}) { return {channel::outcome::pass, std::move(note)}; }
    static verdict warn(std::string why) { return {channel::outcome::warn, std::move(why)}; }
    static verdict fail(std::string why) { return {channel::outcome::fail, std::move(why)}; }
    static verdict skip(std::string why) { return {channel::outcome::skip, std::move(why)}; }
};

// Thrown by a session when a call went wrong in a way that ends the run: an exception escaped
// from the module, or it wrote outside the arrays. Carries the verdict, and which of the two.
class run_ended : public std::runtime_error {
public:
    explicit run_ended(verdict v, channel::fault_kind why = channel::fault_kind::none)
        : std::runtime_error(v.reason), verdict_(std::move(v)), why_(why) {}
    const simhost::verdict& result() const noexcept { return verdict_; }
    channel::fault_kind why() const noexcept { return why_; }

private:
    simhost::verdict verdict_;
    channel::fault_kind why_;
};

class session {
public:
    session(const entry_points& api, channel::block& channel, host_arrays& arrays);

    const channel::job_spec& job() const noexcept { return channel_.job; }
    host_arrays& arrays() noexcept { return arrays_; }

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
    Handles Elapse(const VehicleState& state, bool null_panel = false);
    Handles frame(float speed = 0.0f, bool null_panel = false);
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

    // Calls made so far, and Elapse calls among them.
    uint32_t calls() const noexcept;
    uint32_t frames() const noexcept;

    // "frame 12" or "call 7": which the last call was.
    std::string last_call() const;

    // How long the last call took, in nanoseconds of the steady clock.
    int64_t last_call_ns() const noexcept { return last_call_ns_; }

    // A check that is about to make `calls` more calls says so: when the module is too slow for
    // them to end within the check's time limit, the check ends early with a SKIP that says how
    // slow it is, instead of running into the limit.
    void expect_calls(uint64_t calls);

    // Nanoseconds since the child took up its job.
    int64_t since_start_ns() const noexcept;

    int32_t clock_ms = 0; // the time the next frame() reports, less its step

private:
    void stream(const call& c, const Handles* value);
    void put_result(const void* data, std::size_t size);
    void pace();

    const entry_points& api_;
    channel::block& channel_;
    host_arrays& arrays_;
    std::vector<int32_t> shadow_panel_;
    std::vector<int32_t> shadow_sound_;
    std::vector<channel::element_change> changes_;
    int64_t last_call_ns_ = 0;
    uint64_t planned_calls_ = 0; // of the current stretch of work
    uint64_t planned_from_ = 0;  // calls() when it began
    int64_t planned_since_ = 0;  // and the clock then
    uint32_t until_pace_ = 0;
};

// The child's side: attaches to the channel, loads the module, runs the job, gives the verdict.
// Never returns.
[[noreturn]] void run_child(const std::vector<std::string>& link_arguments);

} // namespace simhost
