// Tests of the UTF-8 test for received texts and of the UTF-8 <-> GBK conversion.
#include "common/Text.h"

#include <gtest/gtest.h>
#include <string>

namespace zv {
namespace {

// "中文" in both encodings.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";

struct Utf8Case {
    const char* name;
    std::string text;
    bool passes;
};

class Utf8Rule : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Rule, Decides) {
    EXPECT_EQ(isUtf8Text(GetParam().text), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Rule,
    ::testing::Values(
        Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "hello 123", true},
        Utf8Case{"TwoByte", "\xC3\xA9", true}, Utf8Case{"ThreeByte", kChineseUtf8, true},
        Utf8Case{"ContinuationAsLead", "a\x80", false}, Utf8Case{"ContinuationBF", "\xBF", false},
        Utf8Case{"FourByteLead", "\xF0\x9F\x98\x80", false}, Utf8Case{"LeadFF", "\xFF", false},
        Utf8Case{"TwoByteBadContinuation", "\xC3\x41", false},
        Utf8Case{"ThreeByteBadSecond", "\xE4\xB8\x41", false}, Utf8Case{"CutOffTwoByte", "ab\xC3", true},
        Utf8Case{"CutOffThreeByte", "ab\xE4\xB8", true}, Utf8Case{"GbkChinese", kChineseGbk, false},
        Utf8Case{"OverlongNotChecked", "\xC0\x80", true}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(GbkConversion, ChineseBothWays) {
    EXPECT_EQ(utf8ToGbk(kChineseUtf8), kChineseGbk);
    EXPECT_EQ(gbkToUtf8(kChineseGbk), kChineseUtf8);
    EXPECT_EQ(utf8ToGbk("a" + kChineseUtf8 + "b"), "a" + kChineseGbk + "b");
    EXPECT_EQ(utf8ToGbk(""), "");
    EXPECT_EQ(gbkToUtf8(""), "");
}

TEST(GbkConversion, BadInputBecomesQuestionMarkAndTheRestSurvives) {
    // A stray continuation byte, a broken three-byte sequence, and a character GBK cannot hold.
    EXPECT_EQ(utf8ToGbk("a\x80" + kChineseUtf8), "a?" + kChineseGbk);
    EXPECT_EQ(utf8ToGbk("\xE4\xB8"
                        "A" +
                        kChineseUtf8),
              "?A" + kChineseGbk);
    EXPECT_EQ(utf8ToGbk("x\xF0\x9F\x98\x80y"), "x?y");
    EXPECT_EQ(utf8ToGbk(kChineseUtf8 + "\xE4\xB8"), kChineseGbk + "?");
    // A lone lead byte at the end, and a pair that maps to nothing.
    EXPECT_EQ(gbkToUtf8(kChineseGbk + "\xD6"), kChineseUtf8 + "?");
    EXPECT_EQ(gbkToUtf8("a\xA2\xE3"
                        "b"),
              "a?b");
    EXPECT_EQ(gbkToUtf8("a\xFF"
                        "b"),
              "a?b");
}

TEST(GbkConversion, CapCountsCharactersNotBytes) {
    std::string text;
    for (int i = 0; i < 600; ++i) {
        text += kChineseUtf8; // two characters, six bytes
    }
    const std::string gbk = utf8ToGbk(text, kMaxConvertedChars);
    EXPECT_EQ(gbk.size(), kMaxConvertedChars * 2);
    EXPECT_EQ(gbk.substr(0, 4), kChineseGbk);
    EXPECT_EQ(utf8ToGbk("abcdef", 3), "abc");
    EXPECT_EQ(utf8ToGbk("a" + kChineseUtf8, 2), "a\xD6\xD0");
}

// A cut never leaves half a two-byte character behind.
TEST(GbkConversion, CutKeepsWholeCharacters) {
    const std::string mixed = "a" + kChineseGbk + "b"; // a, two characters of two bytes, b
    EXPECT_EQ(cutGbkText(mixed, 0), "");
    EXPECT_EQ(cutGbkText(mixed, 1), "a");
    EXPECT_EQ(cutGbkText(mixed, 2), "a");
    EXPECT_EQ(cutGbkText(mixed, 3), "a" + kChineseGbk.substr(0, 2));
    EXPECT_EQ(cutGbkText(mixed, 4), "a" + kChineseGbk.substr(0, 2));
    EXPECT_EQ(cutGbkText(mixed, 6), mixed);
    EXPECT_EQ(cutGbkText(mixed, 100), mixed);
    // A lead byte that ends the text stands alone.
    EXPECT_EQ(cutGbkText("ab\xD6", 3), "ab\xD6");
}

TEST(ReceivedText, Utf8IsConvertedAndCapped) {
    EXPECT_EQ(receivedTextToGbk(kChineseUtf8), kChineseGbk);
    const std::string longAscii(1500, 'x');
    EXPECT_EQ(receivedTextToGbk(longAscii), std::string(kMaxConvertedChars, 'x'));
}

TEST(ReceivedText, OtherBytesAreKeptAsTheyAre) {
    EXPECT_EQ(receivedTextToGbk(kChineseGbk), kChineseGbk);
    const std::string longGbk = std::string(1500, 'x') + kChineseGbk;
    EXPECT_EQ(receivedTextToGbk(longGbk), longGbk);
}

} // namespace
} // namespace zv
