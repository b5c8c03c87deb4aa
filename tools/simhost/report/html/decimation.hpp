// A drive's series cut down to what a page of charts can show, in memory that does not grow with
// the drive: the time axis is cut into at most `bucket_capacity` buckets, which double in width
// (each pair merged into one) whenever the drive runs past the last. What a bucket keeps is what
// a column of pixels must show, so that no step and no spike of a single frame is lost: a real
// series' lowest and highest value (and its first and last), an integer series' every change
// while a bucket has few, and its lowest and highest when it has more; markers merged.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

inline constexpr std::size_t bucket_capacity = 1024;

// Where the buckets of a track begin and how wide they are; shared by the three kinds of track.
class time_buckets {
public:
    // The bucket a time falls in, coarsening first (through `merge_pairs`) until it fits. Times
    // are clamped to never go back: a time set backwards is drawn at the latest time so far.
    template <class Track> std::size_t place(Track& track, int64_t& time) {
        if (!started_) {
            started_ = true;
            origin_ = time;
        }
        time = std::max(time, latest_);
        latest_ = time;
        auto index = static_cast<std::size_t>((time - origin_) / width_);
        while (index >= bucket_capacity) {
            track.merge_pairs();
            width_ *= 2;
            index = static_cast<std::size_t>((time - origin_) / width_);
        }
        return index;
    }

    bool started() const noexcept { return started_; }
    int64_t origin() const noexcept { return origin_; }
    int64_t width() const noexcept { return width_; }
    int64_t latest() const noexcept { return latest_; }

private:
    bool started_ = false;
    int64_t origin_ = 0;
    int64_t width_ = 1;
    int64_t latest_ = INT64_MIN;
};

// A real series: per bucket the first, lowest, highest and last value, each with its time.
// Values that are not finite are counted, not drawn.
struct real_bucket {
    uint32_t samples = 0; // finite values
    uint32_t not_finite = 0;
    int64_t t_first = 0, t_low = 0, t_high = 0, t_last = 0;
    double first = 0, low = 0, high = 0, last = 0;

    void add(int64_t t, double v);
    void merge(const real_bucket& later);
};

class real_track {
public:
    void add(int64_t time, double value);
    const std::vector<real_bucket>& buckets() const noexcept { return buckets_; }
    const time_buckets& axis() const noexcept { return axis_; }
    uint64_t not_finite() const noexcept { return not_finite_; }
    // The lowest and highest finite value kept; none before the first.
    std::optional<std::pair<double, double>> range() const;

    void merge_pairs();

private:
    time_buckets axis_;
    std::vector<real_bucket> buckets_;
    uint64_t not_finite_ = 0;
};

// An integer series that may have no value (a handle the module has not been told): its
// changes. A bucket keeps up to `exact` of them as they were; past that it is dense, and keeps
// the lowest and highest value it held, the times of its first and last change, and the value
// it ends with.
struct step_change {
    int64_t t = 0;
    std::optional<int32_t> value;
};

struct step_bucket {
    static constexpr std::size_t exact = 4;
    uint32_t count = 0; // changes in the bucket
    std::array<step_change, exact> changes{};
    // Dense buckets: what the bucket held, and where it ends.
    int64_t t_first = 0, t_last = 0;
    std::optional<int32_t> low, high, last;
    bool dense() const noexcept { return count > exact; }

    void add(const step_change& c);
    void merge(const step_bucket& later);
};

class step_track {
public:
    // The series' value at this time; only a change is kept.
    void add(int64_t time, std::optional<int32_t> value);
    const std::vector<step_bucket>& buckets() const noexcept { return buckets_; }
    const time_buckets& axis() const noexcept { return axis_; }
    // The value at the first time given, and the lowest and highest value it ever held.
    std::optional<int32_t> initial() const noexcept { return initial_; }
    std::optional<std::pair<int32_t, int32_t>> range() const;
    bool started() const noexcept { return axis_.started(); }

    void merge_pairs();

private:
    time_buckets axis_;
    std::vector<step_bucket> buckets_;
    std::optional<int32_t> initial_;
    std::optional<int32_t> current_;
    std::optional<int32_t> low_, high_;
};

// Markers of one kind (keys, beacons, expectations, ...): per bucket how many, how many of them
// are findings (a failed expectation, a fault), and the words of the first few, findings first.
struct marker_bucket {
    static constexpr std::size_t kept_labels = 3;
    uint32_t count = 0;
    uint32_t findings = 0;
    int64_t t_first = 0;
    std::vector<std::string> labels; // at most kept_labels
    std::string short_label;         // the first marker's label for the chart ("99:1")

    void add(int64_t t, const std::string& label, const std::string& short_text, bool finding);
    void merge(const marker_bucket& later);
};

class marker_track {
public:
    void add(int64_t time, const std::string& label, const std::string& short_label = {},
             bool finding = false);
    const std::vector<marker_bucket>& buckets() const noexcept { return buckets_; }
    const time_buckets& axis() const noexcept { return axis_; }
    uint64_t count() const noexcept { return count_; }

    void merge_pairs();

private:
    time_buckets axis_;
    std::vector<marker_bucket> buckets_;
    uint64_t count_ = 0;
};

} // namespace simhost
