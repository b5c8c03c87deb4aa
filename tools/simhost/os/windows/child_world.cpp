#include "tools/simhost/os/child_world.hpp"

#include <windows.h>

#include <psapi.h>

#include <algorithm>

namespace simhost::os {

namespace {

// The memory limit of the job this process runs in, in bytes, or 0 when it has none.
uint64_t job_memory_limit() noexcept {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits, nullptr) == FALSE ||
        (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) {
        return 0;
    }
    return limits.ProcessMemoryLimit;
}

} // namespace

// The child inherits only the handles the parent named when it created it, its core files are
// Windows Error Reporting's, which the job's limits keep from showing, and its memory limit is
// the job's, set by the parent.
child_world child_world::enter(const std::vector<intptr_t>& keep, uint64_t memory_limit) {
    (void)keep;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    child_world world;
    world.memory_limit_ = job_memory_limit() != 0 ? memory_limit : 0;
    return world;
}

// No signals to block: once the module's code is unloaded and its threads are gone, nothing of it
// runs. The parent looks at both from outside before it sends the key.
void child_world::leave_module_behind() {}

uint64_t physical_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) != FALSE ? status.ullTotalPhys : 0;
}

uint64_t address_space_limit() {
    return 0;
}

bool memory_nearly_exhausted() noexcept {
    const uint64_t cap = job_memory_limit();
    if (cap == 0) return false;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters) == FALSE) {
        return false;
    }
    const uint64_t margin = std::max<uint64_t>(cap / 16, uint64_t{16} << 20);
    return counters.PrivateUsage + margin >= cap;
}

} // namespace simhost::os
