#include "tools/simhost/checks/fuzz_calls.hpp"

#include "tools/simhost/child/cell_runs.hpp"
#include "tools/simhost/module/records.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace simhost {

namespace {

// Small values exactly; larger ones by sign and bit length.
constexpr uint64_t positive_lengths = 81;  // after the 81 small values' buckets
constexpr uint64_t negative_lengths = 113; // after those and the positive values' lengths
uint64_t bucket(int32_t value) {
    if (value >= -16 && value <= 64) return static_cast<uint64_t>(int64_t{value} + 16);
    const uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return (value < 0 ? negative_lengths : positive_lengths) +
           static_cast<uint64_t>(std::bit_width(magnitude));
}
// The largest is a negative value's of 32 bits.
constexpr uint64_t buckets = negative_lengths + 32 + 1;

constexpr uint64_t handle_kind = 1;
constexpr uint64_t element_kind = 2;
constexpr uint64_t fault_kind = 3;

// The elements' behaviour the child has reported in this run: an open-addressed set that stops
// taking new members when three quarters full, so that a module with endless new values cannot
// flood the ring.
class seen_set {
public:
    seen_set() : slots_(8192, 0) {}

    // True when `key` is new, and then it is in the set.
    bool add(uint64_t key) {
        std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 51);
        while (slots_[at] != 0) {
            if (slots_[at] == key) return false;
            at = (at + 1) & (slots_.size() - 1);
        }
        if (count_ >= slots_.size() / 4 * 3) return false;
        slots_[at] = key;
        ++count_;
        return true;
    }

private:
    std::vector<uint64_t> slots_; // 0 is empty: no key is 0, each carries its kind
    std::size_t count_ = 0;
};

class behaviour_watch {
public:
    explicit behaviour_watch(session& s)
        : s_(s), panel_(static_cast<std::size_t>(s.arrays().panel_size()), 0),
          sound_(static_cast<std::size_t>(s.arrays().sound_size()), 0) {}

    void after(const call& c, const Handles& out) {
        if (c.what != entry::Elapse) return;
        // Field by field, inline: a call of memcmp for 16 bytes costs more than the compare.
        if (out.brake != last_.brake || out.power != last_.power ||
            out.reverser != last_.reverser || out.const_speed != last_.const_speed) {
            handles(out);
        }
        if (++frames_ >= 16) look();
    }

    // The elements that hold a value they did not hold at the last look.
    void look() {
        frames_ = 0;
        changes_.clear();
        compare(panel_, s_.arrays().panel(), channel::array_id::panel);
        compare(sound_, s_.arrays().sound(), channel::array_id::sound);
        if (changes_.empty()) return;
        channel::result_header header{};
        header.call = s_.calls();
        header.entry = static_cast<uint8_t>(entry::Elapse);
        header.changes = static_cast<uint32_t>(changes_.size());
        s_.put_record(header, changes_.data());
    }

private:
    // The handles' values not seen before: only those of handles that changed are looked up,
    // since an unchanged one's value was looked up when it came (and the set only grows), but
    // every handle's at the first frame.
    void handles(const Handles& out) {
        bool fresh = false;
        for (std::size_t i = 0; i < handle_fields.size(); ++i) {
            const int32_t value = out.*handle_fields[i].member;
            if (!first_ && value == last_.*handle_fields[i].member) continue;
            // A bit for each of a handle's few buckets, where a look-up in the set of every
            // behaviour (64 KB) would wait on memory at most frames.
            const auto b = static_cast<std::size_t>(bucket(value));
            uint64_t& word = handles_seen_[i][b / 64];
            const uint64_t bit = uint64_t{1} << (b % 64);
            fresh = fresh || (word & bit) == 0;
            word |= bit;
        }
        last_ = out;
        first_ = false;
        if (!fresh) return;
        channel::result_header header{};
        header.call = s_.calls();
        header.entry = static_cast<uint8_t>(entry::Elapse);
        header.has_value = 1;
        header.handles = out;
        s_.put_record(header, nullptr);
    }

    void compare(std::vector<int32_t>& shadow, const int32_t* now, channel::array_id id) {
        cell_runs::each_changed(shadow.data(), now, shadow.size(), [&](std::size_t i) {
            const auto index = static_cast<int32_t>(i);
            if (seen_.add(element_behaviour(id, index, now[i])))
                changes_.push_back({static_cast<int32_t>(id), index, now[i]});
        });
    }

    session& s_;
    std::vector<int32_t> panel_; // the arrays at the last look
    std::vector<int32_t> sound_;
    std::vector<channel::element_change> changes_;
    seen_set seen_; // the elements' behaviours
    std::array<std::array<uint64_t, (buckets + 63) / 64>, handle_fields.size()> handles_seen_{};
    Handles last_{};
    bool first_ = true; // no frame has returned its handles yet
    uint32_t frames_ = 0;
};

} // namespace

uint64_t fuzz_seed(uint64_t first, uint64_t run) {
    if (run == 0) return first;
    uint64_t z = first + run * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) | 1u;
}

uint64_t handle_behaviour(std::size_t handle, int32_t value) {
    return handle_kind << 62 | uint64_t{handle & 0xFFu} << 24 | bucket(value);
}

uint64_t element_behaviour(channel::array_id array, int32_t index, int32_t value) {
    return element_kind << 62 | (static_cast<uint64_t>(array) & 3u) << 56 |
           (static_cast<uint64_t>(static_cast<uint32_t>(index)) & 0xFFFFFFu) << 24 | bucket(value);
}

uint64_t fault_behaviour(uint32_t kind, entry where) {
    return fault_kind << 62 | uint64_t{kind} << 8 | static_cast<uint64_t>(where);
}

verdict run_fuzz_calls(session& s) {
    const job_input& in = s.input();
    const dictionary words{in.compared, in.others, in.reals};
    behaviour_watch watch(s);
    s.expect_calls(in.calls.size() + s.job().random_calls);
    s.prefault_trace(in.calls.size() + s.job().random_calls + 1);
    // Speed counts here: the far cells around the arrays (3 KB of each page an array of 256
    // shares) are looked at every 32 frames and at the end, where every 8 cost a fuzz run a
    // twelfth of its time; a play of the calls, as shrinking makes, looks after every frame.
    s.look_every(32);
    Handles out{};
    for (const call& c : in.calls) {
        s.perform(c, &out);
        watch.after(c, out);
    }
    random_sequence sequence(s.job().seed, &words);
    sequence.give_null_arrays();
    sequence.continue_after(in.calls);
    for (uint64_t i = 0; i < s.job().random_calls; ++i) {
        const call c = sequence.next();
        s.perform(c, &out);
        sequence.returned(c, out);
        watch.after(c, out);
    }
    watch.look();
    s.look_at_arrays();
    s.Dispose();
    return verdict::pass(counted(in.calls.size() + s.job().random_calls, "call"));
}

} // namespace simhost
