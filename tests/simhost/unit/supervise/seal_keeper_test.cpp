// The key of a run's seal goes once, and only to a child nothing of the module's can run in; a
// verdict counts only when it was sealed with it.
#include "tools/simhost/supervise/seal_keeper.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using simhost::seal_keeper;
using simhost::os::child_look;
using kind = simhost::fault_description::kind;

child_look fit() {
    child_look look;
    look.seen = true;
    look.threads = 1;
    look.signals_blocked = true;
    return look;
}

simhost::channel::seal_key test_key() {
    simhost::channel::seal_key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0xA0 + i);
    return key;
}

TEST(SealKeeper, SendsTheKeyOnlyToAChildNothingOfTheModuleCanRunIn) {
    struct Case {
        const char* name;
        child_look look;
        bool sent;
        kind refusal;
        const char* says;
    };
    child_look unseen = fit();
    unseen.seen = false;
    child_look mapped = fit();
    mapped.foreign_file = "/m/module.so";
    child_look signals = fit();
    signals.signals_blocked = false;
    child_look threads = fit();
    threads.threads = 3;
    const Case cases[] = {
        {"fit", fit(), true, kind::forged, ""},
        {"not seen", unseen, false, kind::forged, "could not look at the child"},
        {"the module still mapped", mapped, false, kind::forged, "still mapped /m/module.so"},
        {"signals open", signals, false, kind::forged, "signals were not blocked"},
        {"threads left", threads, false, kind::lingered, "left 2 threads running"},
    };
    for (const Case& c : cases) {
        seal_keeper keeper(test_key());
        const std::vector<uint8_t> answer = keeper.answer(c.look);
        EXPECT_EQ(!answer.empty(), c.sent) << c.name;
        EXPECT_EQ(keeper.refused(), !c.sent) << c.name;
        // Only a child that looked as a dying one does may be judged by its end instead.
        EXPECT_EQ(keeper.refused_dying(), !c.look.seen || !c.look.signals_blocked) << c.name;
        if (c.sent) {
            const auto key = test_key();
            EXPECT_EQ(answer, std::vector<uint8_t>(key.begin(), key.end())) << c.name;
            continue;
        }
        EXPECT_EQ(keeper.refusal_kind(), c.refusal) << c.name;
        EXPECT_NE(keeper.refusal().find(c.says), std::string::npos) << keeper.refusal();
    }
}

// The module asked first, or asks again once the child has the key: a forgery either way, and
// the key never goes a second time.
TEST(SealKeeper, ASecondRequestIsAForgery) {
    seal_keeper keeper(test_key());
    EXPECT_FALSE(keeper.answer(fit()).empty());
    EXPECT_TRUE(keeper.answer(fit()).empty());
    EXPECT_TRUE(keeper.refused());
    EXPECT_EQ(keeper.refusal_kind(), kind::forged);
    EXPECT_NE(keeper.refusal().find("asked twice"), std::string::npos);
}

void seal(simhost::channel::sealed_verdict& s, const simhost::channel::seal_key& key) {
    s.proof =
        simhost::channel::keyed_hash(key, &s, offsetof(simhost::channel::sealed_verdict, proof));
    s.sealed.store(1);
}

TEST(SealKeeper, ProvesOnlyAVerdictSealedWithTheKeyItSent) {
    auto s = std::make_unique<simhost::channel::sealed_verdict>();
    s->outcome = static_cast<uint32_t>(simhost::channel::outcome::fail);
    std::strcpy(s->reason, "GetPluginVersion returned 0x00010000");
    seal(*s, test_key());

    seal_keeper never_sent(test_key());
    EXPECT_FALSE(never_sent.proves(*s)) << "the key was never sent";

    seal_keeper keeper(test_key());
    ASSERT_FALSE(keeper.answer(fit()).empty());
    EXPECT_TRUE(keeper.proves(*s));
    // The module turns the outcome into a pass after the child has sealed it.
    s->outcome = static_cast<uint32_t>(simhost::channel::outcome::pass);
    EXPECT_FALSE(keeper.proves(*s));
    s->outcome = static_cast<uint32_t>(simhost::channel::outcome::fail);
    s->reason[40] = 'x';
    EXPECT_FALSE(keeper.proves(*s)) << "a byte past the reason's end";
    s->reason[40] = '\0';
    s->sealed.store(0);
    EXPECT_FALSE(keeper.proves(*s)) << "not marked sealed";
    s->sealed.store(1);
    simhost::channel::seal_key other = test_key();
    other[0] ^= 0x80;
    seal(*s, other);
    EXPECT_FALSE(keeper.proves(*s)) << "sealed with another key";
}

} // namespace
