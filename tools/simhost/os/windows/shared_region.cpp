/*
 * Creates and frees the memory simhost shares with a child. The region owns both the view and the
 * mapping handle, and its destructor releases whichever is set.
 */
#include "tools/simhost/os/shared_region.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

namespace simhost::os {

shared_region::~shared_region() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the region keeps its HANDLE as an integer
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

shared_region shared_region::create(std::size_t size, std::string& error) {
    shared_region region;
    const auto wide_size = static_cast<uint64_t>(size);
    // With no file behind it, the mapping is backed by the page file and starts zero-filled. Its
    // size is passed as two 32-bit halves.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(wide_size >> 32),
                                        static_cast<DWORD>(wide_size & 0xFFFFFFFFu), nullptr);
    if (mapping == nullptr) {
        error = "cannot create the channel: " + last_error_text();
        return region;
    }
    void* data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (data == nullptr) {
        error = "cannot map the channel: " + last_error_text();
        CloseHandle(mapping);
        return region;
    }
    // Set only after both calls succeed, so a failed create returns a region that owns nothing.
    region.data_ = data;
    region.size_ = size;
    region.handle_ = reinterpret_cast<intptr_t>(mapping);
    return region;
}

} // namespace simhost::os
