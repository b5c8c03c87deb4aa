/*
 * Builds and frees the single vehicle, and applies beacons to flags that outlive it.
 */
#include "ats/vehicle.hpp"

namespace ats {

bool cutout_on = false;
bool track_request = false;
vehicle* vehicle_instance = nullptr;

vehicle::vehicle() {
    // Registration comes first: until then all four bus4 pointers share one spare cell.
    wiring_.setup();
    // Where every frame's reset would leave bus4 (see elapse).
    wiring_.reset_bus4();
    mode_cell_ = &wiring_.status.value(mode_entry);
}

void apply_beacon(const BeaconData& beacon) noexcept {
    if (beacon.type != cutout_beacon_type) return;
    if (beacon.optional == 1) {
        // The next elapse sees this request and writes 1 to the mode cell.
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
