#include "tools/simhost/os/access_trace.hpp"

#include <windows.h>

namespace simhost::os {

namespace {

constexpr DWORD trap_flag = 0x100;

traced_range traced[2];
std::size_t traced_count = 0;
access_note noted = nullptr;
std::size_t page = 0;
// The pages opened for the instruction being stepped: one access may reach two of them.
std::byte* opened[4];
std::size_t opened_count = 0;
void* handler = nullptr;

// The page of a traced range that holds the address, or null.
std::byte* traced_page(uintptr_t address) {
    for (std::size_t i = 0; i < traced_count; ++i) {
        const auto low = reinterpret_cast<uintptr_t>(traced[i].low);
        if (address >= low && address < low + traced[i].size) {
            return traced[i].low + (address - low) / page * page;
        }
    }
    return nullptr;
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& r = *exception->ExceptionRecord;
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
        const auto address = static_cast<uintptr_t>(r.ExceptionInformation[1]);
        std::byte* first = traced_page(address);
        if (first == nullptr || opened_count == 4) return EXCEPTION_CONTINUE_SEARCH;
        noted(address, r.ExceptionInformation[0] == 1);
        DWORD before = 0;
        VirtualProtect(first, page, PAGE_READWRITE, &before);
        opened[opened_count++] = first;
        exception->ContextRecord->EFlags |= trap_flag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (r.ExceptionCode == EXCEPTION_SINGLE_STEP && opened_count > 0) {
        for (std::size_t i = 0; i < opened_count; ++i) {
            DWORD before = 0;
            VirtualProtect(opened[i], page, PAGE_NOACCESS, &before);
        }
        opened_count = 0;
        exception->ContextRecord->EFlags &= ~trap_flag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

bool start_access_trace(std::span<const traced_range> ranges, access_note note) {
    if (ranges.size() > 2 || note == nullptr) return false;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    page = system.dwPageSize;
    traced_count = ranges.size();
    for (std::size_t i = 0; i < ranges.size(); ++i)
        traced[i] = ranges[i];
    noted = note;
    opened_count = 0;
    // First in line, before the fault recorder, which sees only what the trace does not take.
    handler = AddVectoredExceptionHandler(1, on_exception);
    return handler != nullptr;
}

void stop_access_trace() {
    if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
    handler = nullptr;
    traced_count = 0;
}

} // namespace simhost::os
