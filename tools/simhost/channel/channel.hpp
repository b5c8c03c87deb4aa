// The channel between simhost and a supervised child: one block of memory shared by the two.
// The parent writes the job; the child reports which call it is about to make and which
// returned, what it recorded, and, at the very end, its verdict. Everything the child writes
// stays readable after it has crashed, hung or ended the process, so the parent can say how and
// where, and a child that ends without its sealed verdict has failed, whatever its exit status.
//
// All of it is memory the module can write. What the parent decides from it rests on the seal
// (seal.hpp), made after the module is gone, and on checks the module cannot pass by writing
// here: the results' sequence numbers, checks and digest. The rest names where a fault happened.
#pragma once

#include "tools/simhost/channel/seal.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/os/faults.hpp"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace simhost::channel {

inline constexpr uint32_t magic = 0x53484332; // "SHC2"

// What the child runs.
enum class job_kind : uint32_t {
    check, // one check of the table, by name
    play,  // the calls of the input area, in order, streaming what they return
};

// Where the child is; the parent names it when the child ends without a verdict.
enum class phase : uint32_t { starting, loading, running, unloading, finished };

// How a check ended, in the child's own verdict.
enum class outcome : uint32_t { pass, warn, fail, skip, fault };

// How the child itself saw a run end, besides the faults the recorder records.
enum class fault_kind : uint32_t {
    none,
    exception,     // a C++ exception escaped from an entry point
    wrote_outside, // the last call wrote into the watched cells outside an array
    out_of_memory, // the module used more memory than the job allows
    misused_heap,  // the last call freed a block twice, or wrote past one or into a freed one
    simhost, // simhost's own setup in the child failed (its memory): no finding of the module's
};

// Which host array an address or element index refers to; or a block of simhost's heap, the
// index then being the offset in the block (heap_fault says the rest).
enum class array_id : int32_t { none, panel, sound, heap };

inline constexpr std::size_t text_size = 2048;
inline constexpr std::size_t name_size = 64;

// The calls of a frame-time run slower than its limits allow: the first child seals them with its
// verdict, and the parent gives them to a second, fresh child with the same seed, which plays the
// same calls and counts a call as slow only where it is slow there too, and seals those for a
// third, until two runs agree or a few have run. A second run in the same child would not be the
// same calls to a module that counts its frames; a list outside the seal would be the module's to
// write.
inline constexpr std::size_t slow_calls_kept = 64;

struct slow_call {
    uint32_t call;  // its 1-based number in the run
    uint32_t entry; // its entry point
    int64_t ns;     // how long it took
};

struct slow_calls {
    uint32_t frames;   // the frames the first run played, which the second plays too; 0: none
    uint32_t calls;    // the calls the first run made in all
    uint32_t count;    // of `at`, in the order of the calls
    uint32_t cut;      // 1: more calls than `at` holds were slow, after its last
    uint32_t runs;     // the runs that found every call of `at` slow
    uint32_t left_out; // calls those runs found slow, but not all of them
    uint32_t settled;  // 1: the last run found slow exactly the calls the one before it did
    slow_call at[slow_calls_kept];
};

// The module's path is not here but on the child's command line, whole, however long.
struct job_spec {
    job_kind kind;
    char check[name_size];     // the check to run
    uint64_t seed;             // the seed of random sequences
    uint64_t random_calls;     // calls in the random sequence
    int32_t panel_size;        // elements of the panel array
    int32_t sound_size;        // elements of the sound array
    int32_t level;             // the check level asked for
    int32_t call_limit_ms;     // the parent's limit on each call, and on loading and unloading
    int64_t total_limit_ms;    // the parent's limit on the whole run; 0 for none
    uint64_t memory_limit;     // bytes the module may map beyond the child's own; 0 for none
    uint32_t input_calls;      // play: the calls the input ring holds at once
    uint32_t trace_capacity;   // calls the trace area holds
    uint32_t stream_results;   // results_stream: what the child puts in the results ring
    uint32_t results_capacity; // bytes of the results ring
    uint32_t heap_fill;        // a byte to fill fresh heap blocks with, or 0 for simhost's own
    uint32_t stack_fill;       // a byte to fill the stack below the host's calls with, or 0
    // Values for the random calls to draw from, after the input calls: int32 words the module
    // compares with, other int32 words, then 32-bit reals.
    uint32_t dictionary_compared;
    uint32_t dictionary_others;
    uint32_t dictionary_reals;
    uint32_t time_calls; // 1: the child times every call, into the block's call times
    // What a check turns on and a run for speed may leave off; 0 is what checks want.
    uint32_t heap_freed_fill; // a byte to fill freed heap blocks with, or 0 for simhost's own
    // N > 1: after the first blocks, one heap block in N, chosen by the seed, on pages of its own
    // (fewer system calls); 0 or 1: every block on pages of its own.
    uint32_t heap_guard_one_in;
    uint32_t arrays_open;     // 1: the arrays stay open between frames (two fewer system calls
                              // at each change between Elapse and another entry point)
    uint32_t pair_side;       // a check run in two children: 0 in the first, 1 in the second
    uint32_t frame_limit_ms;  // frame-time's limit on most calls, or 0 for its own
    uint32_t freeze_limit_ms; // frame-time's limit on any one call, or 0 for its own
    // 1: the module's allocations stay its C runtime's, for a tool or a sanitizer whose
    // allocator must own them; simhost's heap serves none of them.
    uint32_t module_allocator;
    // The call (1-based) before which the child calls simhost_before_call, where a debugger
    // stops; 0 for none.
    uint32_t break_at;
    // frame-time: the slow calls of a first run that this run confirms; frames 0 in a first run.
    slow_calls confirm;
};

// What the child puts in the results ring.
enum class results_stream : uint32_t {
    none,
    every_call,    // each call's returns and the elements it changed
    new_behaviour, // only what this run had not yet seen: a handle's value, an element's
};

struct progress_state {
    std::atomic<int64_t> attached; // steady-clock nanoseconds when the child took up the job
    std::atomic<uint32_t> phase;
    std::atomic<uint32_t> in_call;   // 1 while a module function runs
    std::atomic<uint32_t> calls;     // calls begun; the current or last call's 1-based number
    std::atomic<uint32_t> frames;    // Elapse calls begun
    std::atomic<uint32_t> entry;     // the current or last call's entry point
    std::atomic<int32_t> tag;        // the current or last call's tag (scenario line)
    std::atomic<int64_t> call_began; // steady-clock nanoseconds when the current call began
    std::atomic<uint32_t> traced;    // calls in the trace area
};

// What the child found, as soon as it has found it, before the module is unloaded: no evidence,
// since the module may still write it, but what a report says of the run when the module went
// on to end the process.
struct verdict_record {
    uint32_t outcome;  // channel::outcome
    uint32_t unusable; // 1: the module cannot be loaded or lacks exports
    // The fault_kind that ended the run, when the child itself found it. Apart from the fault
    // record, which exceptions simhost raises itself to end the run may overwrite on Windows.
    uint32_t ended_by;
    char reason[text_size];
    std::atomic<uint32_t> given; // 1 once outcome and reason are complete
};

// The verdict again, written after the module has been unloaded, with the counts the parent
// compares with its own and the proof: the keyed hash, with the key the parent sent for it, of
// every byte before `proof`. The only verdict the parent takes.
struct sealed_verdict {
    uint32_t outcome;
    uint32_t unusable;
    uint32_t ended_by;
    uint32_t calls;   // calls made
    uint32_t results; // result records put in the ring
    // Play: 1 when the child took every call the parent put in the input ring and found it
    // closed; the count and the running_hash of the calls it took, in order.
    uint32_t input_ended;
    uint64_t results_digest; // running_hash of those records, in order
    uint64_t input_taken;
    uint64_t input_digest;
    char reason[text_size];
    // frame-time: its slow calls, for a second run to confirm; frames 0 when there is nothing to.
    slow_calls slow;
    uint64_t proof;
    std::atomic<uint32_t> sealed; // 1 once the rest is written
};

// A ring of bytes, after the trace area: the child appends result records, the parent takes
// them as it goes, and whatever the child put in stays readable after it has died.
struct results_ring {
    std::atomic<uint64_t> written; // bytes the child has put in, ever
    std::atomic<uint64_t> taken;   // bytes the parent has taken out, ever
};

// The heap block a fault's address lies in, when it lies in simhost's guarded heap pages.
struct heap_fault_record {
    uint64_t block_size;
    int64_t offset; // from the block's start
    uint32_t allocated_call;
    uint32_t freed_call;     // 0: the block is live
    uint8_t allocated_entry; // an entry point, 0xFF: between calls, 0xFE: while unloading
    uint8_t freed_entry;
    uint8_t is_freed;
    uint8_t reserved;
};

// Where the module's image lay in the child, for naming a fault's place in its file.
struct module_record {
    uint64_t low; // the image's first address, and one past its last
    uint64_t high;
    uint64_t origin; // an address less this is an address of the module's file
};

// The calls of a play job, parent to child, in a ring of job.input_calls calls after the block:
// the parent puts calls in as the child takes them out, so a drive of any length needs the room
// of one window. Each side keeps its own count and only tells the other through these.
struct input_ring {
    std::atomic<uint64_t> written; // calls the parent has put in, ever
    std::atomic<uint64_t> taken;   // calls the child has taken out, ever
    std::atomic<uint32_t> closed;  // 1 once the parent has put in the last call
};

// How long the calls of a job took, per entry point: counts in bins of a quarter of an octave of
// nanoseconds, which the child adds to for every call it makes. For a picture of the times
// (`check --report x.html`), never for a verdict: the module can write here too.
inline constexpr std::size_t time_bins = 160;

// The bin of a call that took `ns` nanoseconds: four to an octave, from 1 ns.
constexpr std::size_t time_bin(int64_t ns) noexcept {
    if (ns < 1) return 0;
    const auto v = static_cast<uint64_t>(ns);
    const int octave = 63 - std::countl_zero(v);
    const uint64_t quarter = octave >= 2 ? (v >> (octave - 2)) & 3u : (v << (2 - octave)) & 3u;
    const auto bin = static_cast<std::size_t>(octave) * 4 + static_cast<std::size_t>(quarter);
    return bin < time_bins ? bin : time_bins - 1;
}

// The counts, and each entry point's longest call exactly.
struct call_times {
    uint32_t count[entry_count][time_bins];
    int64_t longest[entry_count];

    void add(std::size_t entry, int64_t ns) noexcept {
        entry %= entry_count;
        ++count[entry][time_bin(ns)];
        if (ns > longest[entry]) longest[entry] = ns;
    }
};

// The least time of a bin, in nanoseconds.
constexpr double time_bin_floor(std::size_t bin) noexcept {
    double octave = 1.0;
    for (std::size_t i = 0; i < bin / 4; ++i)
        octave *= 2.0;
    return octave * (1.0 + static_cast<double>(bin % 4) / 4.0);
}

struct block {
    uint32_t magic;
    uint32_t size; // bytes of the whole shared region
    job_spec job;
    progress_state progress;
    os::fault_record fault;
    verdict_record verdict;
    sealed_verdict sealed;
    results_ring results;
    input_ring input;
    heap_fault_record heap_fault;
    module_record module_image;

    call_times times;
    // Then the input ring (job.input_calls calls), the trace area (job.trace_capacity calls) and
    // the results ring (job.results_capacity bytes).
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

constexpr std::size_t input_offset() noexcept {
    return (sizeof(block) + alignof(call) - 1) / alignof(call) * alignof(call);
}

// The dictionary's words, in whole call-sized slots so that the trace after them stays aligned.
constexpr std::size_t dictionary_slots(uint64_t words) noexcept {
    return static_cast<std::size_t>((words * 4 + sizeof(call) - 1) / sizeof(call));
}

constexpr std::size_t dictionary_words(const job_spec& job) noexcept {
    return std::size_t{job.dictionary_compared} + job.dictionary_others + job.dictionary_reals;
}

constexpr std::size_t region_size(uint32_t input_calls, uint32_t trace_capacity,
                                  uint32_t results_capacity,
                                  std::size_t dictionary_words = 0) noexcept {
    return input_offset() +
           (std::size_t{input_calls} + dictionary_slots(dictionary_words) + trace_capacity) *
               sizeof(call) +
           results_capacity;
}

inline call* input_of(block& b) noexcept {
    return reinterpret_cast<call*>(reinterpret_cast<std::byte*>(&b) + input_offset());
}

// Where the areas lie, by the sizes of each side's own copy of the job: the block's copy is the
// module's to write.

// The dictionary's words, as raw 32-bit values (the reals' bits among them).
inline uint32_t* dictionary_of(block& b, const job_spec& job) noexcept {
    return reinterpret_cast<uint32_t*>(input_of(b) + job.input_calls);
}

inline call* trace_of(block& b, const job_spec& job) noexcept {
    return input_of(b) + job.input_calls + dictionary_slots(dictionary_words(job));
}

inline std::byte* results_of(block& b, const job_spec& job) noexcept {
    return reinterpret_cast<std::byte*>(trace_of(b, job) + job.trace_capacity);
}

// Records in the results ring, child to parent: a header, then `changes` element changes. The
// parent takes a record only in sequence and with its check right, and compares the count and
// digest of all it took with those the child sealed.
struct result_header {
    uint32_t sequence; // 1 for the first record, one more for each after it
    uint32_t call;     // the call's 1-based number
    uint8_t entry;     // its entry point
    uint8_t has_value; // 1: `handles` (Elapse) or `handles.brake` (GetPluginVersion) holds it
    uint16_t reserved;
    uint32_t changes; // panel and sound elements changed by the call
    Handles handles;
    uint32_t check; // the low half of the running_hash of the header (check 0) and its changes
};

struct element_change {
    int32_t array; // array_id
    int32_t index;
    int32_t value;
};

// The check of a record, and what it adds to the digest of a run.
inline uint32_t result_check(const result_header& header, const element_change* changes) noexcept {
    result_header plain = header;
    plain.check = 0;
    running_hash h;
    h.add(&plain, sizeof plain);
    h.add(changes, std::size_t{header.changes} * sizeof(element_change));
    return static_cast<uint32_t>(h.value());
}

} // namespace simhost::channel
