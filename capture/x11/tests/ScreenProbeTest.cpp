// Probe image comparison (the marked areas per depth) and the adaptive probe interval.
#include "capture/x11/ScreenProbe.h"

#include <gtest/gtest.h>
#include <vector>

namespace zv {
namespace {

struct MarkCase {
    int depth;
    int byteOffset; // first byte changed in row 2
    Rect want;
};
class ProbeMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ProbeMarks, DifferingWordMarksTheAreaAroundItsSamples) {
    const MarkCase& c = GetParam();
    const int samples = 10, rows = 4;
    const std::ptrdiff_t stride = probeStride(samples, c.depth);
    std::vector<uint8_t> previous(stride * rows, 0x11), current = previous;
    current[2 * stride + c.byteOffset] ^= 0xFF;
    std::vector<Rect> marks;
    EXPECT_EQ(compareProbeImages(previous.data(), current.data(), samples, rows, c.depth,
                                 [&](const Rect& r) { marks.push_back(r); }),
              1);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].left, c.want.left);
    EXPECT_EQ(marks[0].right, c.want.right);
    EXPECT_EQ(marks[0].top, c.want.top);
    EXPECT_EQ(marks[0].bottom, c.want.bottom);
}

// Row 2 is sampled at y = 20: rows 12..27. Sample i is taken at x = 8i + 4.
INSTANTIATE_TEST_SUITE_P(
    Depths, ProbeMarks,
    ::testing::Values(MarkCase{32, 12, Rect{20, 12, 35, 27}}, // sample 3 (x 28), 16 wide
                      MarkCase{16, 6, Rect{22, 12, 33, 27}},  // sample 3 alone, 12 wide
                      MarkCase{16, 4, Rect{14, 12, 25, 27}},  // sample 2: the other half is equal
                      MarkCase{15, 0, Rect{-2, 12, 9, 27}},   // sample 0
                      MarkCase{24, 4, Rect{6, 12, 25, 27}})); // bytes 4..7: samples 1 and 2, 20 wide

TEST(ProbeMarks, EqualImagesMarkNothingAndPaddingIsIgnored) {
    const int samples = 3, rows = 2, depth = 24;
    const std::ptrdiff_t stride = probeStride(samples, depth);
    ASSERT_EQ(stride, 12);
    std::vector<uint8_t> previous(stride * rows, 0), current = previous;
    current[9] = 0x55; // padding byte behind the three samples
    int calls = 0;
    EXPECT_EQ(compareProbeImages(previous.data(), current.data(), samples, rows, depth,
                                 [&](const Rect&) { ++calls; }),
              0);
    EXPECT_EQ(calls, 0);
}

TEST(ProbeScheduleTest, AdaptsInStepsWithinItsBounds) {
    ProbeSchedule s;
    EXPECT_TRUE(s.due(0));
    EXPECT_FALSE(s.probed(0, 40, 800)); // slow
    EXPECT_EQ(s.intervalMs(), 100);
    EXPECT_FALSE(s.due(99));
    EXPECT_TRUE(s.due(100));
    for (int i = 0; i < 40; ++i)
        s.probed(100 + i, 11, 800); // 11 ms is slow for a narrow region
    EXPECT_EQ(s.intervalMs(), 3000);
    EXPECT_TRUE(s.probed(5000, 16, 1024)); // but fast for a wide one
    EXPECT_EQ(s.intervalMs(), 2900);
    s.failed(6000);
    EXPECT_EQ(s.intervalMs(), 500);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(s.probed(7000 + i, 10, 800));
    EXPECT_EQ(s.intervalMs(), 0);
}

} // namespace
} // namespace zv
