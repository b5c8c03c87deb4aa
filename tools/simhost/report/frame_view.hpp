// A drive's frames as the drive hands them to its reports, whichever format they are written in:
// a frame as it was played, and the columns beside the handles.
#pragma once

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/scenario/plan.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// A column besides the handles: an element of a host array, or a field of the vehicle state.
struct column {
    enum class source { panel, sound, state };
    source from = source::panel;
    int32_t index = 0;                   // panel and sound
    state_id field = state_id::location; // state

    bool operator==(const column&) const = default;
};

// "p22" in the text table, "panel[22]" in CSV; a field by its name.
std::string column_title(const column& c, bool csv);

// The panel's elements by index, then the sound array's, then the fields: the order of the
// columns of a CSV, which are known only once the drive is over.
bool column_order(const column& a, const column& b);

// "panel 22", as a sentence names it.
std::string column_name(const column& c);

// One frame as it is shown: what the host reported, what the module returned and wrote, and the
// expectations that failed on it.
struct frame_view {
    const frame_row* row = nullptr;
    Handles out{};
    const std::vector<int32_t>* panel = nullptr;
    const std::vector<int32_t>* sound = nullptr;
    std::string failures; // "failing.scn:5: expect reverser 1: got 0; ..."
};

} // namespace simhost
