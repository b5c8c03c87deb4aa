#include "tools/simhost/recorder/line_ring.hpp"

#include <cstring>

namespace simhost {

line_ring::line_ring(std::size_t capacity, std::size_t reserve)
    : bytes_(new char[capacity]), capacity_(capacity), reserve_(reserve < capacity ? reserve : 0) {}

void line_ring::line(std::string_view text) noexcept {
    if (lost_.load(std::memory_order_relaxed)) return;
    if (!put(text, reserve_)) lost_.store(true, std::memory_order_relaxed);
}

void line_ring::last_line(std::string_view text) noexcept {
    put(text, 0);
}

bool line_ring::put(std::string_view text, std::size_t keep) noexcept {
    const uint64_t at = written_.load(std::memory_order_relaxed);
    const uint64_t used = at - taken_.load(std::memory_order_acquire);
    if (used + text.size() + 1 + keep > capacity_) return false;
    const auto from = static_cast<std::size_t>(at % capacity_);
    const std::size_t first = text.size() < capacity_ - from ? text.size() : capacity_ - from;
    if (!text.empty()) {
        std::memcpy(bytes_.get() + from, text.data(), first);
        std::memcpy(bytes_.get(), text.data() + first, text.size() - first);
    }
    bytes_[static_cast<std::size_t>((at + text.size()) % capacity_)] = '\n';
    written_.store(at + text.size() + 1, std::memory_order_release);
    return true;
}

void line_ring::clear() noexcept {
    written_.store(0, std::memory_order_relaxed);
    taken_.store(0, std::memory_order_relaxed);
    lost_.store(false, std::memory_order_relaxed);
}

} // namespace simhost
