// Tests of the stored form of host entries: password cipher, field layout, GBK and damaged values.
#include "monitor/core/HostEntryCodec.h"

#include "common/Hex.h"

#include <cctype>
#include <gtest/gtest.h>

namespace zv {
namespace {

// DES of one all-zero block under the host-password key, low nibble first.
constexpr std::string_view kZeroBlockCipher = "D608D448523DC2BB";

// Builds the outer encoding of a raw text, so damaged values can be made without going through the
// encoder.
std::string lowFirstHex(std::string_view text) {
    return hexEncodeLowFirst({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Inverse of lowFirstHex, used to look inside an encoded value.
std::string decodedText(std::string_view value) {
    const auto bytes = hexDecodeLowFirst(value);
    return {bytes.begin(), bytes.end()};
}

TEST(HostPassword, EmptyPasswordIsOneZeroBlock) {
    EXPECT_EQ(encipherHostPassword(""), kZeroBlockCipher);
    EXPECT_EQ(decipherHostPassword(kZeroBlockCipher), "");
}

// Padding always adds at least one zero byte. Seven characters fit one 8-byte block (16 hex
// digits), while eight need a second block (32).
TEST(HostPassword, EightCharactersArePaddedToTwoBlocks) {
    const std::string cipher = encipherHostPassword("12345678");
    ASSERT_EQ(cipher.size(), 32u);
    // The padding is a whole zero block.
    EXPECT_EQ(cipher.substr(16), kZeroBlockCipher);
    EXPECT_EQ(decipherHostPassword(cipher), "12345678");
    EXPECT_EQ(encipherHostPassword("1234567").size(), 16u);
}

// An underscore inside the password survives the round trip too.
TEST(HostPassword, ChinesePasswordRoundTripsThroughGbk) {
    // Four GBK bytes plus four zero bytes: one block.
    EXPECT_EQ(encipherHostPassword("密码").size(), 16u);
    EXPECT_EQ(decipherHostPassword(encipherHostPassword("密码_x")), "密码_x");
}

// The stored value is nickname, address and account joined by line feeds, followed by the password
// cipher, all hex-encoded once more.
TEST(HostEntry, FieldsAreJoinedWithLineFeedsAndHexEncoded) {
    const HostEntry entry{"a", "10.0.0.1:2013", "nick", ""};
    const std::string value = encodeHostEntry(entry);
    EXPECT_EQ(value, lowFirstHex("a\n10.0.0.1:2013\nnick\n" + std::string(kZeroBlockCipher)));
    EXPECT_EQ(decodeHostEntry(value), entry);
}

TEST(HostEntry, NicknameIsStoredInGbk) {
    const HostEntry entry{"主机:1", "10.0.0.1:2013", "帐号", "pw"};
    const std::string value = encodeHostEntry(entry);
    // Seven bytes cover the two Chinese characters at two GBK bytes each, then ':', '1' and the
    // line feed; UTF-8 would take six bytes for the two characters.
    EXPECT_EQ(decodedText(value).substr(0, 7), "\xD6\xF7\xBB\xFA:1\n");
    EXPECT_EQ(decodeHostEntry(value), entry);
}

// The encoder writes upper-case digits, as the cipher constant shows, yet the decoder must also
// read lower-case ones.
TEST(HostEntry, AcceptsLowerCaseDigits) {
    const HostEntry entry{"n", "h:80", "u", "secret"};
    std::string value = encodeHostEntry(entry);
    for (char& c : value) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(decodeHostEntry(value), entry);
}

struct DamagedCase {
    const char* name;
    std::string decoded; // the text inside the outer hex
};

class DamagedEntry : public testing::TestWithParam<DamagedCase> {};

// A stored value needs exactly three line feeds and a non-empty cipher made of whole 16-digit
// blocks. Each case breaks one rule, so ciphers of 14, 17 or 18 digits all fail.
TEST_P(DamagedEntry, IsRefused) {
    EXPECT_FALSE(decodeHostEntry(lowFirstHex(GetParam().decoded)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    HostEntry, DamagedEntry,
    testing::Values(DamagedCase{"NoLineFeed", "nickname"}, DamagedCase{"TwoLineFeeds", "n\nh:80\nnick"},
                    DamagedCase{"EmptyCipher", "n\nh:80\nnick\n"},
                    DamagedCase{"ShortCipher",
                                "n\nh:80\nnick\n" + std::string(kZeroBlockCipher.substr(0, 14))},
                    DamagedCase{"OddCipher", "n\nh:80\nnick\n" + std::string(kZeroBlockCipher) + "0"},
                    DamagedCase{"PartialBlock", "n\nh:80\nnick\n" + std::string(kZeroBlockCipher) + "00"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv
