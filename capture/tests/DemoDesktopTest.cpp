// Tests of the demo desktop: reproducibility, truthful dirty areas and whole-line scrolling.
#include "capture/CaptureGeometry.h"
#include "capture/FontRenderer.h"
#include "capture/PixelFormat.h"
#include "capture/demo/DemoDesktopSource.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace zv {
namespace {

// Hashes only width * bytesPerPixel bytes of each row, so stride padding does not change the
// result.
uint64_t hashFrame(const FrameView& f) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* row = f.row(y);
        for (int i = 0; i < f.width * f.bytesPerPixel(); ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// Compares 3 bytes, so the fourth byte of a 32-bit pixel is ignored.
bool samePixel(const FrameView& a, const FrameView& b, int x, int y) {
    return std::memcmp(a.pixel(x, y), b.pixel(x, y), 3) == 0;
}

// Bounds are inclusive on all four sides.
bool inside(const std::vector<Rect>& rects, int x, int y) {
    for (const Rect& r : rects) {
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom)
            return true;
    }
    return false;
}

DemoConfig smallConfig(DemoScenario scenario, uint64_t seed = 7) {
    DemoConfig c;
    c.width = 640;
    c.height = 400;
    c.scenario = scenario;
    c.seed = seed;
    c.drawCursor = true;
    return c;
}

// Same seed, same frame number, same picture; another seed must give a different one.
TEST(DemoDesktop, SameSeedSameFrame) {
    DemoDesktop a(smallConfig(DemoScenario::Mixed, 3));
    DemoDesktop b(smallConfig(DemoScenario::Mixed, 3));
    DemoDesktop c(smallConfig(DemoScenario::Mixed, 4));
    FrameBuffer fa, fb, fc;
    ASSERT_TRUE(fa.create(640, 400, 32) && fb.create(640, 400, 32) && fc.create(640, 400, 32));
    b.renderFull(10, fb.view()); // b renders out of order: frames depend only on their number
    a.renderFull(137, fa.view());
    b.renderFull(137, fb.view());
    c.renderFull(137, fc.view());
    EXPECT_EQ(hashFrame(fa.view()), hashFrame(fb.view()));
    EXPECT_NE(hashFrame(fa.view()), hashFrame(fc.view()));
}

// Sixty captures yield frames 0..59, so the screen must equal renderFull(59). The capture buffer
// is sampled every 7th row and every 5th column.
TEST(DemoDesktop, SourceFrameEqualsSeekRender) {
    DemoDesktopSource src(smallConfig(DemoScenario::Mixed));
    ASSERT_TRUE(src.start(CaptureOptions{}));
    for (int i = 0; i < 60; ++i)
        src.captureFrame();
    FrameBuffer full;
    ASSERT_TRUE(full.create(640, 400, 32));
    src.desktop().renderFull(59, full.view());
    EXPECT_EQ(hashFrame(src.screen()), hashFrame(full.view()));
    // The capture buffer carries the same picture.
    const FrameView fb = src.frameBuffer();
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 640; x += 5)
            ASSERT_TRUE(samePixel(fb, full.view(), x, y)) << x << "," << y;
}

class DemoScenarioTest : public ::testing::TestWithParam<DemoScenario> {};

// Compares each frame n pixel by pixel with frame n - 1; every changed pixel must lie in
// damage(n). Idle must change nothing, and the other scenarios must change more than 50 of the 300
// frames.
TEST_P(DemoScenarioTest, EveryChangedPixelIsReported) {
    DemoDesktop desktop(smallConfig(GetParam()));
    FrameBuffer prev, cur;
    ASSERT_TRUE(prev.create(640, 400, 32) && cur.create(640, 400, 32));
    desktop.renderFull(0, prev.view());
    int changedFrames = 0;
    for (int n = 1; n <= 300; ++n) {
        desktop.renderFull(n, cur.view());
        const std::vector<Rect> damage = desktop.damage(n);
        bool changed = false;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 640; ++x) {
                if (samePixel(prev.view(), cur.view(), x, y))
                    continue;
                changed = true;
                ASSERT_TRUE(inside(damage, x, y)) << "frame " << n << " pixel " << x << "," << y;
            }
        }
        changedFrames += changed;
        // Swapping makes prev hold frame n for the next round without copying pixels.
        std::swap(prev, cur);
    }
    if (GetParam() == DemoScenario::Idle) {
        EXPECT_EQ(changedFrames, 0);
    } else
        EXPECT_GT(changedFrames, 50);
}

// Incremental captures are checked against a full render at frames 39, 79 and 119. In Idle, only
// frame 0 may report a change.
TEST_P(DemoScenarioTest, IncrementalRenderingMatchesFullRendering) {
    DemoDesktopSource src(smallConfig(GetParam()));
    ASSERT_TRUE(src.start(CaptureOptions{}));
    FrameBuffer full;
    ASSERT_TRUE(full.create(640, 400, 32));
    for (int n = 0; n < 120; ++n) {
        const bool any = src.captureFrame();
        if (GetParam() == DemoScenario::Idle && n > 0) {
            EXPECT_FALSE(any) << n;
        }
        if (n % 40 == 39) {
            src.desktop().renderFull(n, full.view());
            EXPECT_EQ(hashFrame(src.screen()), hashFrame(full.view())) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllScenarios, DemoScenarioTest,
                         ::testing::Values(DemoScenario::Idle, DemoScenario::Typing, DemoScenario::Scrolling,
                                           DemoScenario::WindowDrag, DemoScenario::Video,
                                           DemoScenario::Mixed),
                         [](const auto& info) {
                             std::string name = demoScenarioName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// Finds the first frame whose top line moves; the move must be exactly one line.
TEST(DemoDesktop, ScrollMovesTextByWholeLines) {
    DemoDesktop desktop(smallConfig(DemoScenario::Scrolling));
    FrameBuffer a, b;
    ASSERT_TRUE(a.create(640, 400, 32) && b.create(640, 400, 32));
    int n = 1;
    while (desktop.topLine(n) == desktop.topLine(n - 1))
        ++n;
    ASSERT_EQ(desktop.topLine(n), desktop.topLine(n - 1) + 1);
    desktop.renderFull(n - 1, a.view());
    desktop.renderFull(n, b.view());
    const Rect text = desktop.editorTextArea();
    const int lh = desktop.textLineHeight();
    int differing = 0;
    // The left part of the text area, which the file window (at 30 % of the width) does not cover.
    const int right = std::min(text.right, 640 * 30 / 100 - 1);
    ASSERT_GT(right - text.left, 40);
    // Each pixel at row y of frame n must equal the pixel one line height lower in frame n - 1,
    // meaning the text moved up by exactly one line. Here right is 640 * 30 / 100 - 1 = 191.
    for (int y = text.top; y + lh <= text.bottom; ++y) {
        for (int x = text.left; x <= right; ++x) {
            ASSERT_TRUE(std::memcmp(b.view().pixel(x, y), a.view().pixel(x, y + lh), 3) == 0)
                << x << "," << y;
            differing += !samePixel(b.view(), a.view(), x, y);
        }
    }
    EXPECT_GT(differing, 0); // the text did move
}

// Every name parses and prints back the same; an unknown name gives no value.
TEST(DemoDesktop, ScenarioNamesRoundTrip) {
    for (const char* name : {"idle", "typing", "scrolling", "window-drag", "video", "mixed"}) {
        const auto s = parseDemoScenario(name);
        ASSERT_TRUE(s.has_value()) << name;
        EXPECT_STREQ(demoScenarioName(*s), name);
    }
    EXPECT_FALSE(parseDemoScenario("dance").has_value());
}

// A 333x200 region at (100, 50) at 16 bits. The coded width is 336, and the second start returns
// true without touching the first settings.
TEST(DemoDesktopSource, RegionAndDepthFollowOptions) {
    DemoDesktopSource src(smallConfig(DemoScenario::WindowDrag));
    CaptureOptions o;
    o.region = CaptureRegion{100, 50, 100 + 333, 50 + 200};
    o.depth = 16;
    ASSERT_TRUE(src.start(o));
    EXPECT_TRUE(src.start(CaptureOptions{})); // second start changes nothing
    EXPECT_EQ(src.sourceDepth(), 16);
    EXPECT_EQ(src.realWidth(), 333);
    EXPECT_EQ(src.codedWidth(), 336);
    ASSERT_TRUE(src.captureFrame());
    for (int n = 1; n < 30; ++n)
        src.captureFrame();
    const FrameView fb = src.frameBuffer();
    const FrameView screen = src.screen();
    for (int y = 0; y < 200; y += 3) {
        // 333 & ~7 is 328, so columns 0..327 are checked. Each expected pixel is the screen pixel
        // without its fourth byte, passed through 565 and back.
        for (int x = 0; x <= (333 & ~7) - 1; x += 3) { // columns past the last zone edge stay grey
            uint32_t expect;
            std::memcpy(&expect, screen.pixel(x + 100, y + 50), 4);
            ASSERT_EQ(readPixel(fb, x, y), fromPixel565(toPixel565(expect & 0xFFFFFF))) << x << "," << y;
        }
    }
    // After stop, capturing reports nothing.
    src.stop();
    EXPECT_FALSE(src.isCapturing());
    EXPECT_FALSE(src.captureFrame());
}

// The region ends at 800 on a 640-wide screen, so start fails.
TEST(DemoDesktopSource, RegionOutsideScreenFails) {
    DemoDesktopSource src(smallConfig(DemoScenario::Idle));
    CaptureOptions o;
    o.region = CaptureRegion{700, 0, 800, 100};
    EXPECT_FALSE(src.start(o));
}

// A 40x30 screen must not fault over 100 frames; width 40 is coded as 48.
TEST(DemoDesktop, TinyScreenRendersWithoutFault) {
    DemoConfig c = smallConfig(DemoScenario::Mixed);
    c.width = 40;
    c.height = 30;
    DemoDesktopSource src(c);
    ASSERT_TRUE(src.start(CaptureOptions{}));
    for (int n = 0; n < 100; ++n)
        src.captureFrame();
    EXPECT_EQ(src.codedWidth(), 48);
}

} // namespace
} // namespace zv
