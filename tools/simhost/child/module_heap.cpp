#include "tools/simhost/child/module_heap.hpp"

#include "tools/simhost/os/memory.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <thread>

namespace simhost {

namespace {

// A freed block waits in the quarantine until this many bytes or blocks were freed after it.
constexpr std::size_t quarantine_bytes = std::size_t{16} << 20;
constexpr std::size_t quarantine_blocks = 8192;
// The first blocks of up to this size a run allocates get pages of their own (two system calls
// each, to open them and to close them when freed), up to so many at once; the rest are packed.
constexpr std::size_t guarded_limit = std::size_t{64} * 1024;
constexpr uint32_t max_runs = 4096;
constexpr uint64_t guarded_allocations = 16384;
constexpr std::size_t region_bytes =
    sizeof(void*) == 8 ? std::size_t{512} << 20 : std::size_t{64} << 20;
constexpr std::size_t first_chunk = std::size_t{2} << 20; // a large page
constexpr std::size_t smallest_class = 16;
constexpr uint64_t sampled_after = 64; // allocations; each before them is guarded
constexpr std::size_t prefault_stretch = std::size_t{256} * 1024;
// The largest class: blocks of up to 1 GB. A larger request goes to the system's allocator, which
// answers it as it would in any process (its mappings are charged against the system's memory,
// where the heap's are only reserved), and the heap never fills a block of many gigabytes.
constexpr std::size_t largest_class = 30 - 4;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

uintptr_t address_of(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The byte at an address within memory that starts at `base`.
std::byte* at(std::byte* base, uintptr_t address) {
    return base + (address - address_of(base));
}

// The power-of-two class, from 16 bytes, that holds `n` bytes: at once for any size, the
// largest a class past every one the heap has.
std::size_t class_of(std::size_t n) {
    if (n <= smallest_class) return 0;
    return static_cast<std::size_t>(std::bit_width(n - 1)) -
           static_cast<std::size_t>(std::bit_width(smallest_class - 1));
}

// The first byte of [from, from + n) that is not `fill`, or n: compared 64 bytes at a time as
// four 16-byte lanes folded without a branch, then a word at a time, and byte by byte only in
// the stretch that differs.
std::size_t first_not(const std::byte* from, std::size_t n, uint8_t fill) {
    using lanes = uint64_t __attribute__((vector_size(16)));
    const uint64_t filled = 0x0101010101010101ull * fill;
    std::size_t at = 0;
    for (; at + 64 <= n; at += 64) {
        lanes w[4];
        std::memcpy(w, from + at, sizeof w);
        const lanes differs = (w[0] ^ filled) | (w[1] ^ filled) | (w[2] ^ filled) | (w[3] ^ filled);
        uint64_t folded[2];
        std::memcpy(folded, &differs, sizeof folded);
        if ((folded[0] | folded[1]) != 0) break;
    }
    for (; at + 8 <= n; at += 8) {
        uint64_t w = 0;
        std::memcpy(&w, from + at, sizeof w);
        if ((w ^ filled) != 0) break;
    }
    for (; at < n; ++at) {
        if (static_cast<uint8_t>(from[at]) != fill) return at;
    }
    return n;
}

// Fresh pages of a chunk carved from its start, as far as `carved`, mapped a stretch at a time
// ahead of what is carved (to `end` at most), where a page fault each would cost more than the
// carving: `populated` is where the mapped pages end.
void populate_ahead(std::byte*& populated, std::byte* carved, std::byte* end,
                    std::size_t stretch) noexcept {
    if (carved <= populated) return;
    const std::size_t ahead =
        std::min(round_up(static_cast<std::size_t>(carved - populated), stretch),
                 static_cast<std::size_t>(end - populated));
    os::prefault(populated, ahead);
    populated += ahead;
}

} // namespace

std::string heap_moment::text() const {
    if (entry == unloading) return "while unloading the module";
    if (entry == between_calls) {
        return call == 0 ? std::string("before the first call")
                         : "between calls (after call " + with_commas(call) + ")";
    }
    return "during " + std::string(name_of(static_cast<simhost::entry>(entry))) + " (call " +
           with_commas(call) + ")";
}

module_heap::own_pages::~own_pages() {
    for (const auto& [low, size] : chunks_)
        os::release_pages(low, size);
}

void* module_heap::own_pages::do_allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t skip = (alignment - address_of(next_) % alignment) % alignment;
    if (next_ == nullptr || skip + bytes > left_) {
        const std::size_t chunk =
            round_up(std::max(bytes + alignment, std::size_t{1} << 20), os::page_size());
        std::byte* low = os::reserve_pages(chunk);
        if (low == nullptr || !os::open_pages(low, chunk)) throw std::bad_alloc();
        chunks_.emplace_back(low, chunk);
        next_ = low;
        populated_ = low;
        left_ = chunk;
        return do_allocate(bytes, alignment);
    }
    std::byte* at = next_ + skip;
    next_ = at + bytes;
    left_ -= skip + bytes;
    // What is carved is written soon (the quarantine's records fill it in order).
    populate_ahead(populated_, next_, next_ + left_, std::size_t{64} * 1024);
    return at;
}

module_heap::live_table::~live_table() {
    if (slots_ != nullptr)
        os::release_pages(reinterpret_cast<std::byte*>(slots_), capacity_ * sizeof(slot));
}

std::size_t module_heap::live_table::home(uintptr_t user) const noexcept {
    // Blocks lie 16 bytes apart at least: the bits above those, mixed.
    const uint64_t mixed = (uint64_t{user} >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 32) & (capacity_ - 1);
}

module_heap::record* module_heap::live_table::find(uintptr_t user) noexcept {
    if (capacity_ == 0) return nullptr;
    for (std::size_t i = home(user);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i].user == user) return &slots_[i].r;
        if (slots_[i].user == 0) return nullptr;
    }
}

bool module_heap::live_table::make_room() noexcept {
    if ((count_ + 1) * 4 <= capacity_ * 3) return true;
    const std::size_t capacity = capacity_ == 0 ? 1024 : capacity_ * 2;
    const std::size_t bytes = capacity * sizeof(slot);
    std::byte* const pages = os::reserve_pages(bytes);
    if (pages == nullptr) return false;
    if (!os::open_pages(pages, bytes)) {
        os::release_pages(pages, bytes);
        return false;
    }
    // Spread over by the hash: every page is written soon.
    os::prefault(pages, bytes);
    slot* const old = slots_;
    const std::size_t old_capacity = capacity_;
    // Fresh pages are zeros: every slot empty.
    slots_ = reinterpret_cast<slot*>(pages);
    capacity_ = capacity;
    count_ = 0;
    for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old[i].user != 0) insert(old[i].user, old[i].r);
    }
    if (old != nullptr)
        os::release_pages(reinterpret_cast<std::byte*>(old), old_capacity * sizeof(slot));
    return true;
}

void module_heap::live_table::insert(uintptr_t user, const record& r) noexcept {
    std::size_t i = home(user);
    while (slots_[i].user != 0)
        i = (i + 1) & (capacity_ - 1);
    slots_[i].user = user;
    slots_[i].r = r;
    ++count_;
}

void module_heap::live_table::erase(uintptr_t user) noexcept {
    const std::size_t mask = capacity_ - 1;
    std::size_t hole = home(user);
    while (slots_[hole].user != user) {
        if (slots_[hole].user == 0) return;
        hole = (hole + 1) & mask;
    }
    // The slots after it that were kept from their home move back, so that every search still
    // meets its key before an empty slot.
    for (std::size_t j = (hole + 1) & mask; slots_[j].user != 0; j = (j + 1) & mask) {
        if (((j - home(slots_[j].user)) & mask) >= ((j - hole) & mask)) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole].user = 0;
    --count_;
}

module_heap::module_heap(const options& o) : options_(o), page_(os::page_size()) {
    // A byte apart from both fills marks the bytes around each block.
    for (auto& spare : spare_blocks_)
        spare = std::pmr::vector<std::byte*>(&pool_);
    canary_ = 0xFD;
    while (canary_ == o.fresh_fill || canary_ == o.freed_fill)
        --canary_;
    if (o.guard_pages) {
        region_ = os::reserve_pages(region_bytes);
        if (region_ != nullptr) {
            region_size_ = region_bytes;
            // Room for an owner of every page, written only as far as runs are carved: a run
            // that guards few blocks touches few pages of it.
            page_owner_.reserve(region_bytes / page_);
            runs_.reserve(max_runs);
            spare_runs_.resize(guarded_limit / page_ + 2, std::pmr::vector<uint32_t>(&pool_));
        }
    }
}

module_heap::~module_heap() {
    if (region_ != nullptr) os::release_pages(region_, region_size_);
    for (std::size_t i = 0; i < chunks_.load(); ++i)
        os::release_pages(chunk_low_[i], chunk_size_[i]);
}

void module_heap::lock() noexcept {
    while (busy_.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
}

void module_heap::unlock() noexcept {
    busy_.clear(std::memory_order_release);
}

// Written with the lock held, read by anyone: a load and a store, where an atomic add would be
// a locked instruction (a full barrier, after the block's fill) twice more an allocation.
void module_heap::count_live(uint64_t bytes, bool added) noexcept {
    const uint64_t live = live_bytes_.load(std::memory_order_relaxed);
    const uint64_t blocks = live_blocks_.load(std::memory_order_relaxed);
    live_bytes_.store(added ? live + bytes : live - bytes, std::memory_order_relaxed);
    live_blocks_.store(added ? blocks + 1 : blocks - 1, std::memory_order_relaxed);
}

void module_heap::unloading() noexcept {
    entry_.store(heap_moment::unloading, std::memory_order_relaxed);
}

heap_moment module_heap::now() const noexcept {
    return {call_.load(std::memory_order_relaxed), entry_.load(std::memory_order_relaxed)};
}

// Called with the heap locked: the first finding stays.
void module_heap::report(const std::string& what) {
    if (found_.load(std::memory_order_relaxed)) return;
    finding_ = what;
    found_.store(true, std::memory_order_release);
}

std::string module_heap::finding() const {
    return found() ? finding_ : std::string();
}

bool module_heap::owns(const void* address) const noexcept {
    const uintptr_t a = address_of(address);
    if (region_ != nullptr && a >= address_of(region_) && a < address_of(region_) + region_size_) {
        return true;
    }
    const std::size_t chunks = chunks_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < chunks; ++i) {
        if (a >= address_of(chunk_low_[i]) && a < address_of(chunk_low_[i]) + chunk_size_[i]) {
            return true;
        }
    }
    return false;
}

// Whether the next block gets pages of its own: each of the first of a run (what Load makes, and
// lives longest), then those sampled by their number in the run mixed with the seed, so that the
// same run guards the same blocks and another run others.
bool module_heap::guard_next() noexcept {
    const uint64_t n = ++allocations_;
    if (options_.guard_one_in <= 1 || n <= sampled_after) return true;
    uint64_t z = options_.guard_seed + n * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) % options_.guard_one_in) == 0;
}

std::byte* module_heap::carve_guarded(std::size_t size, std::size_t alignment, record& r) {
    if (region_ == nullptr || size > guarded_limit || alignment > page_ ||
        guarded_made_ >= guarded_allocations) {
        return nullptr;
    }
    const auto pages = static_cast<uint32_t>(
        std::max<std::size_t>(1, round_up(size + alignment - 1, page_) / page_));
    uint32_t index = 0;
    if (!spare_runs_[pages].empty()) {
        index = spare_runs_[pages].back();
        spare_runs_[pages].pop_back();
    } else {
        const std::size_t span = (std::size_t{pages} + 1) * page_; // the data and the page after
        if (runs_.size() >= max_runs || region_used_ + span > region_size_) return nullptr;
        if (!reach_guarded(region_used_ + span)) return nullptr;
        index = static_cast<uint32_t>(runs_.size());
        runs_.push_back({region_ + region_used_, pages, 0, 0, {}, {}, false});
        const std::size_t first_page = region_used_ / page_;
        page_owner_.resize(first_page + pages + 1); // within its capacity: never moved
        for (std::size_t p = 0; p <= pages; ++p)
            page_owner_[first_page + p] = index + 1;
        region_used_ += span;
    }
    run& u = runs_[index];
    const std::size_t bytes = std::size_t{pages} * page_;
    if (!open_run(u)) return nullptr;
    ++guarded_made_;
    // The block ends as near its pages' end as its alignment lets it, so that a write past it
    // soon reaches the page that traps.
    const uintptr_t end = address_of(u.pages) + bytes;
    const uintptr_t user = (end - size) / alignment * alignment;
    std::memset(u.pages, canary_, user - address_of(u.pages));
    std::memset(at(u.pages, user + size), canary_, end - user - size);
    u.user = user;
    u.size = size;
    u.allocated = now();
    u.freed = {};
    u.is_freed = false;
    r.raw = u.pages;
    r.raw_size = bytes;
    r.run = index + 1;
    return at(u.pages, user);
}

// The region made ready as far as `end`: with marks, opened a stretch at a time and every page
// of it marked to trap; the first stretch tells which way the system allows.
bool module_heap::reach_guarded(std::size_t end) {
    if (trapping_ == trapping::closed || end <= region_marked_) return true;
    constexpr std::size_t stretch = std::size_t{512} * 1024;
    const std::size_t to = std::min(region_size_, round_up(end, stretch));
    std::byte* const from = region_ + region_marked_;
    const std::size_t bytes = to - region_marked_;
    if (!os::open_pages(from, bytes)) return false;
    if (!os::trap_pages(from, bytes)) {
        os::close_pages(from, bytes);
        if (trapping_ == trapping::marked) return false;
        trapping_ = trapping::closed;
        return true;
    }
    trapping_ = trapping::marked;
    region_marked_ = to;
    return true;
}

bool module_heap::open_run(const run& u) {
    const std::size_t bytes = std::size_t{u.page_count} * page_;
    return trapping_ == trapping::marked ? os::untrap_pages(u.pages, bytes)
                                         : os::open_pages(u.pages, bytes);
}

void module_heap::close_run(const run& u) {
    const std::size_t bytes = std::size_t{u.page_count} * page_;
    if (trapping_ == trapping::marked) {
        os::trap_pages(u.pages, bytes);
    } else {
        os::close_pages(u.pages, bytes);
    }
}

std::byte* module_heap::carve_packed(std::size_t size, std::size_t alignment, record& r) {
    const std::size_t need =
        std::max(size + (alignment > smallest_class ? alignment : 0), smallest_class);
    if (need < size) return nullptr;
    // A class past the last or past what a size can hold: no room, as the system would say.
    const std::size_t k = class_of(need);
    if (k >= spare_blocks_.size() || k > largest_class) return nullptr;
    const std::size_t bytes = smallest_class << k;
    std::byte* raw = nullptr;
    if (!spare_blocks_[k].empty()) {
        raw = spare_blocks_[k].back();
        spare_blocks_[k].pop_back();
    } else {
        if (bump_ == nullptr || static_cast<std::size_t>(bump_end_ - bump_) < bytes) {
            const std::size_t count = chunks_.load(std::memory_order_relaxed);
            if (count == max_chunks) return nullptr;
            const std::size_t chunk =
                round_up(std::max(first_chunk << std::min<std::size_t>(count, 10), bytes), page_);
            std::byte* low = os::reserve_dense_pages(chunk);
            if (low == nullptr || !os::open_pages(low, chunk)) return nullptr;
            chunk_low_[count] = low;
            chunk_size_[count] = chunk;
            chunks_.store(count + 1, std::memory_order_release);
            bump_ = low;
            bump_end_ = low + chunk;
            populated_ = low;
        }
        raw = bump_;
        bump_ += bytes;
        populate_ahead(populated_, bump_, bump_end_, prefault_stretch);
    }
    const uintptr_t user = round_up(address_of(raw), alignment);
    std::memset(raw, canary_, user - address_of(raw));
    std::memset(at(raw, user + size), canary_, address_of(raw) + bytes - user - size);
    r.raw = raw;
    r.raw_size = bytes;
    r.size_class = static_cast<uint8_t>(k);
    return at(raw, user);
}

void* module_heap::allocate(std::size_t size, std::size_t alignment, bool zeroed) {
    alignment = std::max(alignment, smallest_class);
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    lock();
    record r;
    std::byte* user = nullptr;
    if (blocks_.make_room()) {
        user = options_.guard_pages && guard_next() ? carve_guarded(size, alignment, r) : nullptr;
        if (user == nullptr) user = carve_packed(size, alignment, r);
    }
    if (user == nullptr) {
        if (size > refused_.load(std::memory_order_relaxed))
            refused_.store(size, std::memory_order_relaxed);
        unlock();
        return nullptr;
    }
    std::memset(user, zeroed ? 0 : options_.fresh_fill, size);
    r.size = size;
    r.allocated = now();
    blocks_.insert(address_of(user), r);
    count_live(size, true);
    unlock();
    return user;
}

bool module_heap::canaries_intact(uintptr_t user, const record& r, bool& before) const {
    const std::size_t lead = user - address_of(r.raw);
    before = first_not(r.raw, lead, canary_) != lead;
    const std::size_t tail = address_of(r.raw) + r.raw_size - user - r.size;
    const bool after = first_not(at(r.raw, user + r.size), tail, canary_) != tail;
    return !before && !after;
}

void module_heap::release(void* block) {
    const heap_moment when = now();
    lock();
    record* const found = blocks_.find(address_of(block));
    if (found == nullptr) {
        if (const record* freed = quarantined_at(address_of(block))) {
            report("freed a " + with_commas(freed->size) + "-byte heap block a second time, " +
                   when.text() + ": it was freed " + freed->freed.text() + ", allocated " +
                   freed->allocated.text());
        } else {
            report("freed an address inside simhost's heap that is not the start of a block, " +
                   when.text());
        }
        unlock();
        return;
    }
    record& r = *found;
    bool before = false;
    if (!canaries_intact(address_of(block), r, before)) {
        report(std::string("wrote ") + (before ? "before the start" : "past the end") + " of a " +
               with_commas(r.size) + "-byte heap block allocated " + r.allocated.text() +
               " (found when it was freed, " + when.text() + ")");
    }
    if (r.run != 0) {
        run& u = runs_[r.run - 1];
        u.freed = when;
        u.is_freed = true;
        close_run(u);
    } else {
        // The canaries were looked at: the whole of the block's room holds the freed fill now,
        // looked at later in one pass of a class's size.
        std::memset(r.raw, options_.freed_fill, r.raw_size);
    }
    r.freed = when;
    quarantine_.push_back({address_of(block), r});
    quarantined_bytes_ += r.raw_size;
    count_live(r.size, false);
    blocks_.erase(address_of(block));
    while (quarantined_bytes_ > quarantine_bytes || quarantine_.size() > quarantine_blocks)
        evict_oldest();
    unlock();
}

void module_heap::check_quarantined(uintptr_t user, const record& r) {
    // Guarded pages trap on any access while the block is freed: only packed blocks can have
    // been written.
    if (r.run != 0) return;
    if (first_not(r.raw, r.raw_size, options_.freed_fill) == r.raw_size) return;
    const std::size_t changed = first_not(at(r.raw, user), r.size, options_.freed_fill);
    report("wrote into a " + with_commas(r.size) + "-byte heap block after it was freed (" +
           (changed < r.size ? "byte " + with_commas(changed) : std::string("beside it")) +
           "; freed " + r.freed.text() + ", allocated " + r.allocated.text() + ")");
}

const module_heap::record* module_heap::quarantined_at(uintptr_t user) const noexcept {
    for (auto h = quarantine_.rbegin(); h != quarantine_.rend(); ++h) {
        if (h->user == user) return &h->r;
    }
    return nullptr;
}

// A quarantined block's first kilobyte fetched into the caches (the processor streams the
// rest): untouched since it was freed, it has long left them.
void module_heap::fetch(const record& r) const noexcept {
    if (r.run != 0) return;
    constexpr std::size_t line = 64;
    const std::size_t bytes = std::min<std::size_t>(r.raw_size, 1024);
    for (std::size_t at = 0; at < bytes; at += line)
        __builtin_prefetch(r.raw + at);
}

void module_heap::evict_oldest() {
    const held& oldest = quarantine_.front();
    const record& r = oldest.r;
    check_quarantined(oldest.user, r);
    quarantined_bytes_ -= r.raw_size;
    if (r.run != 0) {
        spare_runs_[runs_[r.run - 1].page_count].push_back(r.run - 1);
    } else {
        spare_blocks_[r.size_class].push_back(r.raw);
    }
    quarantine_.pop_front();
    // A block that will be looked at soon, fetched meanwhile: far enough ahead for the blocks a
    // call frees together (a container's nodes) to be fetched before they are looked at, one
    // after the other.
    constexpr std::size_t fetch_ahead = 32;
    if (quarantine_.size() > fetch_ahead) fetch(quarantine_[fetch_ahead].r);
}

void module_heap::audit() {
    lock();
    // The blocks a little ahead fetched meanwhile: freed long ago, they have left the caches,
    // and a block's look would otherwise wait on each of its lines in turn.
    constexpr std::size_t ahead_by = 16;
    auto ahead = quarantine_.begin();
    for (std::size_t i = 0; i < ahead_by && ahead != quarantine_.end(); ++i)
        ++ahead;
    for (const held& h : quarantine_) {
        if (ahead != quarantine_.end()) {
            fetch(ahead->r);
            ++ahead;
        }
        check_quarantined(h.user, h.r);
    }
    unlock();
}

void* module_heap::reallocate(void* block, std::size_t size, std::size_t alignment) {
    lock();
    const record* const found = blocks_.find(address_of(block));
    const bool live = found != nullptr;
    const std::size_t old_size = live ? found->size : 0;
    unlock();
    if (!live) {
        release(block); // names what the address is
        return nullptr;
    }
    // Always a new block: a pointer kept from before the call is stale at once, as it may be.
    void* moved = allocate(size, alignment);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(old_size, size));
    release(block);
    return moved;
}

std::size_t module_heap::size_of(const void* block) {
    lock();
    const record* const found = blocks_.find(address_of(block));
    const record* freed = found == nullptr ? quarantined_at(address_of(block)) : nullptr;
    const std::size_t size = found != nullptr ? found->size : freed != nullptr ? freed->size : 0;
    unlock();
    return size;
}

std::vector<heap_survivors> module_heap::survivors(uint32_t first, uint32_t last) {
    std::map<uint8_t, heap_survivors> by_entry;
    lock();
    blocks_.each([&](uintptr_t, const record& r) {
        if (r.allocated.call < first || r.allocated.call > last) return;
        heap_survivors& s = by_entry[r.allocated.entry];
        s.entry = r.allocated.entry;
        ++s.blocks;
        s.bytes += r.size;
    });
    unlock();
    std::vector<heap_survivors> out;
    out.reserve(by_entry.size());
    for (const auto& [entry, s] : by_entry)
        out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const heap_survivors& a, const heap_survivors& b) {
        return a.bytes > b.bytes;
    });
    return out;
}

bool module_heap::place_of(uintptr_t address, heap_place& place) const noexcept {
    if (region_ == nullptr || address < address_of(region_) ||
        address >= address_of(region_) + region_used_) {
        return false;
    }
    const uint32_t owner = page_owner_[(address - address_of(region_)) / page_];
    if (owner == 0 || owner > runs_.size()) return false;
    const run& u = runs_[owner - 1];
    place.block_size = u.size;
    place.offset = static_cast<int64_t>(address) - static_cast<int64_t>(u.user);
    place.allocated = u.allocated;
    place.freed = u.freed;
    place.is_freed = u.is_freed;
    return true;
}

} // namespace simhost
