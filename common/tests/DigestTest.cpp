// Tests of MD5, SHA-1, Base64 and the WebSocket accept value against the published vectors.
#include "common/Base64.h"
#include "common/Hex.h"
#include "common/Md5.h"
#include "common/Sha1.h"

#include <gtest/gtest.h>
#include <string>

namespace zv {
namespace {

// One input with its expected digest in lowercase hex, shared by the MD5 and SHA-1 tables.
struct DigestCase {
    std::string input;
    std::string expectedHex;
};

class Md5Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5Vectors, MatchesRfc1321) {
    // Checks both md5Hex and the raw digest passed through hexEncodeLower, so md5Hex must also
    // produce lowercase digits.
    EXPECT_EQ(md5Hex(GetParam().input), GetParam().expectedHex);
    EXPECT_EQ(hexEncodeLower(md5(GetParam().input)), GetParam().expectedHex);
}

// RFC 1321, appendix A.5.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, Md5Vectors,
    ::testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"},
                      DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
                      DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                      DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      DigestCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                 "d174ab98d277d9f5a5611c2c9f419d9f"},
                      DigestCase{
                          "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                          "57edf4a22be3c955ac49da2e2107b67a"}));

class Sha1Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha1Vectors, MatchesFips180) {
    // SHA-1 is checked only through its raw digest and hexEncodeLower.
    EXPECT_EQ(hexEncodeLower(sha1(GetParam().input)), GetParam().expectedHex);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha1Vectors,
    ::testing::Values(DigestCase{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                      DigestCase{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                      DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                 "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                      DigestCase{std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}));

// Feeding the data in pieces of every size around the block length gives the one-shot digest.
TEST(DigestIncremental, PiecesGiveTheSameDigest) {
    // 300 bytes span more than four 64-byte blocks, so every piece size below crosses several
    // block boundaries.
    std::string data;
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<char>(i * 7 + 3));
    }
    // 55 and 56 sit where the padding and 8-byte length no longer fit in the current block; 63, 64
    // and 65 straddle a block end; 1 and 3 split almost every boundary; 127 is just under two
    // blocks.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        Md5 md5Hash;
        Sha1 sha1Hash;
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            // substr clamps the last piece to what is left, e.g. piece 64 gives four full pieces
            // and a final 44 bytes.
            const std::string_view part = std::string_view(data).substr(pos, piece);
            md5Hash.update(part);
            sha1Hash.update(part);
        }
        EXPECT_EQ(md5Hash.finish(), md5(data)) << "piece " << piece;
        EXPECT_EQ(sha1Hash.finish(), sha1(data)) << "piece " << piece;
    }
}

// After finish, the object must behave like a new one: "abc" alone must give the value of the
// "abc" row of the MD5 table.
TEST(DigestIncremental, FinishStartsOver) {
    Md5 hash;
    hash.update("something else");
    // The result is thrown away; only the reset it causes matters here.
    hash.finish();
    hash.update("abc");
    EXPECT_EQ(hexEncodeLower(hash.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

struct Base64Case {
    std::string plain;
    std::string encoded;
};

class Base64Vectors : public ::testing::TestWithParam<Base64Case> {};

// Each row is checked both ways: encoding must give the exact text, and decoding it must give the
// bytes back.
TEST_P(Base64Vectors, EncodesAndDecodes) {
    EXPECT_EQ(base64Encode(GetParam().plain), GetParam().encoded);
    const auto decoded = base64Decode(GetParam().encoded);
    ASSERT_TRUE(decoded.has_value());
    // The decoded value is a byte container, so it is turned into a string for comparison.
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), GetParam().plain);
}

// RFC 4648, section 10, plus bytes that use the last two alphabet characters.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                           Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                           Base64Case{"foob", "Zm9vYg=="}, Base64Case{"fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{"\xfb\xff\xbf", "+/+/"}));

class Base64Rejects : public ::testing::TestWithParam<std::string> {};

TEST_P(Base64Rejects, MalformedText) {
    EXPECT_FALSE(base64Decode(GetParam()).has_value());
}

// Each text must give no value: missing padding ("Zg=", "Zg"), too much padding, padding followed
// by more data, a newline or blank, and the '-' and '_' characters.
INSTANTIATE_TEST_SUITE_P(Malformed, Base64Rejects,
                         ::testing::Values("Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm-v",
                                           "Zm_v"));

// The key and accept value are the worked example printed in RFC 6455.
TEST(WebSocketAccept, Rfc6455Example) {
    EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace
} // namespace zv
