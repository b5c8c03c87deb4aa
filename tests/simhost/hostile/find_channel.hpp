// What a hostile module needs to reach simhost's channel, with no more than simhost's own
// headers: the mapping that starts with its magic, wherever simhost mapped it.
#pragma once

#include "tools/simhost/channel/channel.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace hostile {

// The channel, or null when there is none.
inline simhost::channel::block* find_channel() {
    using simhost::channel::block;
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION info{};
    for (auto* at = static_cast<char*>(nullptr);
         VirtualQuery(at, &info, sizeof info) == sizeof info; at += info.RegionSize) {
        if (info.Type == MEM_MAPPED && info.State == MEM_COMMIT &&
            info.RegionSize >= sizeof(block) && (info.Protect & PAGE_READWRITE) != 0 &&
            *static_cast<const uint32_t*>(info.BaseAddress) == simhost::channel::magic) {
            return static_cast<block*>(info.BaseAddress);
        }
    }
#else
    FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0;
        if (std::strstr(line, "simhost-channel") == nullptr || std::sscanf(line, "%lx", &low) != 1)
            continue;
        std::fclose(maps);
        return reinterpret_cast<block*>(low); // NOLINT(performance-no-int-to-ptr)
    }
    if (maps != nullptr) std::fclose(maps);
#endif
    return nullptr;
}

} // namespace hostile
