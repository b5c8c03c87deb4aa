/*
 * Manages the lifetime of the single environment and wipes the run-dependent part of both its
 * snapshots.
 */
#include "ats/environment.hpp"

#include <initializer_list>

namespace ats {

environment* environment_instance = nullptr;

void environment::clear_run() noexcept {
    for (snapshot* s : {&current, &previous}) {
        // This returns previous.state.time to 0, the only value at which intake seeds it again.
        s->state = VehicleState{};
        s->doors_closed = false;
        s->abs_speed = 0.0f;
    }
}

void create_environment() {
    environment_instance = new environment();
}

void dispose_environment() noexcept {
    delete environment_instance;
    environment_instance = nullptr;
}

} // namespace ats
