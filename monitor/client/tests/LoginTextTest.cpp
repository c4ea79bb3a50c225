// Login text and mode of the monitor.
#include "monitor/client/LoginText.h"

#include "common/Md5.h"
#include "protocol/Packet.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// The salt the tests use to compute the expected digests independently of the login builder.
constexpr std::string_view kSalt = "r4ek9tz2wq7m";

std::string md5Of(std::string_view a, std::string_view b) {
    // Hex MD5 of the value followed by the salt.
    return md5Hex(std::string(a) + std::string(b));
}

TEST(LoginTextTest, WithPasswordCarriesBothDigests) {
    const std::string text = buildLoginText("alice", "secret", "10.0.0.1");
    EXPECT_EQ(text, "alice_" + md5Of("secret", kSalt) + "\t" + md5Of("10.0.0.1", kSalt));
    // 5 + 1 + 32 + 1 + 32 = 71: nickname, underscore, hex digest, tab, hex digest.
    EXPECT_EQ(text.size(), 5 + 1 + 32 + 1 + 32);
}

TEST(LoginTextTest, EmptyPasswordLeavesOutTheUnderscoreAndFirstDigest) {
    EXPECT_EQ(buildLoginText("nick", "", "10.0.0.1"), "nick\t" + md5Of("10.0.0.1", kSalt));
}

TEST(LoginTextTest, PasswordIsHashedInTheSharersCodePage) {
    // "密码" in GBK is C3 DC C2 EB.
    EXPECT_EQ(buildLoginText("a", "密码", "h"),
              "a_" + md5Of("\xC3\xDC\xC2\xEB", kSalt) + "\t" + md5Of("h", kSalt));
}

TEST(LoginTextTest, PacketBytesForBothModes) {
    const std::string text = buildLoginText("nick", "", "1.2.3.4");
    for (const bool record : {false, true}) {
        // Both modes give the same layout; only the low byte of the mode differs, FE when
        // recording and FD otherwise.
        const PacketBytes packet = buildLogin(loginModeFor(record), text);
        ASSERT_EQ(packet.size(), 4u + 4u + text.size() + 1u);
        EXPECT_EQ(packet[0], 28);
        EXPECT_EQ(packet[1], 'c');
        // Little-endian 16-bit length of everything after the first four bytes.
        EXPECT_EQ(packet[2] | packet[3] << 8, static_cast<int>(packet.size() - 4));
        EXPECT_EQ(packet[4], record ? 0xFE : 0xFD);
        EXPECT_EQ(packet[5], 0xFF);
        EXPECT_EQ(packet[6], 0xFF);
        EXPECT_EQ(packet[7], 0xFF);
        EXPECT_EQ(std::string(packet.begin() + 8, packet.end() - 1), text);
        EXPECT_EQ(packet.back(), 0);
    }
}

} // namespace
} // namespace zv
