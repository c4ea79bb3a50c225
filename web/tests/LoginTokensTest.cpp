// Login tokens: encoding, the five-hour and address checks, and the store's bounds.
#include "web/LoginTokens.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(LoginToken, HexLowNibbleFirstAndReadableFields) {
    const std::string token = encodeLoginToken("00ff", 1234, "10.0.0.5", "J");
    // "00ff.1234:10.0.0.5/J": '0' is 0x30 -> "03", 'J' is 0x4A -> "A4".
    EXPECT_TRUE(token.starts_with("0303"));
    EXPECT_TRUE(token.ends_with("A4"));
    const auto fields = decodeLoginToken(token);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->tick, 1234u);
    EXPECT_EQ(fields->peerAddress, "10.0.0.5");
    EXPECT_EQ(fields->userName, "J");
}

TEST(LoginToken, NameWithSlashAndIpv6Peer) {
    const auto fields = decodeLoginToken(encodeLoginToken("ab", 7, "::1", "a/b:c"));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->peerAddress, "::1");
    EXPECT_EQ(fields->userName, "a/b:c");
}

TEST(LoginToken, GarbageDoesNotDecode) {
    EXPECT_FALSE(decodeLoginToken(""));
    EXPECT_FALSE(decodeLoginToken("ABC"));
    EXPECT_FALSE(decodeLoginToken(encodeLoginToken("", 1, "x", "y").substr(2)));
}

TEST(LoginTokenStore, TokensAreUnguessable) {
    LoginTokenStore store;
    const auto a = store.issue(100, "10.0.0.5", "alice");
    const auto b = store.issue(100, "10.0.0.5", "alice");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Someone who knows tick, address and name but not the random part gets nowhere.
    EXPECT_FALSE(store.check(encodeLoginToken("", 100, "10.0.0.5", "alice"), 100, "10.0.0.5"));
    EXPECT_EQ(store.check(*a, 100, "10.0.0.5"), "alice");
}

TEST(LoginTokenStore, FiveHoursAndAddress) {
    LoginTokenStore store;
    const uint32_t issued = 0xFFFF0000u; // the tick counter wraps during the five hours
    const auto token = store.issue(issued, "10.0.0.5", "alice");
    ASSERT_TRUE(token);
    EXPECT_FALSE(store.check(*token, issued + 10, "10.0.0.6"));
    EXPECT_EQ(store.check(*token, issued + kLoginTokenLifetimeMs, "10.0.0.5"), "alice");
    EXPECT_FALSE(store.check(*token, issued + kLoginTokenLifetimeMs + 1, "10.0.0.5"));
    // Expired tokens are forgotten.
    EXPECT_EQ(store.size(), 0u);
}

TEST(LoginTokenStore, RevokeAndBound) {
    LoginTokenStore store;
    const auto token = store.issue(1, "p", "u");
    store.revoke(*token);
    EXPECT_FALSE(store.check(*token, 1, "p"));
    for (size_t i = 0; i < kMaxLoginTokens + 10; ++i) {
        ASSERT_TRUE(store.issue(static_cast<uint32_t>(i), "p", "u"));
    }
    EXPECT_EQ(store.size(), kMaxLoginTokens);
}

} // namespace
} // namespace zv
