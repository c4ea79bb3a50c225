// What received texts become: login names and chat on both sides.
#include "protocol/ReceivedText.h"

#include "protocol/PacketReader.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// "张三" and "你好" in both encodings.
const std::string kZhangUtf8 = "\xE5\xBC\xA0\xE4\xB8\x89";
// The GBK constants are the expected outputs for every case that converts from UTF-8, and the
// inputs for the cases that must pass GBK through unchanged.
const std::string kZhangGbk = "\xD5\xC5\xC8\xFD";
const std::string kHelloUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kHelloGbk = "\xC4\xE3\xBA\xC3";

// One table row: the test name gtest shows, the raw login text, and the name loginViewerName must
// return for it.
struct NameCase {
    const char* name;
    std::string loginText;
    std::string viewerName;
};

class LoginName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LoginName, IsCutFromTheLoginText) {
    EXPECT_EQ(loginViewerName(GetParam().loginText), GetParam().viewerName);
}

// The rows expect the name to end at the first underscore or tab, whichever comes first. An empty
// name becomes "nick". A UTF-8 name comes out as GBK, and a GBK name is kept as it is. A 1500-byte
// name is cut to 1000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginName,
    ::testing::Values(NameCase{"Utf8NameIsConverted", kZhangUtf8 + "_0123abcd\tfeed", kZhangGbk},
                      NameCase{"GbkNameIsKept", kZhangGbk + "_0123abcd\tfeed", kZhangGbk},
                      NameCase{"EmptyPasswordHasNoDigest", "bob\tfeed", "bob"},
                      NameCase{"TabBeforeUnderscore", "bob\tfe_ed", "bob"},
                      NameCase{"NothingLeftIsNick", "\tfeed", "nick"},
                      NameCase{"LeadingUnderscoreIsNick", "_0123", "nick"},
                      NameCase{"LongNameIsCapped", std::string(1500, 'a'), std::string(1000, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid UTF-8 is converted to GBK, bytes that do not form UTF-8 (here the GBK form) come back
// unchanged, and empty input stays empty.
TEST(ReceivedText, SharerConvertsUtf8AndKeepsOtherBytes) {
    EXPECT_EQ(sharerReceivedText(kHelloUtf8), kHelloGbk);
    EXPECT_EQ(sharerReceivedText(kHelloGbk), kHelloGbk);
    EXPECT_EQ(sharerReceivedText(""), "");
}

// The ASCII prefix passes through untouched while the UTF-8 part after it is converted.
TEST(ReceivedText, MonitorChatFromUtf8) {
    EXPECT_EQ(monitorChatText("ok " + kHelloUtf8), "ok " + kHelloGbk);
    EXPECT_EQ(monitorChatText(kHelloGbk), kHelloGbk);
}

// This is the opposite direction: GBK input is read and returned as UTF-8. Two trailing bytes that
// start a three-byte sequence but never finish it are dropped rather than copied. A 1200-byte
// input comes back at 1000 bytes.
TEST(ReceivedText, ToUtf8ReadsGbkAndDropsACutOffSequence) {
    EXPECT_EQ(receivedTextToUtf8(kHelloGbk), kHelloUtf8);
    EXPECT_EQ(receivedTextToUtf8(kHelloUtf8 + "\xE5\xA5"), kHelloUtf8);
    EXPECT_EQ(receivedTextToUtf8(std::string(1200, 'z')).size(), 1000u);
}

TEST(ReceivedText, LoginNameFromAnUnterminatedPacket) {
    // The viewer leaves out the NUL; the reader's terminator ends the text.
    std::vector<uint8_t> stream = {28, 'c', 0, 0, 0xFD, 0xFF, 0xFF, 0xFF};
    // The login text is a UTF-8 name, an underscore part, a tab and one more byte. It has no
    // terminating NUL.
    const std::string text = kZhangUtf8 + "_d\th";
    stream.insert(stream.end(), text.begin(), text.end());
    // Only the low byte of the length is patched, which is enough for this short text. The length
    // counts the bytes after the envelope, so the four junk bytes appended next fall outside the
    // packet.
    stream[2] = static_cast<uint8_t>(stream.size() - kEnvelopeSize);
    stream.insert(stream.end(), {'j', 'u', 'n', 'k'});
    PacketReader reader;
    std::span<const uint8_t> input = stream;
    // The trailing junk must not become part of the login text, which shows the reader stops at
    // the declared length.
    const auto packet = reader.next(input);
    ASSERT_TRUE(packet);
    const auto login = parseLogin(*packet);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->mode, kLoginModeLive);
    EXPECT_EQ(loginViewerName(login->text), kZhangGbk);
}

} // namespace
} // namespace zv
