// A module built with a sanitizer (AddressSanitizer, UndefinedBehaviorSanitizer, or libFuzzer's
// coverage): its runtime must be in the process before anything else, which a process that was
// not built with it does not have. simhost finds the runtime the module needs and has the child's
// loader load it first; the sanitizer's allocator then owns the module's blocks, and its report
// is the run's finding beside simhost's.
#pragma once

#include "tools/simhost/module/module_file.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace simhost {

struct run_tool;

struct sanitizer_runtime {
    std::string name;    // "AddressSanitizer", "UndefinedBehaviorSanitizer"; empty: none
    std::string library; // the runtime's file, whole; empty when it was not found
    std::string
        sign; // what in the module's file tells: "needs libasan.so.8", "imports __asan_init"

    bool empty() const noexcept { return name.empty(); }
};

// The sanitizer the module at `path` (read as `file`) was built with, and its runtime here.
sanitizer_runtime sanitizer_of(const module_file& file, const std::string& path);

// The same for a module's file by path, read once per path for the whole process; none for a
// file that cannot be read or is not ELF.
sanitizer_runtime sanitizer_of(const std::string& path);

// The child's loader told to load the runtime first (LD_PRELOAD, before any the user set), the
// runtime's file allowed in the look before the seal, simhost's heap and memory limit out of the
// sanitizer's way; what that changes added to the tool's notes.
void run_with_sanitizer(const sanitizer_runtime& runtime, run_tool& tool);

// The sanitizer's summary of what it found in a child's output ("SUMMARY: AddressSanitizer:
// heap-buffer-overflow overflow.c:12 in broken_hook"), or a runtime error's first line; empty
// when it reported nothing.
std::string sanitizer_finding(std::string_view output);

} // namespace simhost
