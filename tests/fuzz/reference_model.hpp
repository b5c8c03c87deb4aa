// The plug-in's observable behaviour written as plainly as possible, for comparison: no buses, no
// snapshots, just the fields the rules need. Written from the documented behaviour, not from the
// plug-in's code.
#pragma once

#include <cstdint>

struct reference_model {
    // Module-level: survives Dispose.
    bool mode = false;
    bool request = false;

    // The environment: what the host has reported since it was created.
    bool environment = false;
    int32_t ats_notch = 0;
    int32_t power = 0;
    int32_t brake = 0;
    int32_t reverser = 0;
    uint32_t keys = 0;
    uint32_t keys_last_frame = 0;

    // The vehicle: only the panel value it shows.
    bool vehicle = false;
    int32_t panel = 0;

    struct frame_result {
        int32_t brake, power, reverser, const_speed, panel22;
    };

    void need_environment() {
        if (environment) return;
        environment = true;
        ats_notch = power = brake = reverser = 0;
        keys = keys_last_frame = 0;
    }
    void need_vehicle() {
        if (vehicle) return;
        vehicle = true;
        panel = 0;
    }

    static uint32_t bit(int32_t code) { return 1u << (static_cast<uint32_t>(code) % 32u); }

    void load() {
        need_environment();
        need_vehicle();
    }
    void dispose() { environment = vehicle = false; }
    void spec(int32_t notch) {
        need_environment();
        ats_notch = notch;
    }
    void initialize() {
        need_environment();
        need_vehicle();
    }
    void set_power(int32_t n) {
        need_environment();
        power = n;
    }
    void set_brake(int32_t n) {
        need_environment();
        brake = n;
    }
    void set_reverser(int32_t n) {
        need_environment();
        reverser = n;
    }
    void key_down(int32_t code) {
        need_environment();
        keys |= bit(code);
    }
    void key_up(int32_t code) {
        need_environment();
        keys &= ~bit(code);
    }
    void horn() { need_vehicle(); }
    void doors() { need_environment(); }
    void signal() {
        need_environment();
        need_vehicle();
    }
    void beacon(int32_t type, int32_t optional) {
        need_vehicle();
        if (type == 99 && optional == 1) mode = request = true;
        if (type == 99 && optional == 0) mode = request = false;
    }

    frame_result frame() {
        need_environment();
        need_vehicle();
        const bool pressed = (keys & bit(4)) != 0 && (keys_last_frame & bit(4)) == 0;
        if (request) {
            mode = true;
            panel = 1;
        } else if (pressed) {
            mode = !mode;
            panel = mode ? 1 : 0;
        }
        keys_last_frame = keys;
        const bool neutral = mode && power == 0 && brake >= ats_notch;
        return {brake, power, neutral ? 0 : reverser, 0, panel};
    }
};
