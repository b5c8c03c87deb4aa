/* The interface header's static assertion, made false: compiling this must stop with it. */
#include "interface/host_records.hpp"

ATS_STATIC_ASSERT(sizeof(Handles) == 15, "a deliberately false assertion");
