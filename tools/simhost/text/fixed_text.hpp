// Text made in a buffer of its own, for code that may not allocate: a recorder's frame path, a
// signal handler. Numbers are written as numbers.hpp writes them; what does not fit is cut off.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace simhost {

// Copies `size` bytes that do not overlap: a short text (a line's word, a number) in two stores
// of a fixed size, which the compiler makes a few instructions, rather than a call of memcpy.
inline void copy_text(char* to, const char* from, std::size_t size) noexcept {
    if (size >= 8 && size <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size < 4) {
        for (std::size_t i = 0; i < size; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, from, size);
    }
}

template <std::size_t Capacity> class fixed_text {
public:
    fixed_text& add(std::string_view text) noexcept {
        const std::size_t n = text.size() < room() ? text.size() : room();
        copy_text(data_.data() + size_, text.data(), n);
        size_ += n;
        return *this;
    }

    fixed_text& add(char c) noexcept {
        if (room() > 0) data_[size_++] = c;
        return *this;
    }

    // 5001 as "5001"; -7 as "-7".
    fixed_text& add_int(int64_t value) noexcept { return convert(value); }

    // 5001 as "5,001", as with_commas writes it.
    fixed_text& add_count(uint64_t value) noexcept {
        std::array<char, 24> digits{};
        const auto [end, error] =
            std::to_chars(digits.data(), digits.data() + digits.size(), value);
        const auto n = static_cast<std::size_t>(end - digits.data());
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && (n - i) % 3 == 0) add(',');
            add(digits[i]);
        }
        return *this;
    }

    // The shortest text that reads back as the same value, as exact_text writes it.
    fixed_text& add_real(float value) noexcept { return convert(value, "nan"); }
    fixed_text& add_real(double value) noexcept { return convert(value, "nan"); }

    // 0x00020000.
    fixed_text& add_hex32(uint32_t value) noexcept {
        add("0x");
        for (int shift = 28; shift >= 0; shift -= 4)
            add("0123456789ABCDEF"[(value >> shift) & 15u]);
        return *this;
    }

    // The whole number the text ends with, one more: "frame 20 0 9" becomes "frame 20 0 10". A
    // text that ends with no digit, or with no room for one more, is left alone.
    fixed_text& count_up() noexcept {
        std::size_t at = size_;
        while (at > 0 && data_[at - 1] == '9')
            --at;
        if (at > 0 && data_[at - 1] >= '0' && data_[at - 1] < '9') {
            ++data_[at - 1];
        } else if (at < size_ && room() > 0) {
            // All nines: a 1 before them, which become zeros, and one zero more.
            data_[at] = '1';
            data_[size_++] = '0';
            ++at;
        } else {
            return *this;
        }
        for (; at < size_; ++at) {
            if (data_[at] == '9') data_[at] = '0';
        }
        return *this;
    }

    std::string_view view() const noexcept { return {data_.data(), size_}; }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }

private:
    std::size_t room() const noexcept { return Capacity - size_; }

    template <class T> fixed_text& convert(T value, std::string_view failed = {}) noexcept {
        std::array<char, 64> text{};
        const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc()) return add(failed);
        return add(std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
    }

    // Only the first size_ characters are ever read: no need to fill the rest.
    std::array<char, Capacity> data_; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::size_t size_ = 0;
};

} // namespace simhost
