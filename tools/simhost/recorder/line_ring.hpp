// The recording between the calls that make it and the file: a bounded ring of whole lines, put
// in by whoever holds the recording and taken out by whoever writes the file, each on a thread of
// its own, without a lock between the two and without allocating.
#pragma once

#include "tools/simhost/scenario/writer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace simhost {

class line_ring final : public line_sink {
public:
    // Called by the side that puts lines in when one does not fit: it drains the ring, and the
    // line goes in after it.
    using full_handler = void (*)(void* context) noexcept;

    // A ring of `capacity` bytes, of which the last `reserve` are kept for the notes that end a
    // recording (a fault, lost lines).
    line_ring(std::size_t capacity, std::size_t reserve, full_handler when_full = nullptr,
              void* context = nullptr);

    // A line and its newline; once a line did not fit even after the full handler, no more are
    // taken, so that what is written stays a recording that replays, only shorter.
    void line(std::string_view text) noexcept override;

    // A line that ends the recording: it may use the reserve.
    void last_line(std::string_view text) noexcept;

    // Whether a line did not fit since the ring was emptied by clear().
    bool lost() const noexcept { return lost_.load(std::memory_order_relaxed); }

    // Hands the bytes put in and not yet taken to `write(const char*, std::size_t)`, in order, in
    // one or two pieces; they count as taken when it returns true.
    template <class Write> bool drain(Write&& write) noexcept {
        const uint64_t end = written_.load(std::memory_order_acquire);
        const uint64_t begin = taken_.load(std::memory_order_relaxed);
        if (end == begin) return true;
        const auto from = static_cast<std::size_t>(begin % capacity_);
        const auto size = static_cast<std::size_t>(end - begin);
        const std::size_t first = size < capacity_ - from ? size : capacity_ - from;
        bool ok = write(bytes_.get() + from, first);
        if (ok && first < size) ok = write(bytes_.get(), size - first);
        if (ok) taken_.store(end, std::memory_order_release);
        return ok;
    }

    // Empty, for a new recording. Only while neither side is in use.
    void clear() noexcept;

private:
    bool put(std::string_view text, std::size_t keep) noexcept;

    bool fits(std::size_t size, std::size_t keep) const noexcept;

    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t reserve_;
    full_handler when_full_;
    void* context_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> taken_{0};
    std::atomic<bool> lost_{false};
};

} // namespace simhost
