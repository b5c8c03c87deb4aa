/*
 * Reads the headers of a module already loaded in this process, to give its address range and to
 * redirect functions it imports. patch_imports walks the import tables, matches names against the
 * caller's patches and has write_slot swap the addresses. Each patch carries the result back: how
 * many slots were changed and the address found in the first.
 */
#include "tools/simhost/os/module_image.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <cstring>

namespace simhost::os {

namespace {

// A module's handle is the address it is mapped at, so the offsets in its headers are added
// straight to the base. Null means that a signature did not match.
const IMAGE_NT_HEADERS* headers_of(const std::byte* base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

// The count rises only once the slot is writable, so a failed call leaves the patch as it was.
// Only the first slot sets original: later ones may belong to another import of the same name, and
// their old addresses are not kept.
bool write_slot(IMAGE_THUNK_DATA* slot, import_patch& p, std::string& error) {
    DWORD before = 0;
    if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &before) == FALSE) {
        error = "cannot write the module's import address table: " + last_error_text();
        return false;
    }
    // The slot holds the function's address as a number.
    if (p.slots++ == 0)
        p.original =
            reinterpret_cast<void*>(slot->u1.Function); // NOLINT(performance-no-int-to-ptr)
    slot->u1.Function = reinterpret_cast<uintptr_t>(p.replacement);
    DWORD ignored = 0;
    // Puts back the protection the page had before, which VirtualProtect reported in before.
    VirtualProtect(slot, sizeof *slot, before, &ignored);
    return true;
}

} // namespace

bool image_of(library_handle module, image_range& range) {
    const auto* base = static_cast<const std::byte*>(module);
    const IMAGE_NT_HEADERS* nt = headers_of(base);
    if (nt == nullptr) return false;
    const auto low = reinterpret_cast<uintptr_t>(base);
    range = {low, low + nt->OptionalHeader.SizeOfImage, low};
    return true;
}

// True does not mean that anything matched: a patch whose name is not imported keeps its slot
// count. On a failure, slots already written stay redirected.
bool patch_imports(library_handle module, std::span<import_patch> patches, std::string& error) {
    auto* base = static_cast<std::byte*>(module);
    const IMAGE_NT_HEADERS* nt = headers_of(base);
    if (nt == nullptr) {
        error = "the module's headers cannot be read";
        return false;
    }
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return true;
    for (const auto* d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         d->Name != 0; ++d) {
        // Without the names of the imports (a module bound that way), nothing can be matched.
        if (d->OriginalFirstThunk == 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        // The two tables run in parallel: the name at index 3 belongs to the address at index 3,
        // so both pointers must advance together, past skipped entries too. An entry of zero ends
        // the names.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(by_name->Name);
            for (import_patch& p : patches) {
                if (std::strcmp(p.name, name) != 0) continue;
                if (!write_slot(slots, p, error)) return false;
                break;
            }
        }
    }
    return true;
}

} // namespace simhost::os
