// The keyed hash that proves a verdict is simhost's, and the check of a result record.
#include "tools/simhost/channel/channel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace {

using simhost::channel::keyed_hash;
using simhost::channel::seal_key;

seal_key counting_key() {
    seal_key key{};
    std::iota(key.begin(), key.end(), uint8_t{0});
    return key;
}

// The reference outputs of SipHash-2-4 for the key 00..0f and the messages 00, 00 01, ...: the
// first, the last word-sized and the one that fills the last block but a byte.
TEST(KeyedHash, GivesTheReferenceValues) {
    uint8_t message[64];
    std::iota(std::begin(message), std::end(message), uint8_t{0});
    const seal_key key = counting_key();
    EXPECT_EQ(keyed_hash(key, message, 0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(keyed_hash(key, message, 1), 0x74f839c593dc67fdull);
    EXPECT_EQ(keyed_hash(key, message, 8), 0x93f5f5799a932462ull);
    EXPECT_EQ(keyed_hash(key, message, 15), 0xa129ca6149be45e5ull);
    EXPECT_EQ(keyed_hash(key, message, 63), 0x958a324ceb064572ull);
}

TEST(KeyedHash, AnotherKeyOrAnotherByteGivesAnotherProof) {
    simhost::channel::sealed_verdict s{};
    s.outcome = static_cast<uint32_t>(simhost::channel::outcome::fail);
    const auto size = offsetof(simhost::channel::sealed_verdict, proof);
    const seal_key key = counting_key();
    const uint64_t proof = keyed_hash(key, &s, size);
    seal_key other = key;
    other[15] ^= 1;
    EXPECT_NE(keyed_hash(other, &s, size), proof);
    s.outcome = static_cast<uint32_t>(simhost::channel::outcome::pass);
    EXPECT_NE(keyed_hash(key, &s, size), proof);
}

// Every field of a record and every change is covered by its check.
TEST(ResultCheck, CoversTheHeaderAndEveryChange) {
    simhost::channel::result_header h{};
    h.sequence = 3;
    h.call = 7;
    h.entry = 5;
    h.has_value = 1;
    h.changes = 2;
    h.handles = {1, 2, 3, 4};
    simhost::channel::element_change changes[2] = {{1, 22, 1}, {2, 3, 9}};
    const uint32_t check = simhost::channel::result_check(h, changes);
    // The check's own field does not count.
    h.check = 12345;
    EXPECT_EQ(simhost::channel::result_check(h, changes), check);
    const auto changed = [&](auto mutate) {
        simhost::channel::result_header copy = h;
        simhost::channel::element_change c[2] = {changes[0], changes[1]};
        mutate(copy, c);
        return simhost::channel::result_check(copy, c) != check;
    };
    EXPECT_TRUE(changed([](auto& x, auto*) { x.sequence = 4; }));
    EXPECT_TRUE(changed([](auto& x, auto*) { x.call = 8; }));
    EXPECT_TRUE(changed([](auto& x, auto*) { x.handles.reverser = 0; }));
    EXPECT_TRUE(changed([](auto&, auto* c) { c[1].value = 8; }));
    EXPECT_TRUE(changed([](auto&, auto* c) { c[0].index = 21; }));
}

} // namespace
