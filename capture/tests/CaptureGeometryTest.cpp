// Tests of the region clamp, the coded size, the depth choice and the zone grid.
#include "capture/CaptureGeometry.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// One input width or height with the coded size expected for it.
struct CodedCase {
    int value;
    int coded;
};
class CodedSizeTest : public ::testing::TestWithParam<CodedCase> {};
TEST_P(CodedSizeTest, RoundsToSixteen) {
    EXPECT_EQ(codedSize(GetParam().value), GetParam().coded);
}
// From these pairs: a remainder of 4 or more above a multiple of 16 rounds up (1028 to 1040, 1366
// to 1376), a remainder of 3 rounds down (1027 to 1024), and exact multiples stay the same.
INSTANTIATE_TEST_SUITE_P(Examples, CodedSizeTest,
                         ::testing::Values(CodedCase{1366, 1376}, CodedCase{1080, 1088},
                                           CodedCase{1027, 1024}, CodedCase{768, 768}, CodedCase{1920, 1920},
                                           CodedCase{1028, 1040}));

// Clamping keeps the region's left and top and only cuts its size to 1920x1080.
TEST(ClampRegion, KeepsTopLeftOfLargeScreen) {
    const CaptureRegion r = clampRegion(CaptureRegion{100, 50, 100 + 2560, 50 + 1440});
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.width(), 1920);
    EXPECT_EQ(r.height(), 1080);
    EXPECT_EQ(codedSize(r.height()), 1088);
}

// A first argument of 15 or 24 is kept and 8 becomes 16. A first argument of 0 takes the second
// argument when that is 32 or 24, but gives 16 for 30.
TEST(SourceDepth, ChoosesAsDocumented) {
    EXPECT_EQ(resolveSourceDepth(15, 32), 15);
    EXPECT_EQ(resolveSourceDepth(24, 32), 24);
    EXPECT_EQ(resolveSourceDepth(8, 32), 16);
    EXPECT_EQ(resolveSourceDepth(0, 32), 32);
    EXPECT_EQ(resolveSourceDepth(0, 24), 24);
    EXPECT_EQ(resolveSourceDepth(0, 30), 16);
}

// Checks that the zones tile [0, endX] x [0, endY] without gaps or overlaps, row by row.
void expectTiling(const ZoneGrid& grid, int endX, int endY) {
    // Zone i lies in column i % columns and row i / columns. Its left edge must follow its left
    // neighbour's right edge by one, and its top must follow the bottom of the zone above.
    ASSERT_GT(grid.count(), 0);
    ASSERT_EQ(grid.count(), grid.columns() * grid.rows());
    for (int i = 0; i < grid.count(); ++i) {
        const Rect& z = grid.zone(i);
        const int c = i % grid.columns(), r = i / grid.columns();
        EXPECT_EQ(z.left, c == 0 ? 0 : grid.zone(i - 1).right + 1) << i;
        EXPECT_EQ(z.top, r == 0 ? 0 : grid.zone(i - grid.columns()).bottom + 1) << i;
        if (c == grid.columns() - 1) {
            EXPECT_EQ(z.right, endX) << i;
        }
        if (r == grid.rows() - 1) {
            EXPECT_EQ(z.bottom, endY) << i;
        }
        // Every zone starts on a multiple of 16 in both directions.
        EXPECT_EQ(z.left % 16, 0);
        EXPECT_EQ(z.top % 16, 0);
    }
}

// 1920 / 4 = 480 per column. Rows are 272 high, so the last row runs from 816 to 1079 and is only
// 264 high.
TEST(ZoneGrid, FullHdHasFourZonesOf480PerRow) {
    ZoneGrid g;
    g.configure(1920, 1080);
    EXPECT_EQ(g.columns(), 4);
    EXPECT_EQ(g.zone(0).width(), 480);
    EXPECT_EQ(g.zone(0).height(), 272); // 1080 / 4 = 270, rounded up to 16
    expectTiling(g, 1919, 1079);
}

// Three columns of 320 start at 0, 320 and 640, so the last column is only 160 wide. 799 & 7 and
// 599 & 7 are both 7.
TEST(ZoneGrid, SvgaUses320By240WithLastEdgesEndingInSeven) {
    ZoneGrid g;
    g.configure(800, 600);
    EXPECT_EQ(g.columns(), 3);
    EXPECT_EQ(g.rows(), 3);
    EXPECT_EQ(g.zone(0).width(), 320);
    EXPECT_EQ(g.zone(0).height(), 240);
    const Rect& last = g.zone(g.count() - 1);
    EXPECT_EQ(last.right & 7, 7);
    EXPECT_EQ(last.bottom & 7, 7);
    expectTiling(g, 799, 599);
}

// The final edges are pulled back to the nearest coordinate ending in binary 111: 1365 to 1359,
// 769 to 767 and 1026 to 1023.
TEST(ZoneGrid, LastZoneMovesDownToCoordinateEndingInSeven) {
    ZoneGrid g;
    g.configure(1366, 770);
    expectTiling(g, 1359, 767);
    g.configure(1027, 600);
    expectTiling(g, 1023, 599);
}

// A single zone: the right edge 199 already ends in seven, while the bottom 99 is pulled back to
// 95.
TEST(ZoneGrid, SmallRegionIsOneClampedZone) {
    ZoneGrid g;
    g.configure(200, 100);
    ASSERT_EQ(g.count(), 1);
    EXPECT_EQ(g.zone(0).right, 199);
    EXPECT_EQ(g.zone(0).bottom, 95);
}

// After the pull-back the last column must end at 639, so a zone that would start at 640 is empty
// and is left out.
TEST(ZoneGrid, ZoneEmptiedByTheEdgeRuleIsDropped) {
    ZoneGrid g;
    g.configure(645, 480); // a third column would start at 640 but must end at 639
    EXPECT_EQ(g.columns(), 2);
    expectTiling(g, 639, 479);
}

// Sweeps sizes in steps of 37 and 53 to check the zone limit; 1920x1080 itself gives 4 x 4 = 16.
TEST(ZoneGrid, NeverMoreThanThirty) {
    for (int w = 16; w <= 1920; w += 37) {
        for (int h = 16; h <= 1080; h += 53) {
            ZoneGrid g;
            g.configure(w, h);
            EXPECT_LE(g.count(), kMaxZones) << w << "x" << h;
        }
    }
    ZoneGrid g;
    g.configure(1920, 1080);
    EXPECT_EQ(g.count(), 16);
}

// A newly configured grid has nothing dirty. markAllDirty makes each dirty rectangle span its
// whole zone.
TEST(ZoneGrid, StartsCleanAndMarksAll) {
    ZoneGrid g;
    g.configure(800, 600);
    EXPECT_FALSE(g.anyDirty());
    g.markAllDirty();
    for (int i = 0; i < g.count(); ++i)
        EXPECT_EQ(g.dirty(i).right, g.zone(i).right);
}

// The boundary at x = 320 splits the mark: 300..319 goes to zone 0 and 320..340 goes to zone 1,
// each keeping rows 10..20.
TEST(ZoneGrid, RectangleAcrossTwoZonesGrowsBoth) {
    ZoneGrid g;
    g.configure(800, 600);
    g.markDirty(Rect{300, 10, 340, 20});
    EXPECT_EQ(g.dirty(0).left, 300);
    EXPECT_EQ(g.dirty(0).right, 319);
    EXPECT_EQ(g.dirty(1).left, 320);
    EXPECT_EQ(g.dirty(1).right, 340);
    EXPECT_EQ(g.dirty(1).top, 10);
    EXPECT_EQ(g.dirty(1).bottom, 20);
    for (int i = 2; i < g.count(); ++i)
        EXPECT_TRUE(g.dirty(i).empty()) << i;
    // A second mark grows, never shrinks.
    g.markDirty(Rect{5, 100, 6, 101});
    // The union of both marks: left drops to 5, top stays 10 and bottom grows to 101.
    EXPECT_EQ(g.dirty(0).left, 5);
    EXPECT_EQ(g.dirty(0).top, 10);
    EXPECT_EQ(g.dirty(0).bottom, 101);
}

// Three marks that change nothing: one wholly at negative coordinates, one starting at 800, past
// the last column 799, and one with left above right.
TEST(ZoneGrid, RectangleOutsideTouchesNothing) {
    ZoneGrid g;
    g.configure(800, 600);
    g.markDirty(Rect{-50, -50, -1, -1});
    g.markDirty(Rect{800, 0, 900, 50});
    g.markDirty(Rect{10, 10, 5, 5});
    EXPECT_FALSE(g.anyDirty());
}

// handOver moves pending's dirty list into frame and leaves pending clean.
TEST(ZoneGrid, HandOverMovesListAndEmptiesSource) {
    ZoneGrid pending, frame;
    pending.configure(800, 600);
    frame.configure(800, 600);
    pending.markDirty(Rect{700, 500, 710, 510});
    pending.handOver(frame);
    EXPECT_FALSE(pending.anyDirty());
    EXPECT_EQ(frame.dirty(8).left, 700);
}

} // namespace
} // namespace zv
