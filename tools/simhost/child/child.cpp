#include "tools/simhost/child/child.hpp"

#include "tools/simhost/child/heap_imports.hpp"
#include "tools/simhost/child/play_input.hpp"
#include "tools/simhost/module/plugin.hpp"
#include "tools/simhost/os/child_process.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/faults.hpp"
#include "tools/simhost/os/module_image.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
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

// Every allocation of the module's from here on is simhost's; and where its image lies, for
// naming where a fault happened.
void serve_module(const plugin& module, module_heap& heap, channel::block& b) {
    std::string error;
    if (serve_module_heap(module.handle(), heap, error) < 0) {
        os::write_err("simhost: the module's heap stays its own: " + error + "\n");
    }
    os::image_range image;
    if (os::image_of(module.handle(), image))
        b.module_image = {image.low, image.high, image.origin};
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

void copy_text(char* to, std::size_t size, const std::string& text) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

[[noreturn]] void finish(channel::block& b, uint64_t nonce) {
    b.progress.phase.store(static_cast<uint32_t>(channel::phase::finished),
                           std::memory_order_release);
    b.verdict.pid = static_cast<uint32_t>(os::process_id());
    b.verdict.done.store(nonce, std::memory_order_release);
    // Straight out: nothing of the module's may run after the verdict.
    std::_Exit(0);
}

} // namespace

void run_child(const std::vector<std::string>& link_arguments, check_runner run_check) {
    os::parent_link link;
    std::string error;
    if (!os::attach_to_parent(link_arguments, link, error) || link.size < sizeof(channel::block)) {
        os::write_err("simhost: this command is for simhost's own use: " + error + "\n");
        std::_Exit(2);
    }
    auto& b = *static_cast<channel::block*>(link.region);
    // The region's own size, within what was mapped (whole pages on Windows).
    if (b.magic != channel::magic || b.size < sizeof(channel::block) || b.size > link.size) {
        std::_Exit(2);
    }
    const uint64_t nonce = b.nonce;
    const channel::job_spec& job = b.job;
    b.progress.attached.store(os::steady_nanoseconds(), std::memory_order_release);

    channel::fault_kind ended_by = channel::fault_kind::none;
    const auto give = [&](const verdict& v, bool unusable) {
        b.verdict.outcome = static_cast<uint32_t>(v.outcome);
        b.verdict.unusable = unusable ? 1 : 0;
        b.verdict.ended_by = static_cast<uint32_t>(ended_by);
        copy_text(b.verdict.reason, sizeof b.verdict.reason, v.reason);
        b.verdict.given.store(1, std::memory_order_release);
    };

    host_arrays arrays(job.panel_size, job.sound_size);
    if (!arrays.ready()) {
        give(verdict::fail("simhost: " + arrays.error()), false);
        finish(b, nonce);
    }
    named_arrays = &arrays;
    // Made once, for the whole run: it outlives the module, which may free blocks as it unloads.
    module_heap heap(heap_options(job));
    name_heap_faults(heap, b);
    os::install_fault_recorder(b.fault, name_address);

    b.progress.phase.store(static_cast<uint32_t>(channel::phase::loading),
                           std::memory_order_release);
    // What the parent gave the job besides a play job's calls, taken out of the shared memory
    // before the module can reach it.
    job_input input = take_input(b);
    plugin module(job.module);
    if (!module.loaded()) {
        give(verdict::fail(module.error()), true);
        b.progress.phase.store(static_cast<uint32_t>(channel::phase::unloading),
                               std::memory_order_release);
        module.unload();
        finish(b, nonce);
    }
    b.progress.phase.store(static_cast<uint32_t>(channel::phase::running),
                           std::memory_order_release);
    serve_module(module, heap, b);
    session s(module.api(), b, arrays, std::move(input), &heap);
    verdict v;
    try {
        if (job.kind == channel::job_kind::play) {
            play_input ring(b);
            call c;
            while (ring.next(c))
                s.perform(c);
        } else if (std::optional<verdict> found = run_check(job.check, s)) {
            v = std::move(*found);
        } else {
            v = verdict::fail(std::string("simhost: no check named ") + job.check);
        }
    } catch (const run_ended& ended) {
        v = ended.result();
        ended_by = ended.why();
    } catch (const std::exception& e) {
        v = verdict::fail(std::string("simhost: ") + e.what());
    }
    audit_heap(heap, v, ended_by);
    give(v, false);
    b.progress.phase.store(static_cast<uint32_t>(channel::phase::unloading),
                           std::memory_order_release);
    module.unload();
    finish(b, nonce);
}

} // namespace simhost
