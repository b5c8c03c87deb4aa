#include "tools/simhost/child/session.hpp"

#include "tools/simhost/child/cell_runs.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/memory.hpp"
#include "tools/simhost/os/thread_time.hpp"
#include "tools/simhost/text/numbers.hpp"
#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <thread>
#include <utility>

namespace simhost {

namespace {

// Fills the stack below the caller's frame, where the module's own frames will lie, with a byte:
// what a module reads from an uninitialised local then depends on the fill.
[[gnu::noinline]] void fill_stack(unsigned char byte) {
    unsigned char below[32 * 1024];
    std::memset(below, byte, sizeof below);
    // Keeps the stores: the compiler cannot see that nothing reads them.
    asm volatile("" : : "r"(below) : "memory");
}

} // namespace

job_input take_input(channel::block& b, const channel::job_spec& job) {
    job_input input;
    // A play job's calls come through the input ring as it goes (play_input).
    if (job.kind != channel::job_kind::play) {
        const call* calls = channel::input_of(b);
        // Fresh pages written end to end: mapped in one go, not a fault each.
        input.calls.reserve(job.input_calls);
        os::prefault(input.calls.data(), std::size_t{job.input_calls} * sizeof(call));
        input.calls.assign(calls, calls + job.input_calls);
    }
    const uint32_t* words = channel::dictionary_of(b, job);
    const auto integers = [&](std::vector<int32_t>& into, uint32_t count) {
        into.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            into.push_back(static_cast<int32_t>(*words++));
    };
    integers(input.compared, job.dictionary_compared);
    integers(input.others, job.dictionary_others);
    input.reals.reserve(job.dictionary_reals);
    for (uint32_t i = 0; i < job.dictionary_reals; ++i) {
        float real = 0.0f;
        std::memcpy(&real, words++, sizeof real);
        input.reals.push_back(real);
    }
    return input;
}

session::session(const entry_points& api, channel::block& channel, const channel::job_spec& job,
                 host_arrays& arrays, job_input input, module_heap* heap)
    : api_(api), channel_(channel), job_(job), arrays_(arrays), heap_(heap),
      lock_arrays_(job.arrays_open == 0), input_(std::move(input)),
      trace_(channel::trace_of(channel, job)), trace_capacity_(job.trace_capacity),
      stack_fill_(static_cast<unsigned char>(job.stack_fill)),
      started_ns_(channel.progress.attached.load()) {
    streaming_ = job_.stream_results == static_cast<uint32_t>(channel::results_stream::every_call);
    timed_ = job_.time_calls != 0;
    // The room for the slow calls a timed check keeps, made before any module code runs: once the
    // module holds all the memory there is, nothing of simhost's may need more.
    if (timed_) kept_.reserve(channel::slow_calls_kept + 1);
    if (streaming_) {
        shadow_panel_.assign(static_cast<std::size_t>(arrays.panel_size()), 0);
        shadow_sound_.assign(static_cast<std::size_t>(arrays.sound_size()), 0);
    }
}

uint32_t session::calls() const noexcept {
    return calls_;
}

uint32_t session::frames() const noexcept {
    return frames_;
}

std::string session::last_call() const {
    return last_entry_ == entry::Elapse ? "frame " + with_commas(frames_)
                                        : "call " + with_commas(calls_);
}

std::string session::last_place() const {
    return std::string(name_of(last_entry_)) + ", " + last_call();
}

int32_t session::GetPluginVersion() {
    Handles value{};
    perform(call::of(entry::GetPluginVersion), &value);
    return value.brake;
}

Handles session::Elapse(const VehicleState& state, uint8_t null_arrays) {
    call c = call::with(entry::Elapse, state);
    c.flags |= null_arrays & (call::null_panel | call::null_sound);
    Handles out{};
    perform(c, &out);
    return out;
}

Handles session::frame(float speed, uint8_t null_arrays) {
    VehicleState state{};
    state.speed = speed;
    clock_ms += 20;
    state.time = clock_ms;
    return Elapse(state, null_arrays);
}

// The call, with what escapes from it turned into the end of the run.
call_return session::invoke_guarded(const call& c, bool watched) {
    try {
        return invoke(api_, c, arrays_.panel(), arrays_.sound());
    } catch (...) {
        escaped(c, watched);
    }
}

// Called in the handler of what escaped from a call: the trace of the arrays and the heap's call
// ended first, as when the call returns, then the end of the run that names it.
void session::escaped(const call& c, bool watched) {
    channel_.progress.in_call.store(0, std::memory_order_release);
    if (watched) arrays_.watch(false);
    if (heap_ != nullptr) heap_->leave();
    const std::string name(name_of(c.what));
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        // Under a memory limit, a failed allocation is the module's use of all it may have,
        // unless one request alone asked for more than the limit: then the request is the fault.
        const uint64_t asked = heap_ != nullptr ? heap_->refused() : 0;
        if (job_.memory_limit > 0 && asked <= job_.memory_limit) {
            throw run_ended(verdict{channel::outcome::fault,
                                    "used more than " + with_commas(job_.memory_limit >> 20) +
                                        " MB in " + last_place() +
                                        " (an allocation threw std::bad_alloc)"},
                            channel::fault_kind::out_of_memory);
        }
        const std::string request =
            asked > job_.memory_limit && job_.memory_limit > 0
                ? ", after a request for " + with_commas(asked) + " bytes at once"
                : std::string();
        throw run_ended(verdict{channel::outcome::fault, "an exception escaped from " + name +
                                                             ": " + quoted_text(e.what()) + " (" +
                                                             last_call() + ")" + request},
                        channel::fault_kind::exception);
    } catch (const std::exception& e) {
        throw run_ended(verdict{channel::outcome::fault, "an exception escaped from " + name +
                                                             ": " + quoted_text(e.what()) + " (" +
                                                             last_call() + ")"},
                        channel::fault_kind::exception);
    } catch (...) {
        throw run_ended(verdict{channel::outcome::fault,
                                "an exception escaped from " + name + " (" + last_call() + ")"},
                        channel::fault_kind::exception);
    }
}

} // namespace simhost

// Not inlined, and not left out: a debugger's breakpoint is on it.
extern "C" __attribute__((noinline, used)) void simhost_before_call(uint32_t call_number,
                                                                    const char* entry_point,
                                                                    int32_t argument,
                                                                    const VehicleState* state) {
    asm volatile("" : : "r"(call_number), "r"(entry_point), "r"(argument), "r"(state) : "memory");
}

namespace simhost {

void session::perform(const call& c, Handles* out) {
    channel::progress_state& p = channel_.progress;
    if (traced_ < trace_capacity_) {
        trace_[traced_] = c;
        p.traced.store(++traced_, std::memory_order_release);
    }
    // The arrays are the module's during Elapse only: any other call that reaches them through a
    // pointer kept from a frame traps. Opened before the call is told, so that a thread of the
    // module's that writes them meanwhile is named as after the last call, not in this one.
    const bool watched = arrays_.tracing() && c.what == entry::Elapse;
    if (arrays_.tracing()) {
        arrays_.open(false);
    } else if (lock_arrays_) {
        arrays_.open(c.what == entry::Elapse);
    }
    ++calls_;
    if (c.what == entry::Elapse) ++frames_;
    ++per_entry_[static_cast<std::size_t>(c.what)];
    last_entry_ = c.what;
    p.entry.store(static_cast<uint32_t>(c.what), std::memory_order_relaxed);
    p.tag.store(c.tag, std::memory_order_relaxed);
    // The child's own counts, told: a store, where an atomic add would lock the bus on every call.
    p.calls.store(calls_, std::memory_order_relaxed);
    p.frames.store(frames_, std::memory_order_relaxed);
    if (watched) arrays_.watch(true);
    if (stack_fill_ != 0) fill_stack(stack_fill_);
    if (heap_ != nullptr) heap_->enter(calls_, c.what);
    if (calls_ == job_.break_at) {
        const VehicleState state = c.get<VehicleState>();
        simhost_before_call(calls_, name_of(c.what).data(), c.get<int32_t>(),
                            c.what == entry::Elapse ? &state : nullptr);
    }
    // The parent's watchdog times a call by the call counter; the clock is read here only for a
    // check that reports durations.
    const os::thread_time before = own_time_ ? os::this_thread_time() : os::thread_time{};
    const int64_t began = timed_ ? os::steady_nanoseconds() : 0;
    p.in_call.store(1, std::memory_order_release);
    // Made in place: a copy of what the call returned, read whole where it was written field by
    // field, would wait on the stores.
    const call_return value = invoke_guarded(c, watched);
    if (watched) arrays_.watch(false);
    p.in_call.store(0, std::memory_order_release);
    if (heap_ != nullptr) heap_->leave();
    if (timed_) {
        last_call_ns_ = os::steady_nanoseconds() - began;
        if (own_time_) last_call_ns_ = os::own_time(last_call_ns_, before, os::this_thread_time());
        channel_.times.add(static_cast<std::size_t>(c.what), last_call_ns_);
        own_times_.add(static_cast<std::size_t>(c.what), last_call_ns_);
        if (keeping_ && last_call_ns_ > keep_over_ns_) keep_call(c.what);
    }
    check_after(c, value);
    if (out != nullptr) *out = value.handles;
    if (streaming_) stream(c, value.has_value ? &value.handles : nullptr);
    if (planned_calls_ > 0 && ++until_pace_ >= 64) pace();
}

// What a call left wrong, found as soon as it returned: the looks made one after the other, a
// branch only on a find.
void session::check_after(const call& c, const call_return& value) {
    // Only Elapse is given the arrays: after it every watched cell is looked at; after any other
    // call, which could write there only through a pointer kept from a frame, the cells nearest
    // the arrays.
    const bool full = c.what == entry::Elapse && ++until_look_ >= look_every_;
    if (full) until_look_ = 0;
    const bool heap_sound = heap_ == nullptr || !heap_->found();
    if (value.kept_convention() && heap_sound && (full ? arrays_.intact() : arrays_.intact_near()))
        return;
    left_wrong(c, value, full);
}

void session::left_wrong(const call& c, const call_return& value, bool full) const {
    if (!value.kept_convention()) {
        throw run_ended(verdict::fail(convention_finding(c.what, value) + " (" +
                                      std::string(name_of(c.what)) + ", " + last_call() + ")"));
    }
    if (heap_ != nullptr && heap_->found()) {
        throw run_ended(verdict::fail(heap_->finding()), channel::fault_kind::misused_heap);
    }
    wrote_outside(name_of(c.what), full ? look_every_ - 1 : 0);
}

void session::look_at_arrays() {
    if (!arrays_.intact()) wrote_outside("found after the last call", look_every_ - 1);
}

void session::wrote_outside(std::string_view after, uint32_t late_frames) const {
    std::string where = std::string(after) + ", " + last_call();
    // The cell named is the written one nearest its array: when the nearest cells are intact, it
    // lies farther, where the look is only now and then.
    if (late_frames > 0 && arrays_.intact_near()) {
        where += ", or in one of the " + counted(late_frames, "frame") + " before it";
    }
    // A read shows only while the accesses are traced, which a drive does not do: only a write
    // is a fault a replay shows again.
    const std::string breach = arrays_.breach();
    throw run_ended(verdict::fail(breach + ", outside the array it was given (" + where + ")"),
                    breach.starts_with("wrote") ? channel::fault_kind::wrote_outside
                                                : channel::fault_kind::none);
}

void session::clear_arrays() {
    arrays_.open(true);
    std::fill_n(arrays_.panel(), arrays_.panel_size(), 0);
    std::fill_n(arrays_.sound(), arrays_.sound_size(), 0);
    std::fill(shadow_panel_.begin(), shadow_panel_.end(), 0);
    std::fill(shadow_sound_.begin(), shadow_sound_.end(), 0);
}

void session::keep_calls_over(int64_t over_ns, std::size_t room) {
    keeping_ = true;
    keep_over_ns_ = over_ns;
    kept_.clear();
    kept_.reserve(room);
    kept_room_ = room;
    calls_over_ = 0;
}

// Within the room made: a call allocates nothing.
void session::keep_call(entry what) noexcept {
    ++calls_over_;
    if (kept_.size() >= kept_room_) return;
    kept_.push_back({calls_, static_cast<uint32_t>(what), last_call_ns_});
}

void session::prefault_trace(uint64_t calls) noexcept {
    const uint64_t from = traced_;
    const uint64_t to = std::min<uint64_t>(from + calls, trace_capacity_);
    if (to <= from) return;
    os::prefault_shared(trace_ + from, static_cast<std::size_t>(to - from) * sizeof(call));
}

int64_t session::since_start_ns() const noexcept {
    return os::steady_nanoseconds() - started_ns_;
}

void session::expect_calls(uint64_t calls) {
    planned_calls_ = calls;
    planned_from_ = calls_;
    window_from_ = calls_;
    window_since_ = os::steady_nanoseconds();
    until_pace_ = 0;
    pace_.reset();
}

void session::pace() {
    until_pace_ = 0;
    const int64_t now = os::steady_nanoseconds();
    const int64_t spent = now - window_since_;
    // A second is enough to measure, and short enough for a slow module to be told at once.
    if (spent < 1000000000) return;
    const uint64_t in_window = calls_ - window_from_;
    const uint64_t done = calls_ - planned_from_;
    window_from_ = calls_;
    window_since_ = now;
    if (in_window == 0 || done >= planned_calls_) return;
    const double per_call = static_cast<double>(spent) / static_cast<double>(in_window);
    // A module slower than a millisecond a call has a check of its own to say so: its other checks
    // are given ten seconds each, so that the whole run ends soon.
    double budget = job_.total_limit_ms > 0 ? static_cast<double>(job_.total_limit_ms) * 1e6 * 0.9
                                            : std::numeric_limits<double>::infinity();
    if (per_call > 1e6) budget = std::min(budget, 10e9);
    if (std::isinf(budget)) return;
    const double left = budget - static_cast<double>(since_start_ns());
    if (!pace_.too_slow(spent, in_window, planned_calls_ - done, left)) return;
    const double rest = per_call * static_cast<double>(planned_calls_ - done);
    char text[384];
    std::snprintf(text, sizeof text,
                  "not carried out: the module is too slow for this check: its last %s calls took "
                  "%.1f s (%.3f ms each); the %s more it makes would take %.0f s, past the %.0f s "
                  "this check has (--total-timeout; see frame-time)",
                  with_commas(in_window).c_str(), static_cast<double>(spent) / 1e9, per_call / 1e6,
                  with_commas(planned_calls_ - done).c_str(), rest / 1e9, budget / 1e9);
    throw run_ended(verdict::skip(text));
}

void session::stream(const call& c, const Handles* value) {
    changes_.clear();
    const auto compare = [&](std::vector<int32_t>& shadow, const int32_t* now,
                             channel::array_id id) {
        cell_runs::each_changed(shadow.data(), now, shadow.size(), [&](std::size_t i) {
            changes_.push_back({static_cast<int32_t>(id), static_cast<int32_t>(i), now[i]});
        });
    };
    // Locked arrays cannot have changed.
    if (arrays_.is_open()) {
        compare(shadow_panel_, arrays_.panel(), channel::array_id::panel);
        compare(shadow_sound_, arrays_.sound(), channel::array_id::sound);
    }
    if (value == nullptr && changes_.empty()) return;
    channel::result_header header{};
    header.call = calls();
    header.entry = static_cast<uint8_t>(c.what);
    header.has_value = value != nullptr ? 1 : 0;
    header.changes = static_cast<uint32_t>(changes_.size());
    if (value != nullptr) header.handles = *value;
    put_record(header, changes_.data());
}

// Every record goes in numbered and checked, and into the digest the seal carries.
void session::put_record(const channel::result_header& header,
                         const channel::element_change* changes) {
    channel::result_header numbered = header;
    numbered.sequence = results_put_ + 1;
    numbered.check = channel::result_check(numbered, changes);
    const std::size_t changed = std::size_t{numbered.changes} * sizeof(*changes);
    put_result(&numbered, sizeof numbered);
    if (changed > 0) put_result(changes, changed);
    ++results_put_;
    results_digest_.add(&numbered, sizeof numbered);
    results_digest_.add(changes, changed);
}

void session::put_result(const void* data, std::size_t size) {
    // The parent sized the ring for the largest record; when it is full, the parent is taking
    // from it, and the child waits its turn. The child's own count of what it wrote: the
    // channel's is the module's to write, and the parent tells what was damaged from it.
    channel::results_ring& ring = channel_.results;
    const uint64_t capacity = job_.results_capacity;
    const uint64_t written = results_written_;
    for (;;) {
        const uint64_t taken = ring.taken.load(std::memory_order_acquire);
        // Taken past what the child wrote: the module wrote into the ring, the parent has seen
        // it, and only the end of the run is left to tell.
        if (taken > written || capacity - (written - taken) >= size) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::byte* bytes = channel::results_of(channel_, job_);
    const auto* from = static_cast<const std::byte*>(data);
    const auto at = static_cast<std::size_t>(written % capacity);
    const std::size_t first = std::min<std::size_t>(size, static_cast<std::size_t>(capacity) - at);
    std::memcpy(bytes + at, from, first);
    std::memcpy(bytes, from + first, size - first);
    results_written_ = written + size;
    ring.written.store(results_written_, std::memory_order_release);
}

} // namespace simhost
