// Brings a module of this plug-in to the state it has when freshly loaded, through its exports
// alone: no objects, the cut-out mode and the track request clear. The mode and the request
// outlive Dispose by design; a type-99 beacon with 0 clears both (and creates the vehicle, which
// the second Dispose deletes). The module tests, the fuzzer and the cost measurements start from
// here, so that each case stands alone.
#pragma once

#include "interface/host_records.hpp"

// Takes the two functions however the caller holds them: as declared, or through a loader's slots.
template <class DisposeFunction, class BeaconFunction>
void make_fresh(DisposeFunction dispose, BeaconFunction beacon) noexcept {
    dispose();
    beacon({99, 0, 0.0f, 0});
    dispose();
}
