// Tests of the notices written into the picture and of the text renderer.
#include "capture/FontRenderer.h"
#include "capture/FrameBuffer.h"
#include "capture/PixelFormat.h"
#include "capture/demo/DemoDesktopSource.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Counts pixels whose value has red above 0xC0 and green and blue below 0x50, in rows cy to
// cy+height-1 and columns cx-halfWidth to cx+halfWidth-1, clipped to the frame. For example, a
// centre of (200, 150) with halfWidth 100 covers columns 100 to 299. Everything above bit 16 is
// taken as the red byte.
int redPixelsNear(const FrameView& f, int cx, int cy, int halfWidth, int height) {
    int count = 0;
    for (int y = cy; y < cy + height && y < f.height; ++y) {
        for (int x = std::max(0, cx - halfWidth); x < std::min(f.width, cx + halfWidth); ++x) {
            const uint32_t p = readPixel(f, x, y);
            if ((p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50)
                ++count;
        }
    }
    return count;
}

// The parameter is the capture depth given to CaptureOptions.
class NoticeTest : public ::testing::TestWithParam<int> {};

TEST_P(NoticeTest, RedTextAroundTheCentreAndEverythingDirty) {
    DemoConfig c;
    c.width = 400;
    c.height = 300;
    c.scenario = DemoScenario::Idle;
    DemoDesktopSource src(c);
    CaptureOptions o;
    o.depth = GetParam();
    ASSERT_TRUE(src.start(o));
    src.captureFrame();
    // The second capture of the idle demo is expected to report no change, so any dirty area seen
    // after drawNotice can come only from the notice.
    EXPECT_FALSE(src.captureFrame());
    const FrameView fb = src.frameBuffer();
    const int before = redPixelsNear(fb, 200, 150, 100, kNoticePixelSize + 4);
    // This band covers rows 0 to 139 across the whole 400-pixel width. The centre band starts at
    // row 150, so the notice must leave this count unchanged.
    const int beforeTop = redPixelsNear(fb, 200, 0, 200, 140);
    src.drawNotice("No Desktop!");
    // Requires more than 30 new red pixels in the centre band, on top of whatever red the demo had
    // there.
    EXPECT_GT(redPixelsNear(fb, 200, 150, 100, kNoticePixelSize + 4), before + 30);
    EXPECT_EQ(redPixelsNear(fb, 200, 0, 200, 140), beforeTop); // nothing written far from the centre
    // The notice is handed to the encoder as a full-picture change.
    src.captureFrame();
    for (int i = 0; i < src.zoneCount(); ++i)
        EXPECT_FALSE(src.dirtyRect(i).empty()) << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, NoticeTest, ::testing::Values(16, 24, 32));

// Passing true asks drawNotice to clear first. The notice text is drawn only near the centre, so a
// corner pixel shows the clear.
TEST(Notice, ClearPaintsBothBuffersBlackFirst) {
    DemoConfig c;
    c.width = 320;
    c.height = 240;
    DemoDesktopSource src(c);
    ASSERT_TRUE(src.start(CaptureOptions{}));
    src.captureFrame();
    src.drawNotice("暂停中...", true);
    // Pixel (5, 5) is far from the centre, and the test checks it is black in both the current and
    // the previous buffer.
    EXPECT_EQ(readPixel(src.frameBuffer(), 5, 5), 0u);
    EXPECT_EQ(readPixel(src.previousFrameBuffer(), 5, 5), 0u);
    EXPECT_GT(redPixelsNear(src.frameBuffer(), 160, 120, 80, kNoticePixelSize + 4), 20);
}

// Measuring must work with or without a font file. Even boxes make three ideographs wider than two
// letters.
TEST(FontRenderer, MeasuresAndDrawsChinese) {
    FontRenderer& font = FontRenderer::shared();
    const int narrow = font.measure("ab", 20);
    const int wide = font.measure("暂停中", 20);
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, narrow);
    if (!font.hasFont())
        GTEST_SKIP() << "no font file: boxes only";
    // A real CJK font gives full-width ideographs.
    EXPECT_GE(wide, 3 * 18);
}

// A white 64 x 32 buffer at 32 bits. Rects are inclusive, so {0, 0, 63, 31} is the whole buffer
// and the clip is columns 0 to 15.
TEST(FontRenderer, DrawingRespectsClip) {
    FrameBuffer fb;
    ASSERT_TRUE(fb.create(64, 32, 32));
    const FrameView v = fb.view();
    fillRect(v, Rect{0, 0, 63, 31}, 0xFFFFFF);
    const Rect clip{0, 0, 15, 31};
    FontRenderer::shared().drawText(v, 2, 2, "WWWWWW", 20, 0x000000, &clip);
    int darkInside = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool dark = readPixel(v, x, y) != 0xFFFFFF;
            // Any non-white pixel right of column 15 fails at once, since only the clip may be
            // drawn in.
            if (x > 15) {
                ASSERT_FALSE(dark) << x << "," << y;
            }
            darkInside += dark;
        }
    }
    // The text must still appear inside the clip, not merely be suppressed.
    EXPECT_GT(darkInside, 10);
}

// The input is a plain letter, one complete three-byte sequence, a lone invalid byte and a
// truncated sequence. Each bad part yields one U+FFFD, and pos must end exactly at the end of the
// string.
TEST(Utf8, DecodesAndReplacesMalformed) {
    const std::string s = "a\xE6\x9A\x82\xFF\xE6\x9A";
    std::size_t pos = 0;
    EXPECT_EQ(nextCodepoint(s, pos), 'a');
    EXPECT_EQ(nextCodepoint(s, pos), 0x6682u);
    EXPECT_EQ(nextCodepoint(s, pos), 0xFFFDu);
    EXPECT_EQ(nextCodepoint(s, pos), 0xFFFDu); // truncated sequence at the end
    EXPECT_EQ(pos, s.size());
}

} // namespace
} // namespace zv

namespace zv {
namespace {

// With a font path that cannot be opened, the renderer has no font but still measures and draws
// boxes. It draws on a 128 x 40 buffer at 16 bits that starts black.
TEST(FontRenderer, WithoutFontDrawsBoxes) {
    FontRenderer boxes("/nonexistent/font.ttf");
    EXPECT_FALSE(boxes.hasFont());
    EXPECT_GT(boxes.measure("暂停中...", 20), 0);
    FrameBuffer fb;
    ASSERT_TRUE(fb.create(128, 40, 16));
    fillRect(fb.view(), Rect{0, 0, 127, 39}, 0x000000);
    boxes.drawNotice(fb.view(), "No Desktop!");
    // The top-left corner lies outside the notice and stays black.
    EXPECT_EQ(readPixel(fb.view(), 0, 0), 0u);
    int red = 0;
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 128; ++x)
            red += readPixel(fb.view(), x, y) == fromPixel565(toPixel565(kNoticeRed));
    EXPECT_GT(red, 20);
}

} // namespace
} // namespace zv
