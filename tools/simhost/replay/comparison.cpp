#include "tools/simhost/replay/comparison.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <thread>

namespace simhost {

side run_side(job_request request) {
    side s;
    request.job.stream_results = 1;
    request.on_result = [&s](const channel::result_header& h,
                             const channel::element_change* changes) {
        s.results.push_back({h, {changes, changes + h.changes}});
    };
    s.report = run_job(request);
    return s;
}

std::pair<side, side> run_both(const job_request& a, const job_request& b) {
    side second;
    std::thread other([&] { second = run_side(b); });
    side first = run_side(a);
    other.join();
    return {std::move(first), std::move(second)};
}

// The first call whose results cannot be compared: the one the run's fault happened in, or the
// one after the last begun for a fault outside any call.
uint64_t fault_position(const job_report& r) {
    if (r.fault.what == fault_description::kind::none) return past_every_call;
    return r.fault.in_call ? uint64_t{r.fault.call} : uint64_t{r.fault.call} + 1;
}

// The host's arrays as one module has written them, from the changes streamed.
namespace {

class written_arrays {
public:
    written_arrays(int32_t panel_size, int32_t sound_size)
        : panel_(static_cast<std::size_t>(panel_size), 0),
          sound_(static_cast<std::size_t>(sound_size), 0) {}

    void apply(const call_results* r) {
        if (r == nullptr) return;
        for (const channel::element_change& c : r->changes) {
            std::vector<int32_t>& array = of(c.array);
            if (c.index >= 0 && static_cast<std::size_t>(c.index) < array.size()) {
                array[static_cast<std::size_t>(c.index)] = c.value;
            }
        }
    }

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

std::optional<divergence> compare_returns(const call_results* a, const call_results* b,
                                          entry what) {
    const bool has_a = a != nullptr && a->header.has_value != 0;
    const bool has_b = b != nullptr && b->header.has_value != 0;
    if (!has_a && !has_b) return std::nullopt;
    if (has_a != has_b) {
        return divergence{0, what, "the return", "only one returned a value", false, 0, 0};
    }
    const Handles& x = a->header.handles;
    const Handles& y = b->header.handles;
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

std::optional<divergence> first_divergence(const side& a, const side& b,
                                           const std::vector<call>& played, int32_t panel_size,
                                           int32_t sound_size) {
    const uint64_t fault_a = fault_position(a.report);
    const uint64_t fault_b = fault_position(b.report);
    const uint64_t limit = std::min(fault_a, fault_b);
    written_arrays arrays_a(panel_size, sound_size);
    written_arrays arrays_b(panel_size, sound_size);
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        const uint64_t na = i < a.results.size() ? a.results[i].header.call : past_every_call;
        const uint64_t nb = j < b.results.size() ? b.results[j].header.call : past_every_call;
        const uint64_t n = std::min(na, nb);
        if (n == past_every_call || n >= limit) break;
        const call_results* ra = na == n ? &a.results[i++] : nullptr;
        const call_results* rb = nb == n ? &b.results[j++] : nullptr;
        const auto what = static_cast<entry>((ra != nullptr ? ra : rb)->header.entry);
        if (std::optional<divergence> d = compare_returns(ra, rb, what)) {
            d->call = n;
            return d;
        }
        arrays_a.apply(ra);
        arrays_b.apply(rb);
        std::vector<std::pair<int32_t, int32_t>> touched;
        for (const call_results* r : {ra, rb}) {
            if (r == nullptr) continue;
            for (const channel::element_change& c : r->changes)
                touched.emplace_back(c.array, c.index);
        }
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
    if (limit == past_every_call) return std::nullopt;
    if (fault_a == fault_b && a.report.fault.same_as(b.report.fault)) return std::nullopt;
    // One run ended where the other went on, or both ended there in different ways.
    const auto ending = [&](const side& s, uint64_t at) {
        return at == limit ? s.report.fault.summary() : std::string("went on");
    };
    divergence d;
    d.call = limit;
    d.what =
        limit <= played.size() ? played[static_cast<std::size_t>(limit - 1)].what : entry::Dispose;
    d.subject = "A " + ending(a, fault_a) + ", B " + ending(b, fault_b);
    d.text = "A " + (fault_a == limit ? a.report.reason : std::string("went on")) + "; B " +
             (fault_b == limit ? b.report.reason : std::string("went on"));
    return d;
}

} // namespace simhost
