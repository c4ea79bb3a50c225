// Tests of the enciphered password field: round trips and the rules applied when reading it.
#include "sharer/core/PasswordField.h"

#include "common/Hex.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zv {
namespace {

class PasswordRoundTrip : public ::testing::TestWithParam<std::string> {};

// Each started 8-byte block becomes 16 hex digits: 14 bytes of UTF-8 such as "口令密码ab" take 2
// blocks and 32 digits. 24 bytes, the most allowed, give 48 digits, under the 50 asserted. The
// empty password gives an empty field.
TEST_P(PasswordRoundTrip, ReadsBackWhatWasStored) {
    const auto field = encipherPassword(GetParam());
    ASSERT_TRUE(field.has_value());
    const std::size_t blocks = (GetParam().size() + 7) / 8;
    EXPECT_EQ(field->size(), blocks * 16);
    EXPECT_LT(field->size(), 50u);
    EXPECT_EQ(field->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(decipherPassword(*field), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Lengths, PasswordRoundTrip,
                         ::testing::Values("", "a", "1234567", "12345678", "123456789", "口令密码ab",
                                           std::string(23, 'x'), std::string(24, 'y')));

// 25 bytes, one past the three-block limit, are refused, and so is any password holding a zero
// byte.
TEST(PasswordField, TooLongOrZeroBytesAreRefused) {
    EXPECT_FALSE(encipherPassword(std::string(25, 'z')).has_value());
    EXPECT_FALSE(encipherPassword(std::string("ab\0cd", 5)).has_value());
}

TEST(PasswordField, CipherDependsOnThePassword) {
    EXPECT_NE(encipherPassword("secret1"), encipherPassword("secret2"));
    // The same 8 bytes give the same block (ECB), so a 16-byte password shows it twice.
    const auto doubled = *encipherPassword("abcdefghabcdefgh");
    EXPECT_EQ(doubled.substr(0, 16), doubled.substr(16));
}

struct ReadCase {
    const char* name;
    std::string field;
};

class PasswordReadRules : public ::testing::TestWithParam<ReadCase> {};

// Every malformed field reads as the empty password rather than as an error.
TEST_P(PasswordReadRules, UnreadableFieldsGiveNoPassword) {
    EXPECT_EQ(decipherPassword(GetParam().field), "");
}

// Builds a well-formed field of the given length for the cases below to cut or extend.
std::string validField(std::size_t passwordLength) {
    return *encipherPassword(std::string(passwordLength, 'k'));
}

// The rules a field must pass: an even number of hex digits, whole 16-digit blocks, and at most 48
// digits. 64 and 50 digits both exceed that, and 50 is not a whole number of blocks either.
INSTANTIATE_TEST_SUITE_P(Fields, PasswordReadRules,
                         ::testing::Values(ReadCase{"Empty", ""},
                                           ReadCase{"NotWholeBlocks", validField(8).substr(0, 14)}, // 7 bytes
                                           ReadCase{"ExtraByte", validField(8) + "1F"},             // 9 bytes
                                           ReadCase{"OddDigitCount", validField(8) + "1"},
                                           ReadCase{"FourBlocksTooLong",
                                                    validField(24) + validField(1)}, // 64 characters
                                           ReadCase{"FiftyCharacters", std::string(50, '0')}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zero byte inside the cipher text is an ordinary cipher byte; the password must survive it.
TEST(PasswordField, ZeroCipherBytesDoNotLoseThePassword) {
    // Tries "pw0", "pw1", ... until one enciphers to a block containing a zero byte, checking at
    // most 100000 candidates. hexDecodeLowFirst turns the field back into cipher bytes for the
    // search.
    std::string password;
    for (int i = 0; i < 100000 && password.empty(); ++i) {
        const std::string candidate = "pw" + std::to_string(i);
        const auto cipher = hexDecodeLowFirst(*encipherPassword(candidate));
        if (std::find(cipher.begin(), cipher.end(), uint8_t{0}) != cipher.end()) {
            password = candidate;
        }
    }
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(decipherPassword(*encipherPassword(password)), password);
}

} // namespace
} // namespace zv
