// Pacing of the capture worker and the accepted frame rates.
#include "sharer/controller/FramePacer.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

struct RateCase {
    int requested;
    int expected;
};

class FrameRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateTest, RequestedRateIsNormalised) {
    EXPECT_EQ(normaliseFramesPerSecond(GetParam().requested), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         ::testing::Values(RateCase{0, 4}, RateCase{30, 12}, RateCase{12, 12}, RateCase{1, 1},
                                           RateCase{7, 7}, RateCase{-5, 1}));

TEST(FramePacer, PeriodHasAFortyMillisecondFloor) {
    EXPECT_EQ(FramePacer(12, 0).basePeriod(), 83u);
    EXPECT_EQ(FramePacer(10, 0).basePeriod(), 100u);
    EXPECT_EQ(FramePacer(1, 0).basePeriod(), 1000u);
    EXPECT_EQ(FramePacer(0, 0).basePeriod(), 250u); // 0 fps runs at 4
}

TEST(FramePacer, SmallLatenessShortensTheNextPeriod) {
    FramePacer pacer(10, 0);
    EXPECT_FALSE(pacer.roundDue(99));
    EXPECT_TRUE(pacer.roundDue(130)); // 30 ms late
    EXPECT_EQ(pacer.currentPeriod(), 70u);
    EXPECT_FALSE(pacer.roundDue(199));
    EXPECT_TRUE(pacer.roundDue(200)); // on time again
    EXPECT_EQ(pacer.currentPeriod(), 100u);
}

TEST(FramePacer, LatenessOfHalfAPeriodRestartsTheRhythm) {
    FramePacer pacer(10, 0);
    EXPECT_TRUE(pacer.roundDue(150)); // 50 ms late: twice that is not below the period
    EXPECT_EQ(pacer.currentPeriod(), 100u);
    EXPECT_FALSE(pacer.roundDue(249));
    EXPECT_TRUE(pacer.roundDue(250));
}

TEST(FramePacer, TickWrapAroundIsHarmless) {
    FramePacer pacer(10, 0xFFFFFFC0u);
    EXPECT_FALSE(pacer.roundDue(0x10));
    EXPECT_TRUE(pacer.roundDue(0x24)); // 100 ms after the start, across the wrap
}

} // namespace
} // namespace zv
