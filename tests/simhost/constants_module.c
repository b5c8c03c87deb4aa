/* A module whose branches test constants of its own, for the test that reads them from its file:
   a beacon type, a range of optional values, a 32-bit signal code, a table in read-only data and
   reals compared with the speed and the location. Never loaded. */
#include <simhost/host_records.hpp>

static const int32_t limits[4] = {123457, 234568, 345679, 456790};
static volatile int32_t limit;
static volatile int32_t seen;

ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) {
    if (beacon.type == 30 && beacon.optional >= 10 && beacon.optional <= 98) {
        limit = limits[beacon.optional & 3];
    }
    if (beacon.signal == 1234567) seen = 1;
}

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    Handles h = {0, 0, 1, 0};
    (void)sound;
    if (state.speed > 87.5f) h.brake = 1;
    if (state.location > 1500.25) h.power = 2;
    if (panel != 0) panel[22] = limit;
    return h;
}
