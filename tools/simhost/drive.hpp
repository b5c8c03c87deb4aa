// Plays a scenario against a loaded plug-in and shows what it returns, frame by frame.
#pragma once

#include "tools/simhost/plugin.hpp"
#include "tools/simhost/scenario.hpp"

#include <ostream>

namespace simhost {

enum class table_format { text, csv };

// Plays every action in order, then calls Dispose as a host does before unloading. Prints one row
// per frame to `out` and a line per failed expectation to `err`. Returns 0 when every expectation
// held, 1 otherwise.
int drive(const scenario& s, const entry_points& api, std::ostream& out, std::ostream& err,
          table_format format);

// The drive played when none is given: the whole feature, step by step.
extern const char* const demo_scenario;

} // namespace simhost
