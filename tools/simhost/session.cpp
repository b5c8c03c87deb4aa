/*
 * Plays calls into a loaded module from a child process and reports through a memory block shared
 * with the parent. run_child() attaches to the block, sets up the arrays and the fault recorder,
 * loads the module, then plays the recorded calls or runs a named check. Both go through
 * session::perform(), which traces a call, makes it, looks for writes outside the arrays and
 * streams what changed. A run that must stop throws run_ended, which run_child() turns into the
 * verdict. The order of the atomic stores matters, since the parent may read the block at any
 * moment.
 */
#include "tools/simhost/session.hpp"

#include "tools/simhost/check.hpp"
#include "tools/simhost/message.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace simhost {

namespace {

// Fills the stack below the caller's frame, where the module's own frames will lie, with a byte:
// what a module reads from an uninitialised local then depends on the fill.
[[gnu::noinline]] void fill_stack(unsigned char byte) {
    // Being noinline gives this array a frame of its own, released before the module is called, so
    // the module's frames come to lie over the filled 32 KiB.
    unsigned char below[32 * 1024];
    std::memset(below, byte, sizeof below);
    // Keeps the stores: the compiler cannot see that nothing reads them.
    asm volatile("" : : "r"(below) : "memory");
}

} // namespace

// ---- the host arrays ----

host_arrays::host_arrays(int32_t panel_size, int32_t sound_size)
    : panel_size_(panel_size), sound_size_(sound_size) {
    // When an allocation fails, error_ holds the reason and the caller has to ask ready() before
    // it uses the arrays.
    panel_ = platform::allocate_guarded(static_cast<std::size_t>(panel_size), watch_value, error_);
    if (panel_.elements == nullptr) return;
    sound_ = platform::allocate_guarded(static_cast<std::size_t>(sound_size), watch_value, error_);
    // Sized for the larger slack, so that breach() can compare either array's slack with this one
    // buffer.
    untouched_.assign(std::max(panel_.slack_count, sound_.slack_count), watch_value);
}

std::string host_arrays::breach() const {
    for (const auto& [memory, name] : {std::pair{&panel_, "panel"}, std::pair{&sound_, "sound"}}) {
        // After every call: one comparison with the untouched cells, and a search only on a find.
        if (std::memcmp(memory->slack, untouched_.data(), memory->slack_count * sizeof(int32_t)) ==
            0) {
            continue;
        }
        // The search starts at the cell next to the array and moves away from it, so the write
        // nearest the array is the one named: with 4 slack cells, i = 3 is element -1 and i = 0 is
        // element -4.
        for (std::size_t i = memory->slack_count; i-- > 0;) {
            if (memory->slack[i] != watch_value) {
                const auto index =
                    static_cast<int64_t>(i) - static_cast<int64_t>(memory->slack_count);
                return std::string(name) + "[" + std::to_string(index) + "]";
            }
        }
    }
    return {};
}

// Turns an address into an array and an element for the fault recorder. The range tested runs from
// low to high, wider than the elements, so an index may be negative or past the end; an address in
// neither range gives false and leaves the outputs alone.
bool host_arrays::name(uintptr_t address, int32_t& array, int64_t& index) const noexcept {
    for (const auto& [memory, id] : {std::pair{&panel_, channel::array_id::panel},
                                     std::pair{&sound_, channel::array_id::sound}}) {
        const auto low = reinterpret_cast<uintptr_t>(memory->low);
        const auto high = reinterpret_cast<uintptr_t>(memory->high);
        if (address < low || address >= high) continue;
        const auto start = reinterpret_cast<uintptr_t>(memory->elements);
        // Counted in bytes from element 0: -1 to -4 belong to element -1 and -5 to element -2,
        // while plain division would put -1 in element 0.
        const auto offset = static_cast<int64_t>(address) - static_cast<int64_t>(start);
        array = static_cast<int32_t>(id);
        // Floor division: an address just below the array is element -1.
        index = offset >= 0 ? offset / 4 : -((-offset + 3) / 4);
        return true;
    }
    return false;
}

// ---- the session ----

session::session(const entry_points& api, channel::block& channel, host_arrays& arrays)
    : api_(api), channel_(channel), arrays_(arrays) {
    // The shadows hold what stream() last reported. They start at zero, so the first streamed call
    // reports each element that is not zero by then.
    if (channel_.job.stream_results != 0) {
        shadow_panel_.assign(static_cast<std::size_t>(arrays.panel_size()), 0);
        shadow_sound_.assign(static_cast<std::size_t>(arrays.sound_size()), 0);
    }
}

uint32_t session::calls() const noexcept {
    return channel_.progress.calls.load(std::memory_order_relaxed);
}

uint32_t session::frames() const noexcept {
    return channel_.progress.frames.load(std::memory_order_relaxed);
}

// A frame is numbered among the frames and another call among all calls: if the fifth call is the
// third Elapse, this gives "frame 3".
std::string session::last_call() const {
    const auto e = static_cast<entry>(channel_.progress.entry.load(std::memory_order_relaxed));
    return e == entry::Elapse ? "frame " + with_commas(frames()) : "call " + with_commas(calls());
}

// perform() hands results back in a Handles, so the version travels in its brake field.
int32_t session::GetPluginVersion() {
    Handles value{};
    perform(call::of(entry::GetPluginVersion), &value);
    return value.brake;
}

Handles session::Elapse(const VehicleState& state, bool null_panel) {
    call c = call::with(entry::Elapse, state);
    if (null_panel) c.flags |= call::null_panel;
    Handles out{};
    perform(c, &out);
    return out;
}

// The clock moves 20 ms before the call is made, and the location stays 0 whatever the speed, so a
// check that needs distance must build its own state for Elapse().
Handles session::frame(float speed, bool null_panel) {
    VehicleState state{};
    state.speed = speed;
    clock_ms += 20;
    state.time = clock_ms;
    return Elapse(state, null_panel);
}

// Makes one call, with its bookkeeping done before the module runs, so that a call that crashes or
// hangs is already on record. `out` may be null; it is written only when the call returned and
// left the slack untouched.
void session::perform(const call& c, Handles* out) {
    channel::progress_state& p = channel_.progress;
    // The record is written first and the count released after it, so a reader that acquires the
    // count finds whole records. Once the trace is full, calls are still made but no longer
    // recorded.
    const uint32_t traced = p.traced.load(std::memory_order_relaxed);
    if (traced < channel_.job.trace_capacity) {
        channel::trace_of(channel_)[traced] = c;
        p.traced.store(traced + 1, std::memory_order_release);
    }
    // Set before the call, so last_call() names the call in progress, and calls() already includes
    // it, in the messages below.
    p.entry.store(static_cast<uint32_t>(c.what), std::memory_order_relaxed);
    p.tag.store(c.tag, std::memory_order_relaxed);
    p.calls.fetch_add(1, std::memory_order_relaxed);
    if (c.what == entry::Elapse) p.frames.fetch_add(1, std::memory_order_relaxed);
    // Repeated for each call, because the previous call and the code around it have written over
    // the fill. A fill of 0 means none.
    if (channel_.job.stack_fill != 0)
        fill_stack(static_cast<unsigned char>(channel_.job.stack_fill));
    const int64_t began = platform::steady_nanoseconds();
    p.call_began.store(began, std::memory_order_relaxed);
    // Released after the start time, so that whoever sees in_call as 1 with an acquire load also
    // sees when this call began, not the one before it.
    p.in_call.store(1, std::memory_order_release);

    Handles value{};
    // Tells a call that returns nothing from one that returned zeros; stream() needs the
    // difference.
    bool has_value = false;
    try {
        switch (c.what) {
        case entry::Load:
            api_.Load();
            break;
        case entry::Dispose:
            api_.Dispose();
            break;
        case entry::GetPluginVersion:
            value.brake = api_.GetPluginVersion();
            has_value = true;
            break;
        case entry::SetVehicleSpec:
            api_.SetVehicleSpec(c.get<VehicleSpec>());
            break;
        case entry::Initialize:
            api_.Initialize(c.get<int32_t>());
            break;
        case entry::Elapse:
            value = api_.Elapse(c.get<VehicleState>(),
                                (c.flags & call::null_panel) != 0 ? nullptr : arrays_.panel(),
                                (c.flags & call::null_sound) != 0 ? nullptr : arrays_.sound());
            has_value = true;
            break;
        case entry::SetPower:
            api_.SetPower(c.get<int32_t>());
            break;
        case entry::SetBrake:
            api_.SetBrake(c.get<int32_t>());
            break;
        case entry::SetReverser:
            api_.SetReverser(c.get<int32_t>());
            break;
        case entry::KeyDown:
            api_.KeyDown(c.get<int32_t>());
            break;
        case entry::KeyUp:
            api_.KeyUp(c.get<int32_t>());
            break;
        case entry::HornBlow:
            api_.HornBlow(c.get<int32_t>());
            break;
        case entry::DoorOpen:
            api_.DoorOpen();
            break;
        case entry::DoorClose:
            api_.DoorClose();
            break;
        case entry::SetSignal:
            api_.SetSignal(c.get<int32_t>());
            break;
        case entry::SetBeaconData:
            api_.SetBeaconData(c.get<BeaconData>());
            break;
        }
    } catch (const std::exception& e) {
        // Cleared before the throw, so that the time spent ending the run does not count as time
        // inside the module.
        p.in_call.store(0, std::memory_order_release);
        throw run_ended(verdict{channel::outcome::fault, "an exception escaped from " +
                                                             std::string(name_of(c.what)) + ": " +
                                                             e.what() + " (" + last_call() + ")"},
                        channel::fault_kind::exception);
    } catch (...) {
        p.in_call.store(0, std::memory_order_release);
        throw run_ended(verdict{channel::outcome::fault, "an exception escaped from " +
                                                             std::string(name_of(c.what)) + " (" +
                                                             last_call() + ")"},
                        channel::fault_kind::exception);
    }
    p.in_call.store(0, std::memory_order_release);
    // Taken before the slack is checked and results are streamed, so that waiting for room in the
    // ring does not count towards the module's time.
    last_call_ns_ = platform::steady_nanoseconds() - began;
    // Checked after each call that returns, so the message can name the call that made the write,
    // and before the result is passed on or streamed.
    if (const std::string breach = arrays_.breach(); !breach.empty()) {
        throw run_ended(verdict::fail("wrote " + breach + ", outside the array it was given (" +
                                      std::string(name_of(c.what)) + ", " + last_call() + ")"),
                        channel::fault_kind::wrote_outside);
    }
    if (out != nullptr) *out = value;
    if (channel_.job.stream_results != 0) stream(c, has_value ? &value : nullptr);
    // Pacing is off until expect_calls() gives a total, and then looks at the clock once in 64
    // calls.
    if (planned_calls_ > 0 && ++until_pace_ >= 64) pace();
}

// Counted from when the child attached, so loading the module is part of it, as pace() needs when
// it compares with the run's time limit.
int64_t session::since_start_ns() const noexcept {
    return platform::steady_nanoseconds() - channel_.progress.attached.load();
}

// Starts a fresh measurement: calls made earlier count neither towards the total nor towards the
// average that pace() works out.
void session::expect_calls(uint64_t calls) {
    planned_calls_ = calls;
    planned_from_ = this->calls();
    planned_since_ = platform::steady_nanoseconds();
    until_pace_ = 0;
}

// Ends the run as skipped once the average so far says the remaining calls cannot finish in time.
// With 1,000 of 10,000 calls done in 2 s, the rest need 18 s; under a limit of 20,000 ms with 3 s
// gone, 18 - 3 = 15 s are left, so it stops.
void session::pace() {
    until_pace_ = 0;
    const int64_t now = platform::steady_nanoseconds();
    const int64_t spent = now - planned_since_;
    const uint64_t done = calls() - planned_from_;
    // A second is enough to measure, and short enough for a slow module to be told at once.
    if (spent < 1000000000 || done == 0 || done >= planned_calls_) return;
    const double per_call = static_cast<double>(spent) / static_cast<double>(done);
    const double rest = per_call * static_cast<double>(planned_calls_ - done);
    // A tenth of the limit is held back as margin. The product is made in 64 bits because an int
    // of nanoseconds would overflow past 2,147 ms.
    const double left = static_cast<double>(int64_t{channel_.job.timeout_ms} * 1000000) * 0.9 -
                        static_cast<double>(since_start_ns());
    if (rest <= left) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "too slow for this check: %s calls took %.1f s (%.3f ms each); the %s more it "
                  "makes would take %.0f s, past the limit of %d ms (see frame-time)",
                  with_commas(done).c_str(), static_cast<double>(spent) / 1e9, per_call / 1e6,
                  with_commas(planned_calls_ - done).c_str(), rest / 1e9, channel_.job.timeout_ms);
    throw run_ended(verdict::skip(text));
}

// Sends the call's returned value and only the elements that differ from the shadows, which are
// brought up to date on the way.
void session::stream(const call& c, const Handles* value) {
    changes_.clear();
    const auto compare = [&](std::vector<int32_t>& shadow, const int32_t* now,
                             channel::array_id id) {
        for (std::size_t i = 0; i < shadow.size(); ++i) {
            if (shadow[i] == now[i]) continue;
            shadow[i] = now[i];
            changes_.push_back(
                {static_cast<int32_t>(id), static_cast<int32_t>(i), static_cast<int32_t>(now[i])});
        }
    };
    compare(shadow_panel_, arrays_.panel(), channel::array_id::panel);
    compare(shadow_sound_, arrays_.sound(), channel::array_id::sound);
    // A call with nothing to tell leaves no record, so a reader must go by header.call and not
    // count records.
    if (value == nullptr && changes_.empty()) return;
    channel::result_header header{};
    header.call = calls();
    header.entry = static_cast<uint8_t>(c.what);
    header.has_value = value != nullptr ? 1 : 0;
    header.changes = static_cast<uint32_t>(changes_.size());
    if (value != nullptr) header.handles = *value;
    // The header goes first because its `changes` says how many entries follow. The two are
    // published separately, so a reader may find the header before the entries are there.
    put_result(&header, sizeof header);
    if (!changes_.empty()) put_result(changes_.data(), changes_.size() * sizeof(changes_[0]));
}

// Appends bytes to the ring, waiting while there is no room. `written` and `taken` are running
// totals that never wrap to the capacity, so their difference is what waits to be read.
void session::put_result(const void* data, std::size_t size) {
    // The parent sized the ring for the largest record; when it is full, the parent is taking
    // from it, and the child waits its turn.
    channel::results_ring& ring = channel_.results;
    const uint64_t capacity = channel_.job.results_capacity;
    const uint64_t written = ring.written.load(std::memory_order_relaxed);
    // The acquire pairs with the parent's update of `taken`, so bytes are reused only after it has
    // finished with them.
    while (capacity - (written - ring.taken.load(std::memory_order_acquire)) < size)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::byte* bytes = channel::results_of(channel_);
    const auto* from = static_cast<const std::byte*>(data);
    const auto at = static_cast<std::size_t>(written % capacity);
    // Splits a record at the end of the ring: with a capacity of 100 and 290 written, 30 bytes go
    // as 10 at offset 90 and 20 at the start. When it fits, the second copy has size 0.
    const std::size_t first = std::min<std::size_t>(size, static_cast<std::size_t>(capacity) - at);
    std::memcpy(bytes + at, from, first);
    std::memcpy(bytes, from + first, size - first);
    // Published only after both copies, so the parent does not read bytes still being written.
    ring.written.store(written + size, std::memory_order_release);
}

// ---- the child ----

namespace {

// The fault recorder takes a plain function, which can carry no object, so run_child() leaves the
// arrays here before installing it.
const host_arrays* named_arrays = nullptr;

bool name_address(uintptr_t address, int32_t& array, int64_t& index) {
    return named_arrays != nullptr && named_arrays->name(address, array, index);
}

void copy_text(char* to, std::size_t size, const std::string& text) {
    // Keeps a byte for the terminator, cutting longer text: a size of 8 holds at most 7
    // characters. `size` must not be 0, or size - 1 wraps.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Leaves the allocator's free lists holding blocks filled with a byte, so that what a module reads
// from memory it allocated but never wrote depends on the fill.
void fill_heap(unsigned char byte) {
    // Blocks are all held until the end, since freeing one at once could make malloc return the
    // same block again. Sizes double from 16 bytes to 64 KiB, 64 blocks of each, about 8 MB in
    // all.
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= std::size_t{64} * 1024; size *= 2) {
        for (int i = 0; i < 64; ++i) {
            void* block = std::malloc(size);
            if (block == nullptr) continue;
            std::memset(block, byte, size);
            blocks.push_back(block);
        }
    }
    for (void* block : blocks)
        std::free(block);
}

[[noreturn]] void finish(channel::block& b, uint64_t nonce) {
    b.progress.phase.store(static_cast<uint32_t>(channel::phase::finished),
                           std::memory_order_release);
    b.verdict.pid = static_cast<uint32_t>(platform::process_id());
    // Stored last, with release: a parent that reads its own nonce here also sees the rest of the
    // verdict.
    b.verdict.done.store(nonce, std::memory_order_release);
    // Straight out: nothing of the module's may run after the verdict.
    std::_Exit(0);
}

} // namespace

// The child's whole life; it does not return. Every path ends in finish() or, when there is no
// usable block to report in, in exit code 2.
void run_child(const std::vector<std::string>& link_arguments) {
    platform::parent_link link;
    std::string error;
    if (!platform::attach_to_parent(link_arguments, link, error) ||
        link.size < sizeof(channel::block)) {
        platform::write_err("simhost: this command is for simhost's own use: " + error + "\n");
        std::_Exit(2);
    }
    auto& b = *static_cast<channel::block*>(link.region);
    if (b.magic != channel::magic || b.size != link.size) std::_Exit(2);
    // Copied before the module loads, so finish() stores the value read here even if the module
    // writes over the block.
    const uint64_t nonce = b.nonce;
    const channel::job_spec& job = b.job;
    b.progress.attached.store(platform::steady_nanoseconds(), std::memory_order_release);

    channel::fault_kind ended_by = channel::fault_kind::none;
    // Fills in the verdict before the module is unloaded, with `given` released last. It reads
    // `ended_by` by reference, so that must be set first.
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
    platform::install_fault_recorder(b.fault, name_address);
    // Done before the module loads, so that allocations made while it loads can meet the fill too.
    if (job.heap_fill != 0) fill_heap(static_cast<unsigned char>(job.heap_fill));

    b.progress.phase.store(static_cast<uint32_t>(channel::phase::loading),
                           std::memory_order_release);
    // The calls to play are taken out of the shared memory before the module can reach them.
    const std::vector<call> input(channel::input_of(b), channel::input_of(b) + job.input_calls);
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
    session s(module.api(), b, arrays);
    // Stays as constructed when the calls are played to the end; only a check or an exception
    // replaces it.
    verdict v;
    try {
        if (job.kind == channel::job_kind::play) {
            for (const call& c : input)
                s.perform(c);
        } else if (const check* c = find_check(job.check); c != nullptr) {
            v = c->run(s);
        } else {
            v = verdict::fail(std::string("simhost: no check named ") + job.check);
        }
    } catch (const run_ended& ended) {
        v = ended.result();
        ended_by = ended.why();
    } catch (const std::exception& e) {
        v = verdict::fail(std::string("simhost: ") + e.what());
    }
    // Given before unloading, so the result is already in the block if the module crashes or hangs
    // on its way out; finish() marks it done only afterwards.
    give(v, false);
    b.progress.phase.store(static_cast<uint32_t>(channel::phase::unloading),
                           std::memory_order_release);
    module.unload();
    finish(b, nonce);
}

} // namespace simhost
