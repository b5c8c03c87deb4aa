// Test builds only: one export more, reporting the environment's module directory, so the tests
// can see what Load copied without a debugger.
#include "ats/environment.hpp"
#include "interface/host_records.hpp"

#include <cstring>

ATS_EXPORT void ATS_CALL ProbeModuleDirectory(char* out, int32_t size) noexcept;

ATS_EXPORT void ATS_CALL ProbeModuleDirectory(char* out, int32_t size) noexcept {
    if (out == nullptr || size <= 0) return;
    const char* directory =
        ats::environment_instance != nullptr ? ats::environment_instance->module_directory : "";
    const std::size_t length = strnlen(directory, ats::module_directory_size);
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = length < room ? length : room;
    std::memcpy(out, directory, n);
    out[n] = '\0';
}
