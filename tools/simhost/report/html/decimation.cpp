/*
 * Folds a drive's values into time buckets as they arrive, so that a chart gets bounded data that
 * still holds the extremes. A track's add asks its axis for a bucket index; the axis may first
 * call back merge_pairs, which halves the track's buckets, and the value then goes into the bucket
 * at that index. A merge takes the later neighbour in time as its argument, since first and last
 * values and the order of labels depend on it.
 */
#include "tools/simhost/report/html/decimation.hpp"

#include <cmath>

namespace simhost {

namespace {

// Merges each pair of buckets into one, for a track whose buckets have just doubled in width.
template <class Bucket> void merge_pairs_of(std::vector<Bucket>& buckets) {
    // An odd last bucket stands alone: 5 buckets become (5 + 1) / 2 = 3. Merging in place works
    // because slot i is written after buckets 2i and 2i + 1 have been read, and neither lies below
    // i.
    const std::size_t merged = (buckets.size() + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
        Bucket b = std::move(buckets[2 * i]);
        if (2 * i + 1 < buckets.size()) b.merge(buckets[2 * i + 1]);
        buckets[i] = std::move(b);
    }
    buckets.resize(merged);
}

template <class Bucket> Bucket& bucket_at(std::vector<Bucket>& buckets, std::size_t index) {
    // Indexes skipped over are filled with empty buckets, so readers and merges must expect a
    // count of zero. The reference returned holds until the vector next grows.
    if (index >= buckets.size()) buckets.resize(index + 1);
    return buckets[index];
}

template <class T> void keep_lower(std::optional<T>& kept, const std::optional<T>& v) {
    if (v && (!kept || *v < *kept)) kept = v;
}

template <class T> void keep_higher(std::optional<T>& kept, const std::optional<T>& v) {
    if (v && (!kept || *v > *kept)) kept = v;
}

} // namespace

// ---- real series ----

void real_bucket::add(int64_t t, double v) {
    // A NaN taken as the first value would stay as low and high for good, since no comparison with
    // it is true.
    if (!std::isfinite(v)) {
        ++not_finite;
        return;
    }
    if (samples == 0) {
        t_first = t_low = t_high = t;
        first = low = high = v;
    }
    // Strict comparisons keep the earliest time of a repeated extreme. Values 3, 7, 2 leave first
    // 3, low 2, high 7, last 2.
    if (v < low) {
        low = v;
        t_low = t;
    }
    if (v > high) {
        high = v;
        t_high = t;
    }
    last = v;
    t_last = t;
    ++samples;
}

void real_bucket::merge(const real_bucket& later) {
    not_finite += later.not_finite;
    if (later.samples == 0) return;
    if (samples == 0) {
        // The assignment below overwrites the sum just made, so it is carried across.
        const uint32_t odd = not_finite;
        *this = later;
        not_finite = odd;
        return;
    }
    if (later.low < low) {
        low = later.low;
        t_low = later.t_low;
    }
    if (later.high > high) {
        high = later.high;
        t_high = later.t_high;
    }
    last = later.last;
    t_last = later.t_last;
    samples += later.samples;
}

void real_track::add(int64_t time, double value) {
    // Must come before the bucket is looked up: place may merge buckets, and it moves a time that
    // went backwards up to the latest one, which is the time stored.
    const std::size_t index = axis_.place(*this, time);
    bucket_at(buckets_, index).add(time, value);
    if (!std::isfinite(value)) ++not_finite_;
}

void real_track::merge_pairs() {
    merge_pairs_of(buckets_);
}

std::optional<std::pair<double, double>> real_track::range() const {
    std::optional<std::pair<double, double>> r;
    for (const real_bucket& b : buckets_) {
        // An empty bucket's low and high are zeros that no sample gave; they would stretch the
        // range.
        if (b.samples == 0) continue;
        if (!r) r = {b.low, b.high};
        r->first = std::min(r->first, b.low);
        r->second = std::max(r->second, b.high);
    }
    return r;
}

// ---- integer series ----

void step_bucket::add(const step_change& c) {
    if (count < exact) changes[count] = c;
    if (count == 0) t_first = c.t;
    t_last = c.t;
    last = c.value;
    keep_lower(low, c.value);
    keep_higher(high, c.value);
    ++count;
}

void step_bucket::merge(const step_bucket& later) {
    if (later.count == 0) return;
    if (count == 0) {
        *this = later;
        return;
    }
    // Free slots are filled from the later bucket: 3 changes and 2 more fill the fourth slot, and
    // count becomes 5, which makes the bucket dense.
    for (uint32_t i = 0; i < later.count && count + i < exact; ++i)
        changes[count + i] = later.changes[i];
    count += later.count;
    t_last = later.t_last;
    last = later.last;
    keep_lower(low, later.low);
    keep_higher(high, later.high);
}

void step_track::add(int64_t time, std::optional<int32_t> value) {
    // Asked before place, which starts the axis. The first value becomes the initial one and is
    // not a change: 0, 0, 3, 3 stores one change, to 3.
    if (!axis_.started()) initial_ = current_ = value;
    const std::size_t index = axis_.place(*this, time);
    keep_lower(low_, value);
    keep_higher(high_, value);
    if (value == current_) return;
    current_ = value;
    bucket_at(buckets_, index).add({time, value});
}

void step_track::merge_pairs() {
    merge_pairs_of(buckets_);
}

std::optional<std::pair<int32_t, int32_t>> step_track::range() const {
    if (!low_ || !high_) return std::nullopt;
    return std::pair{*low_, *high_};
}

// ---- markers ----

void marker_bucket::add(int64_t t, const std::string& label, const std::string& short_text,
                        bool finding) {
    if (count == 0) {
        t_first = t;
        short_label = short_text;
    }
    ++count;
    if (finding) {
        // A finding is never hidden behind ordinary markers: the findings' labels go first.
        const std::size_t at = std::min<std::size_t>(findings, labels.size());
        labels.insert(labels.begin() + static_cast<std::ptrdiff_t>(at), label);
        if (findings == 0) short_label = short_text;
        ++findings;
    } else if (labels.size() < kept_labels) {
        labels.push_back(label);
    }
    // Inserting a finding into a full list makes one label too many; the last is dropped.
    if (labels.size() > kept_labels) labels.resize(kept_labels);
}

void marker_bucket::merge(const marker_bucket& later) {
    if (later.count == 0) return;
    if (count == 0) {
        *this = later;
        return;
    }
    std::vector<std::string> ordered;
    // Findings first, from both; then the rest, in time order.
    const auto take = [&](const marker_bucket& from, bool findings_only) {
        const std::size_t first =
            findings_only ? 0 : std::min<std::size_t>(from.findings, from.labels.size());
        const std::size_t end = findings_only
                                    ? std::min<std::size_t>(from.findings, from.labels.size())
                                    : from.labels.size();
        for (std::size_t i = first; i < end && ordered.size() < kept_labels; ++i)
            ordered.push_back(from.labels[i]);
    };
    take(*this, true);
    take(later, true);
    take(*this, false);
    take(later, false);
    if (findings == 0 && later.findings > 0) short_label = later.short_label;
    count += later.count;
    findings += later.findings;
    labels = std::move(ordered);
}

void marker_track::add(int64_t time, const std::string& label, const std::string& short_label,
                       bool finding) {
    const std::size_t index = axis_.place(*this, time);
    bucket_at(buckets_, index).add(time, label, short_label, finding);
    ++count_;
}

void marker_track::merge_pairs() {
    merge_pairs_of(buckets_);
}

} // namespace simhost
