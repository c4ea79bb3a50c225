// Tests of the low-nibble-first hex text and of the account key.
#include "common/Hex.h"

#include "common/AccountKey.h"
#include "common/Md5.h"

#include <gtest/gtest.h>
#include <vector>

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HexLowFirst, LowNibbleDigitComesFirst) {
    EXPECT_EQ(hexEncodeLowFirst(Bytes{0xF1}), "1F");
    EXPECT_EQ(hexEncodeLowFirst(Bytes{0x4A, 0x00, 0xFF, 0x1F}), "A400FFF1");
    EXPECT_EQ(hexEncodeLowFirst(Bytes{}), "");
    EXPECT_EQ(hexDecodeLowFirst("1F"), Bytes{0xF1});
    EXPECT_EQ(hexDecodeLowFirst("A400FFF1"), (Bytes{0x4A, 0x00, 0xFF, 0x1F}));
}

TEST(HexLowFirst, EveryByteRoundTrips) {
    Bytes all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<uint8_t>(b));
    }
    const std::string text = hexEncodeLowFirst(all);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(hexDecodeLowFirst(text), all);
}

struct NonDigitCase {
    const char* text;
    uint8_t expected;
};

class HexNonDigits : public ::testing::TestWithParam<NonDigitCase> {};

// A non-decimal character counts as (c - 'A' + 10) within its own nibble.
TEST_P(HexNonDigits, DecodeLikeUpperCaseDigits) {
    EXPECT_EQ(hexDecodeLowFirst(GetParam().text), Bytes{GetParam().expected});
}

// Lower case lands on the same nibble as upper case; 'G' is 16, i.e. 0, and never spills into the
// other nibble; 'Z' is 35, i.e. 3; ' ' is -23, i.e. 9.
INSTANTIATE_TEST_SUITE_P(Table, HexNonDigits,
                         ::testing::Values(NonDigitCase{"fa", 0xAF}, NonDigitCase{"G1", 0x10},
                                           NonDigitCase{"1G", 0x01}, NonDigitCase{"Z0", 0x03},
                                           NonDigitCase{" 0", 0x09}));

TEST(HexLowFirst, OddTrailingDigitIsIgnored) {
    EXPECT_EQ(hexDecodeLowFirst("1F3"), Bytes{0xF1});
    EXPECT_EQ(hexDecodeLowFirst("7"), Bytes{});
}

TEST(HexLower, HighNibbleFirstLowerCase) {
    EXPECT_EQ(hexEncodeLower(Bytes{0xF1, 0x0A}), "f10a");
}

TEST(AccountKey, NameAloneWithoutPassword) {
    EXPECT_EQ(accountKey("test", ""), "test");
}

TEST(AccountKey, NameUnderscoreAndSaltedDigest) {
    // The digest of the password followed by the 12-character salt (md5sum of "123r4ek9tz2wq7m").
    EXPECT_EQ(accountKey("test1", "123"), "test1_" + md5Hex("123r4ek9tz2wq7m"));
    EXPECT_EQ(accountKey("test1", "123"), "test1_914eb546fc55786f1078b33a7158017f");
    EXPECT_EQ(accountKey("a_b", "x"), "a_b_" + md5Hex("xr4ek9tz2wq7m"));
}

TEST(AccountKey, SaltedDigestOfAddress) {
    EXPECT_EQ(saltedMd5Hex("10.0.0.1"), md5Hex("10.0.0.1r4ek9tz2wq7m"));
}

} // namespace
} // namespace zv
