#include "tools/simhost/os/call_watch.hpp"

// Every function keeps the one calling convention there is: nothing to watch.
namespace simhost::os {

void* watched_call(void* function, uint32_t /*argument_bytes*/,
                   uint32_t& /*watched_bytes*/) noexcept {
    return function;
}

void convention_kept(uint32_t& /*popped*/, uint8_t& /*changed_registers*/) noexcept {}

} // namespace simhost::os
