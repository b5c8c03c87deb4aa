/*
 * Plays two jobs at the same time and finds the first call at which their outcomes part. The
 * results of each run are kept either in memory (`run_both`) or in a scratch file
 * (`run_both_spooled`), for runs too long to hold. Both kinds are then read through cursors by one
 * shared `first_divergence`, which walks the two runs in step by call number. It compares return
 * values, then the array elements written, and last the faults that ended the runs. Call numbers
 * count from 1 here.
 */
#include "tools/simhost/replay/comparison.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace simhost {

// Takes the request by value, because it sets the streaming flag and the callback on its own copy.
// The callback refers to the local `s`, so it must not be used once `run_job` has returned.
side run_side(job_request request) {
    side s;
    request.job.stream_results = 1;
    request.on_result = [&s](const channel::result_header& h,
                             const channel::element_change* changes) {
        // Copies the changes out, so the stored result does not depend on the caller's array.
        s.results.push_back({h, {changes, changes + h.changes}});
    };
    s.report = run_job(request);
    return s;
}

std::pair<side, side> run_both(const job_request& a, const job_request& b) {
    side second;
    std::thread other([&] { second = run_side(b); });
    side first = run_side(a);
    // `second` belongs to the other thread until this join; only then may it be read.
    other.join();
    return {std::move(first), std::move(second)};
}

bool result_spool::open(std::string& error) {
    file_ = os::file_stream::scratch(error);
    return static_cast<bool>(file_);
}

// A record is the header followed at once by its `h.changes` changes, with nothing between
// records; `reader::next` relies on that layout.
void result_spool::add(const channel::result_header& h, const channel::element_change* changes) {
    buffer_.append(reinterpret_cast<const char*>(&h), sizeof h);
    buffer_.append(reinterpret_cast<const char*>(changes),
                   std::size_t{h.changes} * sizeof(*changes));
    // Written out once 256 KB have gathered, so memory stays small however long the run is.
    if (buffer_.size() < (std::size_t{1} << 18)) return;
    // The failure is not lost: it stays in `error_`, and the last `finish` reports it.
    std::string ignored;
    finish(ignored);
}

bool result_spool::finish(std::string& error) {
    // Only bytes that were written count in `written_`, which is where readers stop. After a
    // failure later results are dropped, since the buffer is still cleared below.
    if (error_.empty() && !buffer_.empty() && file_.write(buffer_, error_))
        written_ += buffer_.size();
    buffer_.clear();
    if (!error_.empty()) error = "cannot keep the results: " + error_;
    return error_.empty();
}

// Copies exactly `size` bytes, refilling as needed, because a record may lie across two buffers:
// with 10 bytes left and 24 wanted, it copies 10, refills, and copies 14. False means the data
// ended first. A size of zero succeeds even at the end, which a last record without changes needs.
bool result_spool::reader::take(void* into, std::size_t size) {
    auto* to = static_cast<char*>(into);
    while (size > 0) {
        if (used_ == buffer_.size()) {
            const uint64_t left = spool_.written_ - at_;
            buffer_.resize(
                static_cast<std::size_t>(std::min<uint64_t>(left, std::size_t{1} << 18)));
            used_ = 0;
            if (buffer_.empty()) return false;
            std::size_t got = 0;
            while (got < buffer_.size()) {
                const std::size_t n =
                    spool_.file_.read_at(at_ + got, buffer_.data() + got, buffer_.size() - got);
                if (n == 0) break;
                got += n;
            }
            // Cut to what was really read, so that stale bytes are never handed out as data.
            buffer_.resize(got);
            at_ += got;
            if (got == 0) return false;
        }
        const std::size_t piece = std::min(size, buffer_.size() - used_);
        std::memcpy(to, buffer_.data() + used_, piece);
        used_ += piece;
        to += piece;
        size -= piece;
    }
    return true;
}

// The result points into the reader and is overwritten by the following `next`, so a caller that
// reads ahead must copy it first. A record cut short counts as the end.
const call_results* result_spool::reader::next() {
    if (!take(&current_.header, sizeof current_.header)) return nullptr;
    current_.changes.resize(current_.header.changes);
    if (!take(current_.changes.data(), current_.changes.size() * sizeof(channel::element_change)))
        return nullptr;
    return &current_;
}

std::pair<spooled_side, spooled_side> run_both_spooled(const job_request& a, const job_request& b,
                                                       std::string& error) {
    std::pair<spooled_side, spooled_side> sides;
    std::array<spooled_side*, 2> both = {&sides.first, &sides.second};
    for (spooled_side* s : both) {
        s->results = std::make_shared<result_spool>();
        // Both files are made before either run starts, so a failure here leaves nothing running.
        // The caller must look at `error`, as the sides are returned either way and the second may
        // have no spool yet.
        if (!s->results->open(error)) return sides;
    }
    // Each thread writes only its own side and spool, so no lock is needed.
    const auto run = [](job_request request, spooled_side& s) {
        request.job.stream_results = 1;
        result_spool& spool = *s.results;
        request.on_result = [&spool](const channel::result_header& h,
                                     const channel::element_change* changes) {
            spool.add(h, changes);
        };
        s.report = run_job(request);
    };
    std::thread other([&] { run(b, sides.second); });
    run(a, sides.first);
    other.join();
    // Writes the last partial buffers; this has to follow the join, as the other thread adds to
    // its spool until then.
    for (spooled_side* s : both) {
        if (!s->results->finish(error)) return sides;
    }
    return sides;
}

// The first call whose results cannot be compared: the one the run's fault happened in, or the
// one after the last begun for a fault outside any call.
uint64_t fault_position(const job_report& r) {
    // The errors a tool found are in its report, at no call of the run's.
    if (r.fault.what == fault_description::kind::none ||
        r.fault.what == fault_description::kind::tool_found) {
        // Sets no limit, so every result of this run can be compared.
        return past_every_call;
    }
    // A fault in call 7 gives 7, so calls up to 6 are compared; a fault after call 7 had returned
    // gives 8, so call 7 is compared too.
    return r.fault.in_call ? uint64_t{r.fault.call} : uint64_t{r.fault.call} + 1;
}

// The host's arrays as one module has written them, from the changes streamed.
namespace {

class written_arrays {
public:
    // Both sides start from zeros, so an element neither module has written compares equal.
    written_arrays(int32_t panel_size, int32_t sound_size)
        : panel_(static_cast<std::size_t>(panel_size), 0),
          sound_(static_cast<std::size_t>(sound_size), 0) {}

    // Null stands for a call that gave this module no result, and leaves the arrays as they were.
    // Changes are applied in order, so the last one to an element wins.
    void apply(const call_results* r) {
        if (r == nullptr) return;
        for (const channel::element_change& c : r->changes) {
            std::vector<int32_t>& array = of(c.array);
            if (c.index >= 0 && static_cast<std::size_t>(c.index) < array.size()) {
                array[static_cast<std::size_t>(c.index)] = c.value;
            }
        }
    }

    // An element outside the array reads as 0 on both sides, to match `apply`, which drops writes
    // to it.
    int32_t at(int32_t array, int32_t index) {
        const std::vector<int32_t>& cells = of(array);
        return index >= 0 && static_cast<std::size_t>(index) < cells.size()
                   ? cells[static_cast<std::size_t>(index)]
                   : 0;
    }

private:
    std::vector<int32_t>& of(int32_t array) {
        return array == static_cast<int32_t>(channel::array_id::panel) ? panel_ : sound_;
    }

    std::vector<int32_t> panel_;
    std::vector<int32_t> sound_;
};

// A missing result and one without a value are treated alike. The divergence carries call 0,
// because the number is known only to the caller, which fills it in.
std::optional<divergence> compare_returns(const call_results* a, const call_results* b,
                                          entry what) {
    const bool has_a = a != nullptr && a->header.has_value != 0;
    const bool has_b = b != nullptr && b->header.has_value != 0;
    if (!has_a && !has_b) return std::nullopt;
    if (has_a != has_b) {
        return divergence{0, what, "the return", "only one returned a value", false, 0, 0};
    }
    // Past the two tests above both sides have a value, so neither pointer is null.
    const Handles& x = a->header.handles;
    const Handles& y = b->header.handles;
    // The version travels in the `brake` field, so the other handles mean nothing for this entry.
    if (what == entry::GetPluginVersion) {
        if (x.brake == y.brake) return std::nullopt;
        return divergence{0,
                          what,
                          "the version",
                          "the version: A returned " + hex32(static_cast<uint32_t>(x.brake)) +
                              ", B returned " + hex32(static_cast<uint32_t>(y.brake)),
                          true,
                          x.brake,
                          y.brake};
    }
    // Reports the first handle that differs, in the order of `handle_fields`, even when several
    // do.
    for (const handle_field& h : handle_fields) {
        if (x.*h.member == y.*h.member) continue;
        return divergence{0,
                          what,
                          std::string(h.name),
                          std::string(h.name) + ": A returned " + std::to_string(x.*h.member) +
                              ", B returned " + std::to_string(y.*h.member),
                          true,
                          x.*h.member,
                          y.*h.member};
    }
    return std::nullopt;
}

} // namespace

namespace {

// The results of a run, one at a time: the next, or null after the last.
using result_cursor = std::function<const call_results*()>;

// Merges the two result streams by call number, so each cursor must give its results in rising
// order of call. Nothing is returned when the runs agree to the end, or agree up to the same fault
// at the same call.
std::optional<divergence> first_divergence(const job_report& report_a, const job_report& report_b,
                                           const result_cursor& next_a, const result_cursor& next_b,
                                           const std::function<entry(uint64_t)>& entry_of,
                                           int32_t panel_size, int32_t sound_size) {
    const uint64_t fault_a = fault_position(report_a);
    const uint64_t fault_b = fault_position(report_b);
    // From the earlier fault on, at least one run has no results that can be compared.
    const uint64_t limit = std::min(fault_a, fault_b);
    written_arrays arrays_a(panel_size, sound_size);
    written_arrays arrays_b(panel_size, sound_size);
    const call_results* head_a = next_a();
    const call_results* head_b = next_b();
    // The results of the call compared, kept while the next are read.
    call_results kept_a;
    call_results kept_b;
    for (;;) {
        const uint64_t na = head_a != nullptr ? head_a->header.call : past_every_call;
        const uint64_t nb = head_b != nullptr ? head_b->header.call : past_every_call;
        // The lower of the two heads is the call compared. With A at call 5 and B at call 7, call
        // 5 is taken with `rb` null, and B's head waits for its turn.
        const uint64_t n = std::min(na, nb);
        if (n == past_every_call || n >= limit) break;
        const call_results* ra = nullptr;
        const call_results* rb = nullptr;
        if (na == n) {
            // Copied before moving on, because a spool's cursor reuses the object it points to.
            kept_a = *head_a;
            ra = &kept_a;
            head_a = next_a();
        }
        if (nb == n) {
            kept_b = *head_b;
            rb = &kept_b;
            head_b = next_b();
        }
        // At least one of the two is set, since `n` came from one of the heads.
        const auto what = static_cast<entry>((ra != nullptr ? ra : rb)->header.entry);
        if (std::optional<divergence> d = compare_returns(ra, rb, what)) {
            d->call = n;
            return d;
        }
        // The arrays are carried from call to call, so what counts is the value held after the
        // call, not whether both modules streamed the same changes.
        arrays_a.apply(ra);
        arrays_b.apply(rb);
        // Only elements written in this call need a look: the arrays were equal before it, or an
        // earlier pass would have returned.
        std::vector<std::pair<int32_t, int32_t>> touched;
        for (const call_results* r : {ra, rb}) {
            if (r == nullptr) continue;
            for (const channel::element_change& c : r->changes)
                touched.emplace_back(c.array, c.index);
        }
        // Sorting makes the element reported the lowest one, whatever order the modules wrote in.
        // An element listed twice is just compared twice.
        std::sort(touched.begin(), touched.end());
        for (const auto& [array, index] : touched) {
            const int32_t x = arrays_a.at(array, index);
            const int32_t y = arrays_b.at(array, index);
            if (x == y) continue;
            const std::string element =
                std::string(array == static_cast<int32_t>(channel::array_id::panel) ? "panel"
                                                                                    : "sound") +
                "[" + std::to_string(index) + "]";
            return divergence{
                n,
                what,
                element,
                element + ": A holds " + std::to_string(x) + ", B holds " + std::to_string(y),
                true,
                x,
                y};
        }
    }
    // Neither run has a fault to compare, and every result matched.
    if (limit == past_every_call) return std::nullopt;
    // `same_as` alone is not enough: the same kind of fault at another call is still a divergence.
    if (fault_a == fault_b && report_a.fault.same_as(report_b.fault)) return std::nullopt;
    // One run ended where the other went on, or both ended there in different ways.
    const auto ending = [&](const job_report& r, uint64_t at) {
        // With faults at 12 in A and at 20 in B, the limit is 12: A is described by its fault, and
        // B "went on", as its own fault came later.
        return at == limit ? r.fault.summary() : std::string("went on");
    };
    divergence d;
    d.call = limit;
    d.what = entry_of(limit);
    d.subject = "A " + ending(report_a, fault_a) + ", B " + ending(report_b, fault_b);
    d.text = "A " + (fault_a == limit ? report_a.reason : std::string("went on")) + "; B " +
             (fault_b == limit ? report_b.reason : std::string("went on"));
    return d;
}

} // namespace

std::optional<divergence> first_divergence(const side& a, const side& b,
                                           const std::vector<call>& played, int32_t panel_size,
                                           int32_t sound_size) {
    const auto cursor = [](const side& s) {
        // The position lives in the lambda itself, so each cursor advances on its own. The side is
        // held by reference and must outlast the cursor.
        return [&s, i = std::size_t{0}]() mutable {
            return i < s.results.size() ? &s.results[i++] : nullptr;
        };
    };
    const auto entry_of = [&played](uint64_t n) {
        // Call 1 is `played[0]`. A number beyond the calls played, such as that of a fault after
        // the last one, is named Dispose.
        return n > 0 && n <= played.size() ? played[static_cast<std::size_t>(n - 1)].what
                                           : entry::Dispose;
    };
    return first_divergence(a.report, b.report, cursor(a), cursor(b), entry_of, panel_size,
                            sound_size);
}

std::optional<divergence> first_divergence(const spooled_side& a, const spooled_side& b,
                                           const std::function<entry(uint64_t)>& entry_of,
                                           int32_t panel_size, int32_t sound_size) {
    // Both spools must exist and be finished, since a reader sees only what was written to the
    // file. The readers outlive the call below, which uses them through references.
    result_spool::reader ra(*a.results);
    result_spool::reader rb(*b.results);
    return first_divergence(
        a.report, b.report, [&ra] { return ra.next(); }, [&rb] { return rb.next(); }, entry_of,
        panel_size, sound_size);
}

} // namespace simhost
