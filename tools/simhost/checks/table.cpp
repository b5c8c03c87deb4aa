/*
 * Holds the table of checks and the lookups over it, which join the parent and its children. The
 * parent walks the rows to choose checks and puts only a row's name in the job it sends. The child
 * hands that name to run_in_child, which finds the same row again and calls its function on the
 * session. A check that passes may still fail there, on heap blocks left after Dispose.
 */
#include "tools/simhost/checks/check.hpp"

#include "tools/simhost/checks/fuzz_calls.hpp"
#include "tools/simhost/checks/heap_watch.hpp"
#include "tools/simhost/checks/runs.hpp"

#include <algorithm>

namespace simhost {

namespace {

using namespace check_runs;

// Binds the entry point at compile time, so that each first-call row has a function taking only
// the session, the form in which run_in_child calls a row.
template <entry first> verdict first_call(session& s) {
    return check_first_call(s, first);
}

// Names must be unique, since find_check stops at the first match and --only, --skip and the
// child's job all go by name. Row order is the order in which checks are chosen and listed. A
// level 3 row is left out at the default level of 2 unless --only names it. The kind decides how
// the parent runs a row: twin and reload get two children whose results are compared.
constexpr check table[] = {
    {"exports", "the module loads and all sixteen entry points resolve by name", 1, check_exports,
     check::kind::gate},
    {"version", "GetPluginVersion returns 0x00020000", 1, check_version},
#define SIMHOST_FIRST_CALL_ROW(result, name, parameters)                                           \
    {"first-call:" #name, #name " as the very first call, then a frame and Dispose", 1,            \
     first_call<entry::name>},
    ATS_ENTRY_POINTS(SIMHOST_FIRST_CALL_ROW)
#undef SIMHOST_FIRST_CALL_ROW
        {"dispose-twice", "Dispose twice in a row, before and after frames", 1,
         check_dispose_twice},
    {"dispose-between", "Dispose between every ordered pair of entry points", 2,
     check_dispose_between},
    {"load-dispose-cycles", "2,000 Load/Dispose cycles with a spec, keys and frames", 2,
     check_load_dispose_cycles},
    {"random", "a long seeded random sequence of calls with legal and extreme arguments", 2,
     check_random, check::kind::seeded},
    {"extremes",
     "each count of the spec 0, negative and at the int32 extremes, each argument at its "
     "extremes, one at a time, each followed by frames and keys",
     2, check_extremes},
    {"panel-bounds",
     "Elapse touches nothing outside the panel and sound arrays, each against the guard after it "
     "and before it; the highest element it uses",
     2, check_panel_bounds},
    {"soak", "one Load, then 200,000 frames of ordinary driving, alive 2 s after Load", 2,
     check_soak, check::kind::seeded},
    {"deterministic",
     "the same seeded calls in two children with differently filled stack and heap give the same "
     "results",
     2, check_deterministic, check::kind::twin},
    {"reload",
     "the same seeded calls after a host's start in a fresh child and after Load/Dispose cycles "
     "give the same results: WARN naming the state that survived",
     2, check_reload, check::kind::reload},
    {"memory",
     "no heap block is lost per frame of a long drive or per Load/Dispose cycle, and the heap does "
     "not keep growing",
     2, check_memory, check::kind::seeded},
    {"frame-time",
     "the median, p99 and worst time of Elapse and of each event between frames, as the module's "
     "own: WARN above 1 ms or a 10 ms stutter, FAIL when p99 is above the simulator's frame "
     "(16 ms) or one call above a frozen picture (100 ms)",
     2, check_frame_time},
    {"system-calls",
     "the module's calls of functions that make a system call (a flush, a write, a file opened) "
     "over 2,000 frames of ordinary driving: WARN at one in every 4 frames or more",
     2, check_system_calls},
    {"null-panel", "Elapse with a null panel pointer does not crash", 3, check_null_panel},
    {"null-sound", "Elapse with a null sound pointer does not crash", 3, check_null_sound},
    {"handle-range",
     "returned handles stay within the reported spec's notches: WARN naming the first call outside",
     3, check_handle_range},
};

} // namespace

// Gives nullopt for a name that is neither the fuzz job's nor a row's, which keeps an unknown name
// apart from a check that failed.
std::optional<verdict> run_in_child(std::string_view name, session& s) {
    // The fuzz job has no row in the table, so it must be matched before the lookup; it also
    // returns without the leak check below.
    if (name == fuzz_job_name) return run_fuzz_calls(s);
    const check* c = find_check(name);
    if (c == nullptr) return std::nullopt;
    verdict v = c->run(s);
    // Only a pass goes on to the leak check: a WARN or FAIL keeps its own reason, and a session
    // without a heap watch has nothing to ask.
    if (v.outcome != channel::outcome::pass || s.heap() == nullptr) return v;
    if (std::string leak = leak_after_dispose(s, *s.heap()); !leak.empty())
        return verdict::fail(leak);
    return v;
}

std::span<const check> checks() {
    return table;
}

// The pointer is into the static table, so results may keep it for the life of the process.
const check* find_check(std::string_view name) {
    for (const check& c : table) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::string check_list() {
    std::size_t width = 0;
    // The longest name sets the column, so the subtraction below cannot wrap: with a width of 27,
    // "soak" gets 25 spaces and its level starts after 29 characters.
    for (const check& c : table)
        width = std::max(width, c.name.size());
    std::string out;
    for (const check& c : table) {
        out += std::string(c.name) + std::string(width + 2 - c.name.size(), ' ') + "level " +
               std::to_string(c.level) + "  " + std::string(c.description) + "\n";
    }
    return out;
}

} // namespace simhost
