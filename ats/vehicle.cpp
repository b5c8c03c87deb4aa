#include "ats/vehicle.hpp"

namespace ats {

bool cutout_on = false;
bool track_request = false;
vehicle* vehicle_instance = nullptr;

vehicle::vehicle() {
    wiring_.setup();
    mode_cell_ = &wiring_.status.value(mode_entry);
}

void vehicle::update_mode(bool key_edge) noexcept {
    // A standing track request holds the mode on; toggling it every frame would make the reverser
    // and the panel flicker at frame rate. Key edges toggle again once a beacon clears it.
    if (track_request) {
        cutout_on = true;
        *mode_cell_ = 1;
    } else if (key_edge) {
        cutout_on = !cutout_on;
        *mode_cell_ = cutout_on ? 1 : 0;
    }
}

void vehicle::elapse(const environment& env, Handles& out, int32_t* panel) noexcept {
    wiring_.reset();
    const snapshot& now = env.current;
    update_mode(cutout_key_edge(now.keys, env.previous.keys));

    const handle_cells& cells = wiring_.handle_outputs();
    *cells.power = now.power;
    *cells.brake = now.brake;
    *cells.const_speed = now.const_speed;
    *cells.reverser = reverser_neutralised(cutout_on, now.power, now.brake, now.spec.ats_notch)
                          ? 0
                          : now.reverser;
    emit(out, panel);
}

void vehicle::emit(Handles& out, int32_t* panel) const noexcept {
    const handle_cells& cells = wiring_.handle_outputs();
    out.power = *cells.power;
    out.brake = *cells.brake;
    out.reverser = *cells.reverser;
    out.const_speed = *cells.const_speed;
    if (panel != nullptr) panel[panel_cutout_element] = *mode_cell_;
}

void apply_beacon(const BeaconData& beacon) noexcept {
    if (beacon.type != cutout_beacon_type) return;
    if (beacon.optional == 1) {
        track_request = true;
        cutout_on = true;
    } else if (beacon.optional == 0) {
        track_request = false;
        cutout_on = false;
    }
}

void create_vehicle() {
    vehicle_instance = new vehicle();
}

void dispose_vehicle() noexcept {
    delete vehicle_instance;
    vehicle_instance = nullptr;
}

} // namespace ats
