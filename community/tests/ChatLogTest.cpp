// The chat record's entries and the file they are appended to.
#include "community/ChatLog.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zv {
namespace {

// Builds a calendar time with the year stored as an offset from 1900 and the month counted from
// zero, as std::tm requires; every other field stays zero.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// An entry is two spaces, the time as year-month-day hour:minute:second, CRLF, then the name, a
// colon and the text, CRLF; with an empty name the colon is dropped and only the text follows.
TEST(ChatLog, EntryIsTheTimeOnItsOwnLineThenTheLine) {
    const std::tm time = at(2026, 3, 7, 9, 5, 2);
    EXPECT_EQ(chatLogEntry("小王", "你好", time), "  2026-03-07 09:05:02\r\n小王:你好\r\n");
    EXPECT_EQ(chatLogEntry(kOperatorSent, "hi", time), "  2026-03-07 09:05:02\r\n[发送]:hi\r\n");
    EXPECT_EQ(chatLogEntry("", "only text", time), "  2026-03-07 09:05:02\r\nonly text\r\n");
}

TEST(ChatLog, EntriesAreAppendedAndKept) {
    // The process id keeps concurrent runs of the test binary from sharing one directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zv-chatlog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / std::string(kChatLogFileName);
    // Seeding an earlier line shows that appending keeps what the file already held.
    std::ofstream(file) << "earlier\r\n";
    const std::tm time = at(2026, 12, 12, 23, 59, 59);
    ASSERT_TRUE(appendChatLog(file, chatLogEntry("a", "one", time)));
    ASSERT_TRUE(appendChatLog(file, chatLogEntry("b", "two", time)));
    // Read in binary so the CRLF pairs come back unchanged.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "earlier\r\n  2026-12-12 23:59:59\r\na:one\r\n  2026-12-12 23:59:59\r\nb:two\r\n");
    // A directory that does not exist cannot take the file; nothing is thrown or created.
    EXPECT_FALSE(appendChatLog(dir / "missing" / "chat.log", "x"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace zv
