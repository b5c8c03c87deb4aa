// The wiring: the five buses of a vehicle and the handle entries on two of them.
#pragma once

#include "ats/bus.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace ats {

// The handle outputs, in the order setup registers them.
inline constexpr std::array<std::string_view, 4> handle_names = {"power", "brake", "reverser",
                                                                 "const_speed"};

// Where reset leaves each handle entry; "const_speed" sits at 2 until the step overwrites it.
inline constexpr std::array<int32_t, 4> handle_reset_values = {0, 0, 0, 2};

// The cells behind the four handle names of one bus.
struct handle_cells {
    int32_t* power;
    int32_t* brake;
    int32_t* reverser;
    int32_t* const_speed;
};

class wiring {
public:
    wiring() noexcept { resolve(); }
    virtual ~wiring() = default;
    wiring(const wiring&) = delete;
    wiring& operator=(const wiring&) = delete;

    // Registers the four handle names on `handles`, then on `bus4`, all at 0.
    void setup() {
        for (bus* target : {&handles, &bus4}) {
            for (std::string_view name : handle_names)
                target->add(name);
        }
        resolve();
    }

    // Puts the eight handle cells of `handles` and `bus4` at their reset values and writes
    // nothing else: the status bus and every spare cell keep what they hold.
    void reset() noexcept {
        reset_cells(handle_cells_);
        reset_cells(bus4_cells_);
    }

    // Resets `bus4` alone.
    void reset_bus4() noexcept { reset_cells(bus4_cells_); }

    // The handle cells of `handles`, resolved once so the per-frame step looks up no names.
    const handle_cells& handle_outputs() const noexcept { return handle_cells_; }

    // The wiring's fixed shape: five buses, declared in construction order and destroyed in
    // reverse. Nothing reads bus2, bus4 or bus5, but they are not dead code: they belong to that
    // shape, and setup and reset treat bus4 as the twin of `handles`.
    bus status;  // the plug-in's own status; nothing is registered, "zav" lives in its spare cell
    bus bus2;    // empty; nothing reads it
    bus handles; // the handle outputs
    bus bus4;    // registered and reset like `handles`; nothing reads it
    bus bus5;    // empty; nothing reads it

private:
    // Resolves exactly what value() would return for each name, now and until the next setup.
    void resolve() noexcept {
        handle_cells_ = cells_of(handles);
        bus4_cells_ = cells_of(bus4);
    }

    static void reset_cells(const handle_cells& cells) noexcept {
        *cells.power = handle_reset_values[0];
        *cells.brake = handle_reset_values[1];
        *cells.reverser = handle_reset_values[2];
        *cells.const_speed = handle_reset_values[3];
    }

    static handle_cells cells_of(bus& b) noexcept {
        return {&b.value(handle_names[0]), &b.value(handle_names[1]), &b.value(handle_names[2]),
                &b.value(handle_names[3])};
    }

    handle_cells handle_cells_{};
    handle_cells bus4_cells_{};
};

} // namespace ats
