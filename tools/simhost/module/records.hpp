// The fields of the host's records as simhost names, reads and writes them: one table for the
// vehicle state and one for the handles, which the scenario language, the frame table, the CSV,
// the trace and the comparison of runs all read.
#pragma once

#include "interface/host_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simhost {

// The fields of VehicleState, in the table's order.
enum class state_id : uint8_t {
    time,
    location,
    speed,
    bc_pressure,
    mr_pressure,
    er_pressure,
    bp_pressure,
    sap_pressure,
    current
};

struct state_field {
    enum class holds { int32, real32, real64 };

    state_id id;
    std::string_view name; // as a `state` line, --show and a CSV column name it
    std::string_view unit;
    holds type;
    std::size_t offset; // in VehicleState
    // What a drive's clock does with it from frame to frame: a reading stays as the last `state`
    // line set it; the others the clock moves (time, location) or a `frame` line gives (speed).
    bool reading;
};

inline constexpr std::array<state_field, 9> state_fields = {{
    {state_id::time, "time", "ms", state_field::holds::int32, offsetof(VehicleState, time), false},
    {state_id::location, "location", "m", state_field::holds::real64,
     offsetof(VehicleState, location), false},
    {state_id::speed, "speed", "km/h", state_field::holds::real32, offsetof(VehicleState, speed),
     false},
    {state_id::bc_pressure, "bc_pressure", "kPa", state_field::holds::real32,
     offsetof(VehicleState, bc_pressure), true},
    {state_id::mr_pressure, "mr_pressure", "kPa", state_field::holds::real32,
     offsetof(VehicleState, mr_pressure), true},
    {state_id::er_pressure, "er_pressure", "kPa", state_field::holds::real32,
     offsetof(VehicleState, er_pressure), true},
    {state_id::bp_pressure, "bp_pressure", "kPa", state_field::holds::real32,
     offsetof(VehicleState, bp_pressure), true},
    {state_id::sap_pressure, "sap_pressure", "kPa", state_field::holds::real32,
     offsetof(VehicleState, sap_pressure), true},
    {state_id::current, "current", "A", state_field::holds::real32, offsetof(VehicleState, current),
     true},
}};

constexpr const state_field& field_of(state_id id) noexcept {
    return state_fields[static_cast<std::size_t>(id)];
}

// The field of that name, or none.
const state_field* state_field_named(std::string_view name) noexcept;

// The names a `state` line takes, for messages: "time, location, ..., current", with `last`
// before the last one (", " or " or ").
std::string settable_state_names(std::string_view last);

// A field read as a double (every int32 and float is exact in one), and set from one.
double value_of(const VehicleState& s, const state_field& f) noexcept;
void set_value(VehicleState& s, const state_field& f, double value) noexcept;

// The field's bits from `from` into `to`, untouched by any conversion.
void copy_field(VehicleState& to, const VehicleState& from, const state_field& f) noexcept;

// The same bits in both: a NaN is the same NaN, and 0 is not -0.
bool same_field(const VehicleState& a, const VehicleState& b, const state_field& f) noexcept;

// The shortest text that reads back as the same value: "28.125", "nan", "-inf", "1000".
std::string field_text(const VehicleState& s, const state_field& f);

// The handles, in the record's order.
struct handle_field {
    std::string_view name; // as an `expect` line and a CSV column name it
    int32_t Handles::*member;
};

inline constexpr std::array<handle_field, 4> handle_fields = {{
    {"brake", &Handles::brake},
    {"power", &Handles::power},
    {"reverser", &Handles::reverser},
    {"const_speed", &Handles::const_speed},
}};

// The handle of that name, or none.
const handle_field* handle_field_named(std::string_view name) noexcept;

} // namespace simhost
