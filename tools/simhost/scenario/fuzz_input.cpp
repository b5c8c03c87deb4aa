/*
 * Turns any bytes into a list of module calls. Input that looks like text and parses as a scenario
 * gives the calls planned for that scenario; anything else is read by the decoder as a run of
 * records, each an operation byte followed by its operands. The decoder keeps a vehicle clock and
 * two null-pointer flags from record to record, so what a frame carries depends on the records
 * before it. Both ways hold the list to the caller's maximum.
 */
#include "tools/simhost/scenario/fuzz_input.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/scenario/keywords.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/scenario/vehicle_clock.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace simhost {

namespace {

// Reads records from the bytes; what the input lacks at its end reads as 0.
class record_reader {
public:
    // Keeps only a view of the input, which must outlive the reader.
    explicit record_reader(std::span<const unsigned char> input) : input_(input) {}

    bool more() const noexcept { return at_ < input_.size(); }
    // Past the end it returns 0 and does not advance, so a record cut short still decodes.
    unsigned char byte() { return at_ < input_.size() ? input_[at_++] : 0; }

    // A value's bytes; every NaN becomes the one a scenario writes as `nan`, so that what an
    // input stands for can always be written as a scenario.
    template <class T> T value() {
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& b : raw)
            b = byte();
        T v{};
        std::memcpy(&v, raw, sizeof v);
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(v)) v = std::numeric_limits<T>::quiet_NaN();
        }
        return v;
    }

private:
    std::span<const unsigned char> input_;
    std::size_t at_ = 0;
};

class decoder {
public:
    // Empties the caller's list but writes straight into it, so its storage can be used again.
    decoder(std::span<const unsigned char> input, std::vector<call>& into)
        : in_(input), calls_(into) {
        calls_.clear();
    }

    // Some records add no call, but each one takes at least its operation byte, so the loop ends
    // with the input. A record adds at most one call, so the list never passes the maximum.
    void calls(std::size_t most) {
        while (in_.more() && calls_.size() < most)
            record();
    }

private:
    // The remainder keeps operations within 0 to 23. Byte 45, for example, gives 21 and flips the
    // panel flag. Numbers from the entry count up to 19, and 23, give a frame without arguments.
    void record() {
        const unsigned op = in_.byte() % 24u;
        if (op < entry_count) return entry_call(static_cast<entry>(op));
        if (op == 20) return state();
        if (op == 21) null_panel_ = !null_panel_;
        if (op == 22) null_sound_ = !null_sound_;
        if (op < 20 || op == 23) frame({});
    }

    // Frames with and without arguments both come through here, so the clock advances and the
    // flags apply to both.
    void frame(action::frame_arguments args) {
        call c = call::with(entry::Elapse, clock_.next(args));
        if (null_panel_) c.flags |= call::null_panel;
        if (null_sound_) c.flags |= call::null_sound;
        calls_.push_back(c);
    }

    // Changes the clock and adds no call. The field's type decides how many bytes are taken: four
    // for int32 and real32, eight for real64.
    void state() {
        const state_field& f = state_fields[in_.byte() % state_fields.size()];
        action::state_setting setting;
        setting.what = f.id;
        switch (f.type) {
        case state_field::holds::int32:
            setting.value = in_.value<int32_t>();
            break;
        case state_field::holds::real64:
            setting.value = in_.value<double>();
            break;
        case state_field::holds::real32:
            setting.value = static_cast<double>(in_.value<float>());
            break;
        }
        clock_.set(setting);
    }

    void entry_call(entry e) {
        switch (e) {
        case entry::Elapse: {
            action::frame_arguments args;
            // One byte limits the step to 0 to 255 ms, and it cannot be negative.
            args.step_ms = in_.byte();
            args.speed = in_.value<float>();
            return frame(args);
        }
        case entry::SetVehicleSpec:
            return calls_.push_back(call::with(e, in_.value<VehicleSpec>()));
        case entry::SetBeaconData: {
            // Read member by member, so that the distance passes through the NaN rule of value,
            // which a read of the whole struct would skip.
            BeaconData beacon{};
            beacon.type = in_.value<int32_t>();
            beacon.signal = in_.value<int32_t>();
            beacon.distance = in_.value<float>();
            beacon.optional = in_.value<int32_t>();
            return calls_.push_back(call::with(e, beacon));
        }
        case entry::Initialize:
        case entry::SetPower:
        case entry::SetBrake:
        case entry::SetReverser:
        case entry::KeyDown:
        case entry::KeyUp:
        case entry::HornBlow:
        case entry::SetSignal:
            return calls_.push_back(call::with(e, in_.value<int32_t>()));
        case entry::Load:
        case entry::Dispose:
        case entry::GetPluginVersion:
        case entry::DoorOpen:
        case entry::DoorClose:
            return calls_.push_back(call::of(e));
        }
    }

    record_reader in_;
    vehicle_clock clock_;
    std::vector<call>& calls_;
    bool null_panel_ = false;
    bool null_sound_ = false;
};

// A scenario is text (no control byte but tabs and line ends) and begins, after blanks, with a
// comment or one of its words. Bytes a fuzzer made are seldom that, and are not given to the
// parser.
bool may_be_text(std::span<const unsigned char> input) {
    for (const unsigned char c : input) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    }
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    if (text[start] == '#') return true;
    const std::size_t end = text.find_first_of(" \t\r\n#", start);
    return keyword_named(text.substr(start, end == std::string_view::npos ? end : end - start)) !=
           nullptr;
}

// Gives nothing when the input fails the test or does not parse, and the caller then decodes it as
// records. A scenario with a mistake in it is therefore still used, as bytes.
std::optional<std::vector<call>> scenario_calls(std::span<const unsigned char> input) {
    if (!may_be_text(input)) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    parse_result parsed = parse_scenario(text, "input");
    if (!parsed.parsed) return std::nullopt;
    std::vector<call> calls = planned_calls({std::move(*parsed.parsed)});
    calls.pop_back(); // the Dispose a drive ends with
    return calls;
}

} // namespace

// Does the full parse and planning and drops the result, so it agrees exactly with the choice
// fuzz_input_calls makes.
bool is_scenario_text(std::span<const unsigned char> input) {
    return scenario_calls(input).has_value();
}

std::vector<call> fuzz_input_calls(std::span<const unsigned char> input, std::size_t most) {
    std::vector<call> calls;
    fuzz_input_calls(input, most, calls);
    return calls;
}

// Replaces whatever the list held. Passing the same list again saves allocations on the record
// path; on the text path its storage is replaced by that of the planned list.
void fuzz_input_calls(std::span<const unsigned char> input, std::size_t most,
                      std::vector<call>& into) {
    if (std::optional<std::vector<call>> calls = scenario_calls(input)) {
        // The check keeps resize from lengthening a short list with default calls.
        if (calls->size() > most) calls->resize(most);
        into = std::move(*calls);
        return;
    }
    decoder(input, into).calls(most);
}

} // namespace simhost
