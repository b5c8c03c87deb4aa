#include "tools/simhost/child/session.hpp"

#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/text/numbers.hpp"
#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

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

session::session(const entry_points& api, channel::block& channel, const channel::job_spec& job,
                 host_arrays& arrays)
    : api_(api), channel_(channel), job_(job), arrays_(arrays),
      started_ns_(channel.progress.attached.load()) {
    if (job_.stream_results != 0) {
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

Handles session::Elapse(const VehicleState& state, bool null_panel) {
    call c = call::with(entry::Elapse, state);
    if (null_panel) c.flags |= call::null_panel;
    Handles out{};
    perform(c, &out);
    return out;
}

Handles session::frame(float speed, bool null_panel) {
    VehicleState state{};
    state.speed = speed;
    clock_ms += 20;
    state.time = clock_ms;
    return Elapse(state, null_panel);
}

// The call, with what escapes from it turned into the end of the run.
call_return session::invoke_guarded(const call& c) {
    channel::progress_state& p = channel_.progress;
    const std::string name(name_of(c.what));
    try {
        return invoke(api_, c, arrays_.panel(), arrays_.sound());
    } catch (const std::bad_alloc& e) {
        p.in_call.store(0, std::memory_order_release);
        // Under a memory limit, a failed allocation is the module's use of all it may have.
        if (job_.memory_limit > 0) {
            throw run_ended(verdict{channel::outcome::fault,
                                    "used more than " + with_commas(job_.memory_limit >> 20) +
                                        " MB in " + last_place() +
                                        " (an allocation threw std::bad_alloc)"},
                            channel::fault_kind::out_of_memory);
        }
        throw run_ended(verdict{channel::outcome::fault, "an exception escaped from " + name +
                                                             ": " + quoted_text(e.what()) + " (" +
                                                             last_call() + ")"},
                        channel::fault_kind::exception);
    } catch (const std::exception& e) {
        p.in_call.store(0, std::memory_order_release);
        throw run_ended(verdict{channel::outcome::fault, "an exception escaped from " + name +
                                                             ": " + quoted_text(e.what()) + " (" +
                                                             last_call() + ")"},
                        channel::fault_kind::exception);
    } catch (...) {
        p.in_call.store(0, std::memory_order_release);
        throw run_ended(verdict{channel::outcome::fault,
                                "an exception escaped from " + name + " (" + last_call() + ")"},
                        channel::fault_kind::exception);
    }
}

void session::perform(const call& c, Handles* out) {
    channel::progress_state& p = channel_.progress;
    if (traced_ < job_.trace_capacity) {
        channel::trace_of(channel_, job_)[traced_] = c;
        p.traced.store(++traced_, std::memory_order_release);
    }
    ++calls_;
    if (c.what == entry::Elapse) ++frames_;
    last_entry_ = c.what;
    p.entry.store(static_cast<uint32_t>(c.what), std::memory_order_relaxed);
    p.tag.store(c.tag, std::memory_order_relaxed);
    p.calls.store(calls_, std::memory_order_relaxed);
    p.frames.store(frames_, std::memory_order_relaxed);
    if (job_.stack_fill != 0) fill_stack(static_cast<unsigned char>(job_.stack_fill));
    const int64_t began = os::steady_nanoseconds();
    p.call_began.store(began, std::memory_order_relaxed);
    p.in_call.store(1, std::memory_order_release);
    const call_return value = invoke_guarded(c);
    p.in_call.store(0, std::memory_order_release);
    const int64_t ended = os::steady_nanoseconds();
    last_call_ns_ = ended - began;
    ++channel_.times
          .count[static_cast<std::size_t>(c.what) % entry_count][channel::time_bin(last_call_ns_)];
    if (const std::string breach = arrays_.breach(); !breach.empty()) {
        throw run_ended(verdict::fail("wrote " + breach + ", outside the array it was given (" +
                                      std::string(name_of(c.what)) + ", " + last_call() + ")"),
                        channel::fault_kind::wrote_outside);
    }
    if (out != nullptr) *out = value.handles;
    if (job_.stream_results != 0) stream(c, value.has_value ? &value.handles : nullptr);
    if (planned_calls_ > 0 && ended - window_since_ >= 1000000000) pace(ended);
}

int64_t session::since_start_ns() const noexcept {
    return os::steady_nanoseconds() - started_ns_;
}

void session::expect_calls(uint64_t calls) {
    planned_calls_ = calls;
    planned_from_ = calls_;
    window_from_ = calls_;
    window_since_ = os::steady_nanoseconds();
    pace_.reset();
}

void session::pace(int64_t now) {
    const int64_t spent = now - window_since_;
    const uint64_t in_window = calls_ - window_from_;
    const uint64_t done = calls_ - planned_from_;
    window_from_ = calls_;
    window_since_ = now;
    if (job_.total_limit_ms <= 0 || in_window == 0 || done >= planned_calls_) return;
    const double left = static_cast<double>(job_.total_limit_ms * 1000000) * 0.9 -
                        static_cast<double>(since_start_ns());
    if (!pace_.too_slow(spent, in_window, planned_calls_ - done, left)) return;
    const double per_call = static_cast<double>(spent) / static_cast<double>(in_window);
    const double rest = per_call * static_cast<double>(planned_calls_ - done);
    char text[320];
    std::snprintf(text, sizeof text,
                  "too slow for this check: its last %s calls took %.1f s (%.3f ms each); the %s "
                  "more it makes would take %.0f s, past the run's limit of %.0f s "
                  "(--total-timeout; see frame-time)",
                  with_commas(in_window).c_str(), static_cast<double>(spent) / 1e9, per_call / 1e6,
                  with_commas(planned_calls_ - done).c_str(), rest / 1e9,
                  static_cast<double>(job_.total_limit_ms) / 1000.0);
    throw run_ended(verdict::warn(text));
}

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
    if (value == nullptr && changes_.empty()) return;
    channel::result_header header{};
    header.sequence = results_put_ + 1;
    header.call = calls();
    header.entry = static_cast<uint8_t>(c.what);
    header.has_value = value != nullptr ? 1 : 0;
    header.changes = static_cast<uint32_t>(changes_.size());
    if (value != nullptr) header.handles = *value;
    header.check = channel::result_check(header, changes_.data());
    const std::size_t changed = changes_.size() * sizeof(changes_[0]);
    put_result(&header, sizeof header);
    if (!changes_.empty()) put_result(changes_.data(), changed);
    ++results_put_;
    results_digest_.add(&header, sizeof header);
    results_digest_.add(changes_.data(), changed);
}

void session::put_result(const void* data, std::size_t size) {
    // The parent sized the ring for the largest record; when it is full, the parent is taking
    // from it, and the child waits its turn.
    // The child's own count of what it wrote: the channel's is the module's to write, and the
    // parent tells what was damaged from it.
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
