// simhost's own heap, which serves every allocation the module makes once its imports of the C
// runtime's allocator and of operator new point here. What a module does wrong with the heap
// then shows the same way in every run: each fresh block holds a byte chosen for the run, each
// freed block another, freed blocks wait in a quarantine before they are handed out again, the
// first blocks of a run lie each on pages of their own with a page after them that traps (and
// their pages trap once they are freed), and every live block is known with the call it was
// allocated in.
#pragma once

#include "tools/simhost/module/entry.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <string>
#include <vector>

namespace simhost {

// When a block was allocated or freed: during a call (1-based) of an entry point, or between
// calls, after call `call`.
struct heap_moment {
    static constexpr uint8_t between_calls = 0xFF;
    static constexpr uint8_t unloading = 0xFE; // once the last call has returned
    uint32_t call = 0;
    uint8_t entry = between_calls;

    // "during Load (call 1)", "between calls (after call 7)", "while unloading the module".
    std::string text() const;
};

// What an address in the heap's guarded pages is part of, for naming a fault there.
struct heap_place {
    uint64_t block_size = 0;
    int64_t offset = 0; // from the block's start: negative before it, its size or more past it
    heap_moment allocated;
    heap_moment freed;
    bool is_freed = false;
};

// Live blocks of one entry point among those allocated in a stretch of calls.
struct heap_survivors {
    uint8_t entry = heap_moment::between_calls;
    uint64_t blocks = 0;
    uint64_t bytes = 0;
};

class module_heap {
public:
    struct options {
        uint8_t fresh_fill = 0xA5; // what a fresh block holds before the module writes it
        uint8_t freed_fill = 0xDB; // what a freed block in the quarantine holds
        bool guard_pages = true;   // the first blocks each on pages of their own
        // Past a run's first 64 blocks, only one in so many, chosen by the seed, gets pages of
        // its own: each costs two system calls, and a read or write after it is freed traps.
        uint32_t guard_one_in = 1;
        uint64_t guard_seed = 0;
    };

    explicit module_heap(const options& o);
    ~module_heap();
    module_heap(const module_heap&) = delete;
    module_heap& operator=(const module_heap&) = delete;

    // malloc, calloc (`zeroed`), aligned allocation; null when there is no room.
    void* allocate(std::size_t size, std::size_t alignment = 16, bool zeroed = false);
    // For blocks of this heap only (owns() is true of them).
    void* reallocate(void* block, std::size_t size, std::size_t alignment = 16);
    void release(void* block);
    std::size_t size_of(const void* block);

    // True of every address in memory this heap hands out, live or not.
    bool owns(const void* address) const noexcept;

    // The call the host is making, for the blocks allocated and freed during it.
    void enter(uint32_t call, entry e) noexcept {
        call_.store(call, std::memory_order_relaxed);
        entry_.store(static_cast<uint8_t>(e), std::memory_order_relaxed);
        refused_.store(0, std::memory_order_relaxed);
    }
    void leave() noexcept { entry_.store(heap_moment::between_calls, std::memory_order_relaxed); }
    // The module is being unloaded: its static destructors run.
    void unloading() noexcept;

    // The first misuse found (a block freed twice, written past its end or after it was freed),
    // as a finding; found() is cheap enough to ask after every call.
    bool found() const noexcept { return found_.load(std::memory_order_acquire); }
    std::string finding() const;
    // Looks at every freed block still in the quarantine for a write after it was freed.
    void audit();

    // The largest request refused since the call began (enter()), for naming what a failed
    // allocation asked for: 0 when none was.
    uint64_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }

    uint64_t live_bytes() const noexcept { return live_bytes_.load(std::memory_order_relaxed); }
    uint64_t live_blocks() const noexcept { return live_blocks_.load(std::memory_order_relaxed); }
    // The blocks allocated during calls first..last that are still live, by entry point, the
    // most bytes first.
    std::vector<heap_survivors> survivors(uint32_t first, uint32_t last);

    // What an address of the guarded pages is part of. Safe in a signal handler.
    bool place_of(uintptr_t address, heap_place& place) const noexcept;

    const options& fills() const noexcept { return options_; }

private:
    // Pages of the heap's own, for what it keeps of the blocks: apart from the process's heap,
    // whose size the memory check watches.
    class own_pages : public std::pmr::memory_resource {
    public:
        ~own_pages() override;

    private:
        void* do_allocate(std::size_t bytes, std::size_t alignment) override;
        void do_deallocate(void*, std::size_t, std::size_t) override {}
        bool do_is_equal(const memory_resource& other) const noexcept override {
            return &other == this;
        }
        std::vector<std::pair<std::byte*, std::size_t>> chunks_;
        std::byte* next_ = nullptr;
        std::byte* populated_ = nullptr; // the chunk's pages below it are mapped
        std::size_t left_ = 0;
    };

    struct record {
        std::byte* raw = nullptr; // the memory carved for it
        std::size_t raw_size = 0;
        std::size_t size = 0; // what the module asked for
        heap_moment allocated;
        heap_moment freed;
        uint32_t run = 0; // guarded: its run's index + 1; 0 packed
        uint8_t size_class = 0;
    };
    // The live blocks by the module's address: open addressing, probed in order, at most three
    // quarters full, on pages of its own that are given back when it grows. A record found
    // stays where it is until the next insert or erase (which moves the slots after it).
    class live_table {
    public:
        live_table() = default;
        ~live_table();
        live_table(const live_table&) = delete;
        live_table& operator=(const live_table&) = delete;

        record* find(uintptr_t user) noexcept;
        // Room for one more; false when there is no memory for the table to grow.
        bool make_room() noexcept;
        // After make_room(), of an address not in the table.
        void insert(uintptr_t user, const record& r) noexcept;
        void erase(uintptr_t user) noexcept;
        template <class Each> void each(Each each) const {
            for (std::size_t i = 0; i < capacity_; ++i) {
                if (slots_[i].user != 0) each(slots_[i].user, slots_[i].r);
            }
        }

    private:
        struct slot {
            uintptr_t user = 0; // 0: empty
            record r;
        };
        std::size_t home(uintptr_t user) const noexcept;

        slot* slots_ = nullptr;
        std::size_t capacity_ = 0; // a power of two
        std::size_t count_ = 0;
    };
    // A block on pages of its own, and the page after them that traps.
    struct run {
        std::byte* pages = nullptr;
        uint32_t page_count = 0;
        uintptr_t user = 0;
        uint64_t size = 0;
        heap_moment allocated;
        heap_moment freed;
        bool is_freed = false;
    };

    bool guard_next() noexcept;
    std::byte* carve_guarded(std::size_t size, std::size_t alignment, record& r);
    bool reach_guarded(std::size_t end);
    bool open_run(const run& u);
    void close_run(const run& u);
    std::byte* carve_packed(std::size_t size, std::size_t alignment, record& r);
    void evict_oldest();
    // Inlined, or the compiler takes a function that only prefetches for one without effect and
    // drops its calls.
    [[gnu::always_inline]] inline void fetch(const record& r) const noexcept;
    void check_quarantined(uintptr_t user, const record& r);
    // The quarantined block at `user`, or null: a search, for what only a misuse asks.
    const record* quarantined_at(uintptr_t user) const noexcept;
    bool canaries_intact(uintptr_t user, const record& r, bool& before) const;
    heap_moment now() const noexcept;
    void report(const std::string& what);
    void lock() noexcept;
    void unlock() noexcept;
    // A block of `bytes` added to the live counts, or taken from them (`added` false).
    void count_live(uint64_t bytes, bool added) noexcept;

    options options_;
    uint8_t canary_;
    std::size_t page_;
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    std::atomic<uint32_t> call_{0};
    std::atomic<uint8_t> entry_{heap_moment::between_calls};

    own_pages pages_;
    std::pmr::unsynchronized_pool_resource pool_{&pages_};
    // Live blocks, by the module's address; the quarantine, oldest first, each block with its
    // record: the oldest is looked at and let go from the front, in order in memory, where a
    // look-up of each by its address would wait on memory untouched since it was freed.
    struct held {
        uintptr_t user = 0;
        record r;
    };
    live_table blocks_;
    std::pmr::deque<held> quarantine_{&pool_};
    std::size_t quarantined_bytes_ = 0;
    std::atomic<uint64_t> live_bytes_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> live_blocks_{0};

    // The guarded pages: one reserved region, runs carved from its start.
    std::byte* region_ = nullptr;
    std::size_t region_size_ = 0;
    std::size_t region_used_ = 0;
    // Where the system marks trapping pages in an open mapping: the region is opened a stretch at
    // a time, every page of it marked, and a run's pages are unmarked while its block lives
    // (until `region_marked_`). Elsewhere each run's pages are opened and closed.
    enum class trapping : uint8_t { untried, marked, closed };
    trapping trapping_ = trapping::untried;
    std::size_t region_marked_ = 0;
    std::vector<uint32_t> page_owner_; // per page of the region: its run's index + 1, or 0
    std::vector<run> runs_;
    std::pmr::vector<std::pmr::vector<uint32_t>> spare_runs_{
        &pool_};                // by data pages: runs to reuse
    uint64_t guarded_made_ = 0; // blocks given pages of their own so far
    uint64_t allocations_ = 0;

    // The packed blocks: chunks of growing size, blocks of power-of-two classes.
    static constexpr std::size_t max_chunks = 48;
    std::array<std::byte*, max_chunks> chunk_low_{};
    std::array<std::size_t, max_chunks> chunk_size_{};
    std::atomic<std::size_t> chunks_{0};
    std::byte* bump_ = nullptr;
    std::byte* bump_end_ = nullptr;
    std::byte* populated_ = nullptr; // the chunk's pages below it are mapped
    std::array<std::pmr::vector<std::byte*>, 48> spare_blocks_;

    std::atomic<bool> found_{false};
    std::string finding_;
};

} // namespace simhost
