/*
 * Finds where a loaded module lies in memory, and redirects functions it imports by overwriting
 * the slots through which it reaches them. Both jobs start from the loader's link map of the
 * module. The image range comes from matching that map's load address against the modules the
 * loader lists. Patching reads the dynamic section into tables, then passes each relocation to a
 * writer that compares symbol names with the caller's patches. The patches are both input and
 * output: they bring names and replacements, and take back the original address and a count of
 * slots.
 */
#include "tools/simhost/os/module_image.hpp"

#include "tools/simhost/os/linux/descriptors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace simhost::os {

namespace {

// What the loader's tables give as a number is an address in this process.
template <class T> T* pointer_at(uintptr_t address) {
    return reinterpret_cast<T*>(address); // NOLINT(performance-no-int-to-ptr)
}

// The map belongs to the loader, so it is only borrowed here and must not be used once the module
// is unloaded.
link_map* map_of(library_handle module) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

struct image_search {
    uintptr_t origin;
    image_range range;
    bool found = false;
};

// Called by dl_iterate_phdr for one module after another: 0 goes on to the next, 1 ends the walk.
int find_image(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<image_search*>(data);
    if (info->dlpi_addr != search.origin) return 0;
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        low = std::min<uintptr_t>(low, p.p_vaddr);
        // The size in memory, not in the file, so that zero-initialised data counts too. Segments
        // at 0x0 of 0x1000 bytes and at 0x2000 of 0x500 give low 0x0 and high 0x2500.
        high = std::max<uintptr_t>(high, p.p_vaddr + p.p_memsz);
    }
    // Without a loadable segment low is still UINTPTR_MAX and high 0, so no range is made up.
    if (low >= high) return 0;
    search.range = {info->dlpi_addr + low, info->dlpi_addr + high, info->dlpi_addr};
    search.found = true;
    return 1;
}

// The module's dynamic section as the loader left it: addresses relocated, or not (a loader that
// keeps the section read-only leaves them as in the file).
struct dynamic_tables {
    const ElfW(Sym) * symbols = nullptr;
    const char* names = nullptr;
    std::span<const ElfW(Rela)> rela;
    std::span<const ElfW(Rel)> rel;
    std::span<const std::byte> plt; // DT_JMPREL, as Rela or Rel entries by DT_PLTREL
    bool plt_rela = true;
};

dynamic_tables tables_of(const link_map& map) {
    // A value below the load address cannot be an address inside the module, so it is still
    // relative: loaded at 0x7f0000000000, 0x3c8 becomes 0x7f00000003c8, while 0x7f00000003c8 stays
    // as it is.
    const auto at = [&](ElfW(Addr) value) {
        return value < map.l_addr ? value + map.l_addr : value;
    };
    dynamic_tables t;
    ElfW(Addr) rela = 0;
    ElfW(Addr) rel = 0;
    ElfW(Addr) plt = 0;
    std::size_t rela_size = 0;
    std::size_t rel_size = 0;
    std::size_t plt_size = 0;
    // Tags may come in any order, so addresses and sizes are gathered first and joined into spans
    // after the loop.
    for (const ElfW(Dyn)* d = map.l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            t.symbols = pointer_at<const ElfW(Sym)>(at(d->d_un.d_ptr));
            break;
        case DT_STRTAB:
            t.names = pointer_at<const char>(at(d->d_un.d_ptr));
            break;
        case DT_RELA:
            rela = at(d->d_un.d_ptr);
            break;
        case DT_RELASZ:
            rela_size = d->d_un.d_val;
            break;
        case DT_REL:
            rel = at(d->d_un.d_ptr);
            break;
        case DT_RELSZ:
            rel_size = d->d_un.d_val;
            break;
        case DT_JMPREL:
            plt = at(d->d_un.d_ptr);
            break;
        case DT_PLTRELSZ:
            plt_size = d->d_un.d_val;
            break;
        case DT_PLTREL:
            // The value of DT_PLTREL is itself a tag, DT_RELA or DT_REL, naming the entry format
            // of the DT_JMPREL table.
            t.plt_rela = d->d_un.d_val == DT_RELA;
            break;
        default:
            break;
        }
    }
    if (rela != 0) {
        t.rela = {pointer_at<const ElfW(Rela)>(rela), rela_size / sizeof(ElfW(Rela))};
    }
    if (rel != 0) t.rel = {pointer_at<const ElfW(Rel)>(rel), rel_size / sizeof(ElfW(Rel))};
    if (plt != 0) t.plt = {pointer_at<const std::byte>(plt), plt_size};
    return t;
}

#if defined(__x86_64__)
// Jump slots serve calls through the procedure linkage table, the other type holds addresses read
// from the global offset table. One function can have both, so both are patched.
constexpr uint32_t slot_types[] = {R_X86_64_JUMP_SLOT, R_X86_64_GLOB_DAT};
#define SIMHOST_R_SYM ELF64_R_SYM
#define SIMHOST_R_TYPE ELF64_R_TYPE
#elif defined(__i386__)
constexpr uint32_t slot_types[] = {R_386_JMP_SLOT, R_386_GLOB_DAT};
#define SIMHOST_R_SYM ELF32_R_SYM
#define SIMHOST_R_TYPE ELF32_R_TYPE
#elif defined(__aarch64__)
constexpr uint32_t slot_types[] = {R_AARCH64_JUMP_SLOT, R_AARCH64_GLOB_DAT};
#define SIMHOST_R_SYM ELF64_R_SYM
#define SIMHOST_R_TYPE ELF64_R_TYPE
#endif

// Keeps references to the map and the tables, which must outlive it.
class slot_writer {
public:
    slot_writer(const link_map& map, const dynamic_tables& t, std::span<import_patch> patches)
        : map_(map), t_(t), patches_(patches) {}

    // One relocation: when it fills a slot with a function of the list, the slot gets the
    // replacement.
    bool relocation(ElfW(Addr) offset, uint64_t info) {
        // Other relocation types are no import slots: they count as success, and false is left for
        // a failed write.
        const auto type = static_cast<uint32_t>(SIMHOST_R_TYPE(info));
        if (std::find(std::begin(slot_types), std::end(slot_types), type) == std::end(slot_types)) {
            return true;
        }
        const char* name = t_.names + t_.symbols[SIMHOST_R_SYM(info)].st_name;
        for (import_patch& p : patches_) {
            // The first patch with the name wins; a later one with the same name gets no slot.
            if (std::strcmp(p.name, name) != 0) continue;
            return write(pointer_at<void*>(map_.l_addr + offset), p);
        }
        return true;
    }

    const std::string& error() const noexcept { return error_; }

private:
    bool write(void** slot, import_patch& p) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds down to the page start, as mprotect demands: with 4096-byte pages, a slot at
        // 0x5fd8 gives 0x5000.
        auto* first = pointer_at<std::byte>(reinterpret_cast<uintptr_t>(slot) & ~(page - 1));
        // The slots may lie in memory the loader made read-only once it had filled them.
        if (mprotect(first, page, PROT_READ | PROT_WRITE) != 0) {
            error_ = "cannot write the module's import slots: " + system_error(errno);
            return false;
        }
        // Only the first slot gives the original. The count must start at zero, or the original is
        // never stored.
        if (p.slots++ == 0) p.original = *slot;
        *slot = p.replacement;
        return true;
    }

    const link_map& map_;
    const dynamic_tables& t_;
    std::span<import_patch> patches_;
    std::string error_;
};

} // namespace

// The range is assigned even when the image is not found, so it means something only when the
// result is true.
bool image_of(library_handle module, image_range& range) {
    const link_map* map = map_of(module);
    if (map == nullptr) return false;
    image_search search{map->l_addr, {}};
    dl_iterate_phdr(find_image, &search);
    range = search.range;
    return search.found;
}

// A name the module does not import is no error: its patch keeps its slot count, which is how a
// caller can tell.
bool patch_imports(library_handle module, std::span<import_patch> patches, std::string& error) {
    const link_map* map = map_of(module);
    if (map == nullptr) {
        error = "cannot find the module's link map";
        return false;
    }
    const dynamic_tables t = tables_of(*map);
    if (t.symbols == nullptr || t.names == nullptr) return true;
    slot_writer writer(*map, t, patches);
    bool written = true;
    // After the first failure the remaining relocations are skipped here and in the loops below,
    // but slots already written keep their replacements.
    for (const ElfW(Rela) & r : t.rela)
        written = written && writer.relocation(r.r_offset, r.r_info);
    for (const ElfW(Rel) & r : t.rel)
        written = written && writer.relocation(r.r_offset, r.r_info);
    // The table was kept as bytes because its entry size depends on DT_PLTREL. Without a DT_JMPREL
    // the span is empty and neither loop runs.
    if (t.plt_rela) {
        const std::span<const ElfW(Rela)> plt{reinterpret_cast<const ElfW(Rela)*>(t.plt.data()),
                                              t.plt.size() / sizeof(ElfW(Rela))};
        for (const ElfW(Rela) & r : plt)
            written = written && writer.relocation(r.r_offset, r.r_info);
    } else {
        const std::span<const ElfW(Rel)> plt{reinterpret_cast<const ElfW(Rel)*>(t.plt.data()),
                                             t.plt.size() / sizeof(ElfW(Rel))};
        for (const ElfW(Rel) & r : plt)
            written = written && writer.relocation(r.r_offset, r.r_info);
    }
    if (!written) error = writer.error();
    return written;
}

} // namespace simhost::os
