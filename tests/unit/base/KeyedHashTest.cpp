/*
 * Pins the keyed hash to a known value and then checks the values that Next gives. The first test
 * fixes the secret so that the result can be compared, the second lets each object choose its own.
 */
#include "base/KeyedHash.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

namespace velto {
namespace {

KeyedHash::Secret CountingSecret() {
    KeyedHash::Secret secret{};
    std::iota(secret.begin(), secret.end(), std::uint8_t{0});
    return secret;
}

// The published test vector of SipHash-2-4: key 00 01 .. 0f, message 00 01 .. 0e, value a129ca6149be45e5 (its bytes
// in little-endian order).
TEST(KeyedHash, IsSipHashUnderItsSecret) {
    const KeyedHash hash(CountingSecret());
    std::array<std::uint8_t, 15> message{};
    std::iota(message.begin(), message.end(), std::uint8_t{0});
    EXPECT_EQ(hash.Of(message), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(hash.Of(message), 0xa129ca6149be45e5ULL) << "a second value comes from the same key";
}

TEST(KeyedHash, TheStreamNeverRepeatsAndTwoDrawnSecretsGiveTwoStreams) {
    KeyedHash one;
    KeyedHash other;
    std::set<std::uint64_t> seen;
    // Both streams go into one set, so 1000 rounds make 2000 inserts, and a value repeated within
    // a stream or shared between the two fails.
    for (int i = 0; i < 1000; ++i) {
        const auto mine = one.Next();
        const auto theirs = other.Next();
        ASSERT_TRUE(mine && theirs);
        EXPECT_TRUE(seen.insert(*mine).second);
        EXPECT_TRUE(seen.insert(*theirs).second);
    }
}

}  // namespace
}  // namespace velto
