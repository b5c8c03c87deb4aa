#include "tools/simhost/child/child.hpp"

#include "tools/simhost/child/heap_imports.hpp"
#include "tools/simhost/child/io_imports.hpp"
#include "tools/simhost/child/module_heap.hpp"
#include "tools/simhost/child/play_input.hpp"
#include "tools/simhost/module/entry.hpp"
#include "tools/simhost/module/plugin.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/child_world.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/faults.hpp"
#include "tools/simhost/os/module_image.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace simhost {

namespace {

const host_arrays* named_arrays = nullptr;
const module_heap* named_heap = nullptr;
channel::heap_fault_record* heap_fault = nullptr;

bool name_address(uintptr_t address, int32_t& array, int64_t& index) {
    if (named_arrays != nullptr && named_arrays->name(address, array, index)) return true;
    if (named_heap == nullptr || !name_heap_address(*named_heap, address, *heap_fault, index)) {
        return false;
    }
    array = static_cast<int32_t>(channel::array_id::heap);
    return true;
}

// Where the module's image lies, for naming where a fault happened.
void name_image(const plugin& module, channel::block& b) {
    os::image_range image;
    if (os::image_of(module.handle(), image))
        b.module_image = {image.low, image.high, image.origin};
}

// Every allocation of the module's from here on is simhost's; and where its image lies.
void serve_module(const plugin& module, module_heap& heap, channel::block& b) {
    std::string error;
    if (serve_module_heap(module.handle(), heap, error) < 0) {
        os::write_err("simhost: the module's heap stays its own: " + error + "\n");
    }
    if (count_module_io(module.handle(), error) < 0) {
        os::write_err("simhost: the module's system calls are not counted: " + error + "\n");
    }
    name_image(module, b);
}

// A fault in the heap's guarded pages is named by its block, in the channel.
void name_heap_faults(const module_heap& heap, channel::block& b) {
    named_heap = &heap;
    heap_fault = &b.heap_fault;
}

// A freed block written after the last look at it fails a run that passed.
void audit_heap(module_heap& heap, verdict& v, channel::fault_kind& ended_by) {
    heap.audit();
    if (v.outcome != channel::outcome::pass || !heap.found()) return;
    v = verdict::fail(heap.finding());
    ended_by = channel::fault_kind::misused_heap;
}

// The text, cut to fit, and zeros to the end of the field: every byte of it is sealed.
void copy_text(char* to, std::size_t size, const std::string& text) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::fill_n(std::copy_n(text.begin(), n, to), size - n, '\0');
}

void enter(channel::block& b, channel::phase p) {
    b.progress.phase.store(static_cast<uint32_t>(p), std::memory_order_release);
}

// One job as the child runs it: the verdict as it stands, kept in the child's own memory, and
// what the seal says of the run besides.
class child_job {
public:
    child_job(channel::block& b, const os::parent_link& link, os::child_world& world)
        : b_(b), link_(link), world_(world) {}

    // The verdict, told to the channel at once (for a report of what came before a fault), and
    // kept for the seal.
    void give(const verdict& v, bool unusable, channel::fault_kind ended_by) {
        outcome_ = v.outcome;
        unusable_ = unusable;
        ended_by_ = ended_by;
        copy_text(reason_, sizeof reason_, v.reason);
        slow_ = v.slow;
        b_.verdict.outcome = static_cast<uint32_t>(outcome_);
        b_.verdict.unusable = unusable ? 1 : 0;
        b_.verdict.ended_by = static_cast<uint32_t>(ended_by);
        std::memcpy(b_.verdict.reason, reason_, sizeof reason_);
        b_.verdict.given.store(1, std::memory_order_release);
    }

    void count(const session& s, const play_input& input) {
        calls_ = s.calls();
        results_ = s.results_put();
        results_digest_ = s.results_digest();
        input_ended_ = input.ended();
        input_taken_ = input.taken();
        input_digest_ = input.digest();
    }

    // Once the module is unloaded: the verdict sealed with the key the parent sends now, and
    // straight out, so that nothing of the module's runs after it. Allocates nothing: the module
    // may have left no memory to allocate.
    [[noreturn]] void seal() {
        enter(b_, channel::phase::finished);
        world_.leave_module_behind();
        channel::seal_key key{};
        if (!os::ask_for_key(link_, key.data(), key.size())) os::end_now(3);
        channel::sealed_verdict& s = b_.sealed;
        s.outcome = static_cast<uint32_t>(outcome_);
        s.unusable = unusable_ ? 1 : 0;
        s.ended_by = static_cast<uint32_t>(ended_by_);
        s.calls = calls_;
        s.results = results_;
        s.input_ended = input_ended_ ? 1 : 0;
        s.results_digest = results_digest_;
        s.input_taken = input_taken_;
        s.input_digest = input_digest_;
        std::memcpy(s.reason, reason_, sizeof reason_);
        s.slow = slow_;
        s.proof = channel::keyed_hash(key, &s, offsetof(channel::sealed_verdict, proof));
        s.sealed.store(1, std::memory_order_release);
        volatile uint8_t* wipe = key.data();
        for (std::size_t i = 0; i < key.size(); ++i)
            wipe[i] = 0;
        os::end_now(0);
    }

private:
    channel::block& b_;
    const os::parent_link& link_;
    os::child_world& world_;
    channel::outcome outcome_ = channel::outcome::fail;
    bool unusable_ = false;
    channel::fault_kind ended_by_ = channel::fault_kind::none;
    char reason_[channel::text_size] = {};
    channel::slow_calls slow_{};
    uint32_t calls_ = 0;
    uint32_t results_ = 0;
    uint64_t results_digest_ = channel::running_hash().value();
    bool input_ended_ = false;
    uint64_t input_taken_ = 0;
    uint64_t input_digest_ = channel::running_hash().value();
};

// Address space simhost keeps for itself, given back once a module has taken all the rest, so
// that the finding can still be made.
void* own_reserve = nullptr;
constexpr std::size_t own_reserve_bytes = std::size_t{8} << 20;

std::string in_megabytes(uint64_t bytes) {
    return with_commas((bytes + (std::size_t{1} << 19)) >> 20) + " MB";
}

// The verdict when simhost itself found no memory left: the module took it. What the module's
// heap holds, and the entry point it took most of it in.
verdict out_of_memory(session& s, const channel::job_spec& job) {
    std::free(own_reserve); // NOLINT(cppcoreguidelines-no-malloc): the reserve's own
    own_reserve = nullptr;
    std::string held;
    if (module_heap* heap = s.heap(); heap != nullptr && heap->live_bytes() > 0) {
        held = ": it holds " + in_megabytes(heap->live_bytes()) + " of heap in " +
               counted(heap->live_blocks(), "block");
        const std::vector<heap_survivors> by_entry = heap->survivors(0, UINT32_MAX);
        if (!by_entry.empty()) {
            const heap_survivors& most = by_entry.front();
            held += ", " + in_megabytes(most.bytes) + " of them allocated " +
                    (most.entry == heap_moment::between_calls
                         ? std::string("between calls")
                         : "during " + std::string(name_of(static_cast<entry>(most.entry))));
        }
    }
    const std::string limit = job.memory_limit != 0
                                  ? "more than " + with_commas(job.memory_limit >> 20) + " MB"
                                  : "all the memory there is";
    return {channel::outcome::fault, "used " + limit + held + "; simhost could allocate nothing " +
                                         "after " + s.last_place()};
}

// A check ended before its calls did. One the module was too slow for leaves it loaded and
// working, as no host leaves a module it unloads: Dispose first, as a host always calls it, so
// that its static destructors find it as they would in a host.
verdict ended_early(session& s, const run_ended& ended, channel::fault_kind& ended_by) {
    ended_by = ended.why();
    if (ended.result().outcome != channel::outcome::skip || s.last_entry() == entry::Dispose) {
        return ended.result();
    }
    try {
        s.expect_calls(0);
        s.Dispose();
    } catch (const run_ended& then) {
        ended_by = then.why();
        return then.result();
    }
    return ended.result();
}

// The job's calls or its check, and the verdict they come to.
verdict run_the_job(session& s, play_input& ring, const channel::job_spec& job,
                    check_runner run_check, channel::fault_kind& ended_by) {
    try {
        if (job.kind == channel::job_kind::play) {
            call c;
            while (ring.next(c))
                s.perform(c);
            return verdict::pass();
        }
        if (std::optional<verdict> found = run_check(job.check, s)) return std::move(*found);
        return verdict::fail(std::string("simhost: no check named ") + job.check);
    } catch (const run_ended& ended) {
        return ended_early(s, ended, ended_by);
    } catch (const std::bad_alloc&) {
        // simhost's own allocations are bounded: the module took what there was.
        ended_by = channel::fault_kind::out_of_memory;
        return out_of_memory(s, job);
    } catch (const std::exception& e) {
        return verdict::fail(std::string("simhost: ") + e.what());
    }
}

// The job as the parent wrote it, taken before the module can reach it; none when the channel
// is not one simhost made for a job of this size.
bool take_job(const os::parent_link& link, channel::job_spec& job) {
    const auto& b = *static_cast<const channel::block*>(link.region);
    if (link.size < sizeof(channel::block) || b.magic != channel::magic ||
        b.size < sizeof(channel::block) || b.size > link.size || link.arguments.size() != 1) {
        return false;
    }
    job = b.job;
    return channel::region_size(job.input_calls, job.trace_capacity, job.results_capacity) <=
               b.size &&
           job.panel_size >= 0 && job.sound_size >= 0;
}

} // namespace

void run_child(const std::vector<std::string>& link_arguments, check_runner run_check) {
    os::parent_link link;
    std::string error;
    channel::job_spec job{};
    if (!os::attach_to_parent(link_arguments, link, error) || !take_job(link, job)) {
        os::write_err("simhost: this command is for simhost's own use: " + error + "\n");
        std::_Exit(2);
    }
    auto& b = *static_cast<channel::block*>(link.region);
    os::child_world world = os::child_world::enter(link.keep, job.memory_limit);
    job.memory_limit = world.memory_limit();
    own_reserve = std::malloc(own_reserve_bytes); // NOLINT(cppcoreguidelines-no-malloc)
    b.progress.attached.store(os::steady_nanoseconds(), std::memory_order_release);
    child_job run(b, link, world);

    host_arrays arrays(job.panel_size, job.sound_size);
    if (!arrays.ready()) {
        run.give(verdict::fail("simhost " + arrays.error()), false, channel::fault_kind::simhost);
        run.seal();
    }
    named_arrays = &arrays;
    // Made once, for the whole run: it outlives the module, which may free blocks as it unloads.
    module_heap heap(heap_options(job));
    name_heap_faults(heap, b);
    os::install_fault_recorder(b.fault, name_address);

    enter(b, channel::phase::loading);
    // What the parent gave the job besides a play job's calls, taken out of the shared memory
    // before the module can reach it.
    job_input input = take_input(b, job);
    plugin module(link.arguments.front());
    // A crash the system's loader caught, loaded or not, is the module's fault.
    if (const std::string caught = os::fault_the_loader_caught(b.fault); !caught.empty()) {
        run.give({channel::outcome::fault, "crashed (" + caught +
                                               ") while loading the module, in its DllMain or a "
                                               "TLS callback; the system's loader caught it"},
                 false, channel::fault_kind::none);
        enter(b, channel::phase::unloading);
        module.unload();
        run.seal();
    }
    if (!module.loaded()) {
        run.give(verdict::fail(module.error()), true, channel::fault_kind::none);
        enter(b, channel::phase::unloading);
        module.unload();
        run.seal();
    }
    enter(b, channel::phase::running);
    const bool own_heap = job.module_allocator == 0;
    if (own_heap) {
        serve_module(module, heap, b);
    } else {
        name_image(module, b);
    }
    session s(module.api(), b, job, arrays, std::move(input), own_heap ? &heap : nullptr);
    channel::fault_kind ended_by = channel::fault_kind::none;
    play_input ring(b, job);
    verdict v = run_the_job(s, ring, job, run_check, ended_by);
    audit_heap(heap, v, ended_by);
    run.give(v, false, ended_by);
    run.count(s, ring);
    // The module's static destructors run here, as at the end of a host's process, within the
    // parent's limit for unloading; what they do to the heap is looked at after them.
    enter(b, channel::phase::unloading);
    heap.unloading();
    os::watch_unload_faults();
    module.unload();
    os::end_on_unload_fault();
    if (v.outcome == channel::outcome::pass) {
        audit_heap(heap, v, ended_by);
        if (v.outcome != channel::outcome::pass) run.give(v, false, ended_by);
    }
    run.seal();
}

} // namespace simhost
