// Tests of DES with least-significant-bit-first numbering against standard known-answer vectors.
#include "common/Des.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv {
namespace {

using Block = std::array<uint8_t, 8>;

Block fromHex(const std::string& hex) {
    Block block{};
    for (size_t i = 0; i < 8; ++i) {
        block[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    }
    return block;
}

// A standard vector numbers bits from the most significant end of each byte; ours from the least.
Block reverseBitsInEachByte(Block block) {
    for (uint8_t& b : block) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) {
            r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
        }
        b = r;
    }
    return block;
}

struct DesCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

class DesStandardVectors : public ::testing::TestWithParam<DesCase> {};

TEST_P(DesStandardVectors, EncryptAndDecrypt) {
    const Block key = reverseBitsInEachByte(fromHex(GetParam().key));
    const Block plain = reverseBitsInEachByte(fromHex(GetParam().plain));
    const Block cipher = reverseBitsInEachByte(fromHex(GetParam().cipher));
    const Des des(key);
    Block block = plain;
    des.encryptBlock(block.data());
    EXPECT_EQ(block, cipher);
    des.decryptBlock(block.data());
    EXPECT_EQ(block, plain);
}

// Standard (most-significant-bit-first) vectors: the classic worked example, "Now is t", the NBS
// variable-plaintext and variable-key tests, and one of the maintenance test set.
INSTANTIATE_TEST_SUITE_P(
    Fips46, DesStandardVectors,
    ::testing::Values(DesCase{"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
                      DesCase{"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
                      DesCase{"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
                      DesCase{"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
                      DesCase{"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
                      DesCase{"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"}));

// The classic example written out in our numbering, so the bit order itself is pinned down.
TEST(Des, LeastSignificantBitFirstNumbering) {
    const Des des(fromHex("C82CEA9ED93DFB8F"));
    Block block = fromHex("80C4A2E691D5B3F7");
    des.encryptBlock(block.data());
    EXPECT_EQ(block, fromHex("A117C82AF0502DA0"));
}

// The monitor's host-password key on an empty (all-zero) password block; the value is the
// standard cipher of the bit-reversed key, bit-reversed again.
TEST(Des, HostPasswordKeyOnZeroBlock) {
    const Block key{0x58, 0x27, 0x84, 0x39, 0x87, 0x35, 0x29, 0x55};
    const std::vector<uint8_t> zeros(8, 0);
    const auto cipher = desEncryptEcb(key, zeros);
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(*cipher, (std::vector<uint8_t>{0x6D, 0x80, 0x4D, 0x84, 0x25, 0xD3, 0x2C, 0xBB}));
}

TEST(DesEcb, RoundTripsEveryBlockIndependently) {
    const Block key = fromHex("0123456789ABCDEF");
    std::vector<uint8_t> data(24);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 1);
    }
    // Two equal blocks give two equal cipher blocks in ECB.
    std::copy(data.begin(), data.begin() + 8, data.begin() + 16);
    const auto cipher = desEncryptEcb(key, data);
    ASSERT_TRUE(cipher.has_value());
    ASSERT_EQ(cipher->size(), data.size());
    EXPECT_NE(*cipher, data);
    EXPECT_TRUE(std::equal(cipher->begin(), cipher->begin() + 8, cipher->begin() + 16));
    Block first{};
    std::copy(data.begin(), data.begin() + 8, first.begin());
    Des(key).encryptBlock(first.data());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), cipher->begin()));

    const auto plain = desDecryptEcb(key, *cipher);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, data);
}

TEST(DesEcb, RejectsPartialBlocks) {
    const Block key{};
    EXPECT_FALSE(desEncryptEcb(key, std::vector<uint8_t>(7)).has_value());
    EXPECT_FALSE(desDecryptEcb(key, std::vector<uint8_t>(9)).has_value());
    const auto empty = desEncryptEcb(key, std::vector<uint8_t>{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

} // namespace
} // namespace zv
