/*
 * Keeps lines in a byte ring addressed by two counters that only grow between clears: put() copies
 * a line in and then advances written_, and drain() advances taken_ once the bytes are handed on.
 * Their difference is the space in use, and a counter modulo the capacity is a place in the ring.
 */
#include "tools/simhost/recorder/line_ring.hpp"

#include <cstring>

namespace simhost {

line_ring::line_ring(std::size_t capacity, std::size_t reserve, full_handler when_full,
                     void* context)
    : bytes_(new char[capacity]), capacity_(capacity), reserve_(reserve < capacity ? reserve : 0),
      when_full_(when_full), context_(context) {}

void line_ring::line(std::string_view text) noexcept {
    if (lost_.load(std::memory_order_relaxed)) return;
    if (!put(text, reserve_)) lost_.store(true, std::memory_order_relaxed);
}

void line_ring::last_line(std::string_view text) noexcept {
    put(text, 0);
}

bool line_ring::fits(std::size_t size, std::size_t keep) const noexcept {
    const uint64_t used =
        written_.load(std::memory_order_relaxed) - taken_.load(std::memory_order_acquire);
    return used + size + keep <= capacity_;
}

bool line_ring::put(std::string_view text, std::size_t keep) noexcept {
    if (!fits(text.size() + 1, keep)) {
        if (when_full_ != nullptr) when_full_(context_);
        if (!fits(text.size() + 1, keep)) return false;
    }
    const uint64_t at = written_.load(std::memory_order_relaxed);
    const auto from = static_cast<std::size_t>(at % capacity_);
    // A line that reaches the ring's end goes on at its start: with a capacity of 10 and `at` 8, 5
    // bytes split into 2 and 3, and the newline lands at 13 % 10 = 3.
    const std::size_t first = text.size() < capacity_ - from ? text.size() : capacity_ - from;
    if (!text.empty()) {
        std::memcpy(bytes_.get() + from, text.data(), first);
        std::memcpy(bytes_.get(), text.data() + first, text.size() - first);
    }
    bytes_[static_cast<std::size_t>((at + text.size()) % capacity_)] = '\n';
    // Stored last, with release: a drain that acquires the new count sees the whole line.
    written_.store(at + text.size() + 1, std::memory_order_release);
    return true;
}

void line_ring::clear() noexcept {
    written_.store(0, std::memory_order_relaxed);
    taken_.store(0, std::memory_order_relaxed);
    lost_.store(false, std::memory_order_relaxed);
}

} // namespace simhost
