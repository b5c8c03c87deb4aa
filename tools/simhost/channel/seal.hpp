// What makes the channel's records evidence: a keyed hash that proves who wrote the verdict, and
// a plain hash that shows a result record was damaged.
//
// The key of the verdict's proof is the parent's, made for the run, and the child is sent it only
// once the module has been unloaded and nothing of it can run: a module, which can write anything
// in the channel, cannot make a proof the parent accepts (SipHash-2-4, a keyed hash made for
// short messages; 40 lines, where a library for it is not there for every target we build).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace simhost::channel {

using seal_key = std::array<uint8_t, 16>;

namespace detail {

constexpr uint64_t rotate(uint64_t x, int b) noexcept {
    return (x << b) | (x >> (64 - b));
}

inline uint64_t load64(const uint8_t* p) noexcept {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

struct sip_state {
    uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    }

    void take(uint64_t m) noexcept {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

} // namespace detail

// SipHash-2-4 of `size` bytes with `key`.
inline uint64_t keyed_hash(const seal_key& key, const void* data, std::size_t size) noexcept {
    const uint64_t k0 = detail::load64(key.data());
    const uint64_t k1 = detail::load64(key.data() + 8);
    detail::sip_state s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
                        k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
    const auto* p = static_cast<const uint8_t*>(data);
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        s.take(detail::load64(p + i));
    uint8_t last[8] = {};
    std::memcpy(last, p + whole, size - whole);
    last[7] = static_cast<uint8_t>(size);
    s.take(detail::load64(last));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// A running hash of bytes (64-bit FNV-1a over 32-bit words): the check of one result record, and
// the digest of all the records of a run, which the child seals with its verdict so that the
// parent can tell that what it read is what the child wrote. Fast, and no proof against a module
// that searches for a collision on purpose: the seal is the proof.
class running_hash {
public:
    void add(const void* data, std::size_t size) noexcept {
        const auto* p = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            uint32_t word = 0;
            std::memcpy(&word, p + i, 4);
            value_ = (value_ ^ word) * 0x100000001b3ull;
        }
        for (std::size_t i = size - size % 4; i < size; ++i)
            value_ = (value_ ^ p[i]) * 0x100000001b3ull;
    }
    uint64_t value() const noexcept { return value_; }

private:
    uint64_t value_ = 0xcbf29ce484222325ull;
};

} // namespace simhost::channel
