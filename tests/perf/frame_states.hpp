// The per-frame states the cost measurements look at, shared by the instruction count and the
// benchmark so that both measure the same thing. The module is reached by name; a module with only
// Elapse (the bare one) runs the `off` state.
#pragma once

#include "interface/host_records.hpp"
#include "tests/fresh_module.hpp"
#include "tools/simhost/os/library.hpp"

#include <string>

namespace perf {

struct module_api {
    decltype(&Elapse) elapse = nullptr;
    decltype(&Load) load = nullptr;
    decltype(&Dispose) dispose = nullptr;
    decltype(&SetVehicleSpec) spec = nullptr;
    decltype(&SetBrake) brake = nullptr;
    decltype(&SetReverser) reverser = nullptr;
    decltype(&KeyDown) key_down = nullptr;
    decltype(&KeyUp) key_up = nullptr;
    decltype(&SetBeaconData) beacon = nullptr;

    // Whether the module has what every state but `off` needs.
    bool full() const {
        return load != nullptr && dispose != nullptr && spec != nullptr && brake != nullptr &&
               reverser != nullptr && key_down != nullptr && key_up != nullptr && beacon != nullptr;
    }
};

template <class Fn> void find(simhost::os::library_handle library, Fn& slot, const char* name) {
    // Object pointer to function pointer: how dlsym and GetProcAddress hand out functions.
    slot = reinterpret_cast<Fn>(simhost::os::find_symbol(library, name));
}

// Loads the module and resolves what it has. False, with the reason, when it cannot be loaded or
// has no Elapse.
inline bool open_module(const char* path, module_api& api, std::string& error) {
    const auto library = simhost::os::open_library(path, error);
    if (library == nullptr) return false;
    find(library, api.elapse, "Elapse");
    find(library, api.load, "Load");
    find(library, api.dispose, "Dispose");
    find(library, api.spec, "SetVehicleSpec");
    find(library, api.brake, "SetBrake");
    find(library, api.reverser, "SetReverser");
    find(library, api.key_down, "KeyDown");
    find(library, api.key_up, "KeyUp");
    find(library, api.beacon, "SetBeaconData");
    if (api.elapse == nullptr) error = std::string(path) + " has no Elapse";
    return api.elapse != nullptr;
}

enum class frame_state {
    off,     // mode off
    on,      // mode on and neutralising
    edge,    // a key-4 edge on every other frame
    request, // a standing track request
};

// Brings a full module into the state from a freshly loaded module's: 8 brake notches, ATS notch 4,
// the driver braking at notch 6 with the reverser forward.
inline void enter(const module_api& api, frame_state s) {
    if (!api.full()) return;
    make_fresh(api.dispose, api.beacon);
    api.load();
    api.spec({8, 5, 4, 6, 4});
    api.brake(6);
    api.reverser(1);
    if (s == frame_state::on) api.key_down(4);
    if (s == frame_state::request) api.beacon({99, 0, 0.0f, 1});
}

// The events before frame `i` of the state: key 4 goes down and up on alternate frames.
inline void between_frames(const module_api& api, frame_state s, long i) {
    if (s != frame_state::edge) return;
    if ((i & 1) == 0) {
        api.key_down(4);
    } else {
        api.key_up(4);
    }
}

} // namespace perf
