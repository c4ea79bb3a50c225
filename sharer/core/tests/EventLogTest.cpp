// Tests of the event log: record format, appending, rotation above 2 MiB and concurrent callers.
#include "sharer/core/EventLog.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace zv {
namespace {

// struct tm counts years from 1900 and months from zero, so 126 and 11 print as year 26 and month
// 12 in the record's two-digit fields.
class FixedClock : public WallClock {
  public:
    // Public, so a test can move the time between calls to log.
    std::tm time{};
    FixedClock() {
        time.tm_year = 126;
        time.tm_mon = 11;
        time.tm_mday = 8;
        time.tm_hour = 9;
        time.tm_min = 5;
        time.tm_sec = 7;
    }
    std::tm localTime() const override { return time; }
    int64_t unixSeconds() const override { return 0; }
};

class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvlogXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Reads in binary mode so the CRLF endings reach the comparisons unchanged.
    std::string read(std::string_view name) {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_dir;
    FixedClock m_clock;
};

// A record is the text, two spaces, then MM-DD/YY HH:MM:SS and CRLF. The second case shows zero
// padding, year 100 printing as "00", and that empty text still gets the two spaces.
TEST_F(EventLogTest, RecordFormat) {
    EXPECT_EQ(formatLogRecord("【启动共享】", m_clock.time), "【启动共享】  12-08/26 09:05:07\r\n");
    std::tm january = m_clock.time;
    january.tm_year = 100;
    january.tm_mon = 0;
    january.tm_mday = 31;
    january.tm_hour = 23;
    EXPECT_EQ(formatLogRecord("", january), "  01-31/00 23:05:07\r\n");
}

TEST_F(EventLogTest, AppendsRecords) {
    EventLog log(m_dir, m_clock);
    log.log("[停止共享]");
    m_clock.time.tm_sec = 8;
    log.log("  空");
    EXPECT_EQ(read("zelv.log"), "[停止共享]  12-08/26 09:05:07\r\n  空  12-08/26 09:05:08\r\n");
}

// Fills zelv.log so that one more record brings it to exactly 2097152 bytes. All three records
// have one-character texts and the same time, so they share record.size().
TEST_F(EventLogTest, RotatesOnlyOnceLargerThanTwoMebibytes) {
    const std::string record = formatLogRecord("x", m_clock.time);
    {
        std::ofstream old(m_dir / "zelv2.log");
        old << "older log";
        std::ofstream current(m_dir / "zelv.log", std::ios::binary);
        current << std::string(2097152 - record.size(), '.');
    }
    EventLog log(m_dir, m_clock);
    log.log("x"); // exactly 2097152 bytes now: kept
    EXPECT_EQ(std::filesystem::file_size(m_dir / "zelv.log"), 2097152u);
    EXPECT_EQ(read("zelv2.log"), "older log");

    // Rotation follows the write that takes the file past the limit: that write still lands in
    // zelv.log, then the file is renamed to zelv2.log, replacing the older log. No zelv.log is
    // left until the next record.
    log.log("y"); // larger: this record ends up in zelv2.log
    EXPECT_FALSE(std::filesystem::exists(m_dir / "zelv.log"));
    const std::string previous = read("zelv2.log");
    EXPECT_EQ(previous.size(), 2097152u + record.size());
    EXPECT_TRUE(previous.ends_with(formatLogRecord("y", m_clock.time)));

    // The next record starts a new zelv.log holding only itself.
    log.log("z");
    EXPECT_EQ(read("zelv.log"), formatLogRecord("z", m_clock.time));
}

// Logging into a directory that is missing neither throws nor creates it; setDirectory sends later
// records to the new place.
TEST_F(EventLogTest, UnwritableDirectoryIsSilent) {
    EventLog log(m_dir / "missing", m_clock);
    log.log("lost");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing"));
    log.setDirectory(m_dir);
    log.log("kept");
    EXPECT_EQ(read("zelv.log"), formatLogRecord("kept", m_clock.time));
}

// 4 threads each write 250 records with no pause. Every line must begin with "thread " and end
// with the full time, so no record is split or run into another.
TEST_F(EventLogTest, ConcurrentRecordsStayWhole) {
    EventLog log(m_dir, m_clock);
    constexpr int kThreads = 4;
    constexpr int kRecords = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kRecords; ++i) {
                log.log("thread " + std::to_string(t) + " record " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // getline splits at '\n' only, so each line keeps its '\r', which the suffix check expects.
    std::istringstream lines(read("zelv.log"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.starts_with("thread ")) << line;
        EXPECT_TRUE(line.ends_with("  12-08/26 09:05:07\r")) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kRecords);
}

} // namespace
} // namespace zv
