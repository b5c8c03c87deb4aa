// Conformance checks for any module of the plug-in interface: one table of rows, each run in a
// supervised child of its own, so that a crash, a hang or a module that ends the process becomes
// a report instead of taking simhost down. Listing, choosing, running and reporting all come from
// the table.
#pragma once

#include "tools/simhost/child/session.hpp"
#include "tools/simhost/child/verdict.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace simhost {

struct check {
    // How the parent runs a check: most once; the gate first, skipping the rest when it fails
    // (the module cannot be used); a seeded one with the seed in its report; a twin, seeded too,
    // twice, in children whose memory is filled differently, comparing the two runs' results; a
    // reload likewise, the second child first taking the module through Load/Dispose cycles.
    enum class kind { plain, gate, seeded, twin, reload };

    std::string_view name;        // "dispose-twice"
    std::string_view description; // one line, shown by `check --list` and in the manual
    int level;                    // 1 quick, 2 the default, 3 strict
    verdict (*run)(session&);     // runs in the child
    kind how = kind::plain;
};

// Every check, in the order they run and are reported.
std::span<const check> checks();

// The check of that name, or null.
const check* find_check(std::string_view name);

// The child's part: runs the check of that name; none when there is no such check.
std::optional<verdict> run_in_child(std::string_view name, session& s);

// `check --list`: each check's name, level and description.
std::string check_list();

} // namespace simhost
