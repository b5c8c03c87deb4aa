/* Modules broken on purpose, one fault each, for testing simhost. base.c exports the sixteen
   functions of a module that does nothing wrong; each fault file adds one fault through the hook
   every function calls first. */
#ifndef BROKEN_H
#define BROKEN_H

#include "interface/host_records.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry points, numbered in the interface table's order. */
enum broken_entry {
#define BROKEN_ENTRY(result, name, parameters) at_##name,
    ATS_ENTRY_POINTS(BROKEN_ENTRY)
#undef BROKEN_ENTRY
        broken_entry_count
};

/* Called first by every entry point with how many times it has been called, itself included, its
   integer argument (a spec's brake notches, a beacon's type; 0 when it has none), and the arrays
   when it is Elapse (null otherwise; its value is then the clock). What it returns replaces
   GetPluginVersion's result when it is not 0. */
/* What Elapse returns; 0 in every field unless the fault sets it. */
extern Handles broken_handles;

int32_t broken_hook(enum broken_entry entry, long count, int32_t value, int32_t* panel,
                    int32_t* sound);

#ifdef __cplusplus
}
#endif

#endif
