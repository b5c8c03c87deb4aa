// A module with nothing but an empty Elapse: the cost of the call itself.
#include "interface/host_records.hpp"

ATS_EXPORT Handles ATS_CALL Elapse(VehicleState, int32_t*, int32_t*) noexcept {
    return Handles{};
}
