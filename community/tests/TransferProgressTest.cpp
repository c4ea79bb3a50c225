// Tests of the transfer progress texts and their 1024 ms buckets.
#include "community/TransferProgress.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// One row of the table: a direction, a percent, a byte count and the exact text expected for them.
struct ProgressCase {
    TransferDirection direction;
    int percent;
    uint64_t bytes;
    std::string_view text;
};

class ProgressTextTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTextTest, Format) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(transferProgressText(c.direction, c.percent, c.bytes), c.text);
}

constexpr auto kIn = TransferDirection::Receive;
constexpr auto kOut = TransferDirection::Download;

// Up to and including 1048576 the count stays in bytes, and one byte more switches to M. In the
// same way, 1073741824 is still 1024.000M and one byte more gives G. After the dot the texts show
// the remainder in the next smaller unit as a whole number, padded to three digits. For example,
// 1572864 is 1 M plus 512 K, giving 1.512M; 2097151 gives 1.1023M; and 5 G plus 3 M gives 5.003G.
INSTANTIATE_TEST_SUITE_P(Sizes, ProgressTextTest,
                         ::testing::Values(ProgressCase{kIn, 0, 0, "接收文件0%\r\n0B"},
                                           ProgressCase{kIn, 50, 1048576, "接收文件50%\r\n1048576B"},
                                           ProgressCase{kIn, 50, 1048577, "接收文件50%\r\n1.000M"},
                                           ProgressCase{kOut, 7, 1572864, "下载文件7%\r\n1.512M"},
                                           ProgressCase{kIn, 99, 1073741824, "接收文件99%\r\n1024.000M"},
                                           ProgressCase{kIn, 99, 1073741825, "接收文件99%\r\n1.000G"},
                                           ProgressCase{kOut, 100, 5368709120ull + 3 * 1048576ull,
                                                        "下载文件100%\r\n5.003G"},
                                           ProgressCase{kIn, 1, 2097151, "接收文件1%\r\n1.1023M"}));

// The test moves time by setting m_now directly.
class FakeMillisecondClock final : public MillisecondClock {
  public:
    uint64_t nowMs() const override { return m_now; }
    uint64_t m_now = 5000;
};

TEST(TransferProgressTest, OneTextPerBucketAndAlwaysTheLast) {
    FakeMillisecondClock clock;
    // 2048 is 2 × 1024, so 2048 through 3071 fall in one bucket and 3072 starts the next.
    clock.m_now = 2048; // start of a bucket
    TransferProgress progress(TransferDirection::Receive, clock);
    EXPECT_EQ(progress.update(10, 1), "接收文件1%\r\n10B");
    clock.m_now = 3071; // same bucket
    // A second update in a bucket that already gave a text yields nothing.
    EXPECT_FALSE(progress.update(20, 2));
    // At 100 percent a text comes even inside an already used bucket.
    EXPECT_EQ(progress.update(30, 100), "接收文件100%\r\n30B");
    clock.m_now = 3072; // next bucket
    EXPECT_EQ(progress.update(40, 3), "接收文件3%\r\n40B");
    // The 100 percent text did not count against the new bucket, but the text at 40 did.
    EXPECT_FALSE(progress.update(50, 4));
}

} // namespace
} // namespace zv
