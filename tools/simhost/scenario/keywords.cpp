/*
 * Holds the scenario language as one compile-time table and finds its rows by linear search, by
 * word or by entry point. Each row points at an argument list whose order is the order on the
 * line, while the offsets say where each value lands in the call. The rows are static data, so the
 * spans and pointers handed out stay valid for the whole run. A check at compile time ties the
 * table to the entry points.
 */
#include "tools/simhost/scenario/keywords.hpp"

#include <array>
#include <cstddef>

namespace simhost {

namespace {

using type = argument::type;

constexpr argument integer(const char* meaning, std::size_t offset = 0) {
    return {type::integer, false, meaning, offset};
}

// Offsets come from the struct, so a field may move without changing the line's order. The parser
// stores an int32_t at each, so the field must be that type.
constexpr argument spec_arguments[] = {
    integer("the number of brake notches", offsetof(VehicleSpec, brake_notches)),
    integer("the number of power notches", offsetof(VehicleSpec, power_notches)),
    integer("the ATS notch", offsetof(VehicleSpec, ats_notch)),
    integer("the B67 notch", offsetof(VehicleSpec, b67_notch)),
    integer("the number of cars", offsetof(VehicleSpec, cars)),
};
// Optional: a bare "initialize" leaves the argument as call::of made it.
constexpr argument brake_mode[] = {{type::integer, true, "the brake mode", 0}};
constexpr argument power_notch[] = {integer("a power notch")};
constexpr argument brake_notch[] = {integer("a brake notch")};
constexpr argument reverser_position[] = {integer("a reverser position")};
constexpr argument key_code[] = {integer("a key code")};
constexpr argument horn_number[] = {integer("a horn number")};
constexpr argument signal_aspect[] = {integer("a signal aspect")};
constexpr argument beacon_arguments[] = {
    integer("the beacon type", offsetof(BeaconData, type)),
    integer("the signal aspect", offsetof(BeaconData, signal)),
    {type::real, false, "the distance to the signal", offsetof(BeaconData, distance)},
    integer("the beacon's optional value", offsetof(BeaconData, optional)),
};
// A frame's arguments go to the frame, in this order, not into a call.
constexpr argument frame_arguments[] = {
    {type::integer, true, "a time step in milliseconds", 0, 0},
    {type::real, true, "a speed", 1},
    {type::integer, true, "a repeat count", 2, 1},
};

using kind = action::kind;

// Order matters when two words are equally near a mistyped one: the earlier row is suggested. Rows
// that make no call name Elapse as a filler, so test the kind before trusting the entry point.
constexpr std::array<keyword, 20> table = {{
    {"spec", kind::call, entry::SetVehicleSpec, spec_arguments},
    {"initialize", kind::call, entry::Initialize, brake_mode},
    {"load", kind::call, entry::Load, {}},
    {"dispose", kind::call, entry::Dispose, {}},
    {"power", kind::call, entry::SetPower, power_notch},
    {"brake", kind::call, entry::SetBrake, brake_notch},
    {"reverser", kind::call, entry::SetReverser, reverser_position},
    {"key_down", kind::call, entry::KeyDown, key_code},
    {"key_up", kind::call, entry::KeyUp, key_code},
    {"horn", kind::call, entry::HornBlow, horn_number},
    {"door_open", kind::call, entry::DoorOpen, {}},
    {"door_close", kind::call, entry::DoorClose, {}},
    {"version", kind::call, entry::GetPluginVersion, {}},
    {"signal", kind::call, entry::SetSignal, signal_aspect},
    {"beacon", kind::call, entry::SetBeaconData, beacon_arguments},
    {"frame", kind::frame, entry::Elapse, frame_arguments},
    {"expect", kind::expect, entry::Elapse, {}, true},
    {"state", kind::state, entry::Elapse, {}, true},
    {"panel", kind::panel, entry::Elapse, {}, true},
    {"sound", kind::sound, entry::Elapse, {}, true},
}};

// Every entry point but Elapse has exactly one line that calls it.
constexpr bool each_entry_once() {
    for (std::size_t e = 0; e < entry_count; ++e) {
        int lines = 0;
        for (const keyword& k : table)
            lines += k.what == kind::call && static_cast<std::size_t>(k.calls) == e ? 1 : 0;
        // Dropping the "horn" row would count 0 lines for HornBlow, and a second one 2; either
        // stops the build.
        if (lines != (static_cast<entry>(e) == entry::Elapse ? 0 : 1)) return false;
    }
    return true;
}
static_assert(each_entry_once());

} // namespace

std::span<const keyword> keywords() {
    return table;
}

const keyword* keyword_named(std::string_view name) {
    for (const keyword& k : table) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

const keyword* keyword_calling(entry e) {
    for (const keyword& k : table) {
        // Without the test of the kind, Elapse would find the "frame" row instead of null.
        if (k.what == kind::call && k.calls == e) return &k;
    }
    return nullptr;
}

} // namespace simhost
