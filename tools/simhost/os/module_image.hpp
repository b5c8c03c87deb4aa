// A module loaded in this process as memory: where its image lies, and the slots through which it
// calls the functions it imports from other modules.
#pragma once

#include "tools/simhost/os/library.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace simhost::os {

struct image_range {
    uintptr_t low = 0; // the image's lowest and one past its highest address
    uintptr_t high = 0;
    // What an address less `origin` is in the module's file: an ELF virtual address, or a PE
    // relative virtual address.
    uintptr_t origin = 0;
};
bool image_of(library_handle module, image_range& range);

// One function the module imports, by the name it imports it by, and what to call instead.
struct import_patch {
    const char* name;
    void* replacement;
    void* original = nullptr; // what the first slot rewritten held
    int slots = 0;            // slots rewritten
};

// Points each of the module's own import slots of a function named in `patches` at its
// replacement. False, with the reason, when the module's imports cannot be read or written.
bool patch_imports(library_handle module, std::span<import_patch> patches, std::string& error);

// patch_imports, keeping what each function's first slot held in `originals`, index for index:
// the number of slots rewritten, or -1 with the reason.
template <std::size_t N>
int patch_imports(library_handle module, std::array<import_patch, N>& patches,
                  std::array<void*, N>& originals, std::string& error) {
    if (!patch_imports(module, std::span<import_patch>(patches), error)) return -1;
    int slots = 0;
    for (std::size_t i = 0; i < N; ++i) {
        originals[i] = patches[i].original;
        slots += patches[i].slots;
    }
    return slots;
}

} // namespace simhost::os
