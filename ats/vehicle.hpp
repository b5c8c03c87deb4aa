// The vehicle: the per-frame step that runs the regenerative-brake cut-out mode and decides the
// handles the host applies.
#pragma once

#include "ats/environment.hpp"
#include "ats/wiring.hpp"
#include "interface/host_records.hpp"

#include <cstdint>
#include <string_view>

namespace ats {

inline constexpr int32_t cutout_key = 4;              // the driver's key that toggles the mode
inline constexpr int32_t cutout_beacon_type = 99;     // the track beacon that sets or clears it
inline constexpr int panel_cutout_element = 22;       // the panel element that shows it
inline constexpr std::string_view mode_entry = "zav"; // the mode, on the status bus

// Module-level state: false when the module is loaded, never reset by Initialize, Dispose or Load.
ATS_INTERNAL extern bool cutout_on; // the cut-out mode
ATS_INTERNAL extern bool
    track_request; // a type-99 beacon asked for the mode and nothing has cleared it yet

// The cut-out rule: with the mode on, no power and the brake at or past the ATS notch, the
// reverser goes to neutral. Power and brake are never changed.
constexpr bool reverser_neutralised(bool mode_on, int32_t power, int32_t brake,
                                    int32_t ats_notch) noexcept {
#if defined(REGEN_CUTOUT_TEST_VARIANT)
    // A test build with this one rule changed, for `simhost diff` to tell apart; never shipped.
    return mode_on && power == 0 && brake > ats_notch;
#else
    return mode_on && power == 0 && brake >= ats_notch;
#endif
}

// Key code 4 went down since the last frame. A press and release between two frames is no edge.
constexpr bool cutout_key_edge(uint32_t keys_now, uint32_t keys_before) noexcept {
    return (keys_now & key_bit(cutout_key)) != 0 && (keys_before & key_bit(cutout_key)) == 0;
}

// A type-99 beacon with 1 sets the mode and the track request, with 0 clears both; anything else
// is ignored. The panel keeps showing the last toggle.
void apply_beacon(const BeaconData& beacon) noexcept;

class vehicle {
public:
    vehicle(); // throws std::bad_alloc when setup cannot register its entries
    virtual ~vehicle() = default;
    vehicle(const vehicle&) = delete;
    vehicle& operator=(const vehicle&) = delete;

    // The per-frame step: reads the environment (never writes it), updates the mode and fills
    // `out` and panel element 22 (a null panel is left alone).
    void elapse(const environment& env, Handles& out, int32_t* panel) noexcept;

    // The last stage of elapse: the handle bus into `out`, the mode entry into the panel.
    void emit(Handles& out, int32_t* panel) const noexcept;

    ats::wiring& wiring() noexcept { return wiring_; }

private:
    void update_mode(bool key_edge) noexcept;

    ats::wiring wiring_;
    int32_t* mode_cell_; // the status bus's cell for "zav"
};

// Defined here so that Elapse can inline the step: it runs on every frame.

inline void vehicle::update_mode(bool key_edge) noexcept {
    // A standing track request holds the mode on; toggling it every frame would make the reverser
    // and the panel flicker at frame rate. Key edges toggle again once a beacon clears it.
    if (track_request || key_edge) {
        cutout_on = track_request || !cutout_on;
        *mode_cell_ = cutout_on ? 1 : 0;
    }
}

inline void vehicle::elapse(const environment& env, Handles& out, int32_t* panel) noexcept {
    // The wiring's reset is left out of the frame: the four cells of `handles` are all written
    // below, and `bus4` is written by nothing but reset, so its cells have held the reset values
    // since the vehicle was built. The frame's result is what a reset here would leave.
    const snapshot& now = env.current;
    update_mode(cutout_key_edge(now.keys, env.previous.keys));

    const int32_t power = now.power;
    const int32_t brake = now.brake;
    const int32_t reverser =
        reverser_neutralised(cutout_on, power, brake, now.spec.ats_notch) ? 0 : now.reverser;
    const int32_t const_speed = now.const_speed;
    const handle_cells& cells = wiring_.handle_outputs();
    *cells.power = power;
    *cells.brake = brake;
    *cells.reverser = reverser;
    *cells.const_speed = const_speed;
    emit(out, panel);
}

inline void vehicle::emit(Handles& out, int32_t* panel) const noexcept {
    const handle_cells& cells = wiring_.handle_outputs();
    out.power = *cells.power;
    out.brake = *cells.brake;
    out.reverser = *cells.reverser;
    out.const_speed = *cells.const_speed;
    if (panel != nullptr) panel[panel_cutout_element] = *mode_cell_;
}

// The module's single vehicle: null until first use and again after dispose_vehicle.
ATS_INTERNAL extern vehicle* vehicle_instance;

// Creates the vehicle. Throws std::bad_alloc when it cannot; the pointer then stays null and the
// next call tries again.
void create_vehicle();

// Returns the vehicle, creating it first if there is none.
inline vehicle& instance_of_vehicle() {
    if (vehicle_instance == nullptr) create_vehicle();
    return *vehicle_instance;
}

void dispose_vehicle() noexcept;

} // namespace ats
