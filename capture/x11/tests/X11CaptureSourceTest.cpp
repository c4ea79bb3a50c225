// X11 capture against a private Xvfb: pixel equality in every depth, dirty zones, regions,
// windows, the clamp, window events and the probe.
// GoogleTest comes before any Xlib header: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

// The code under test.
#include "capture/CursorImage.h"
#include "capture/x11/X11CaptureSource.h"
#include "capture/x11/tests/X11TestSupport.h"

#include <tuple>

namespace zv::test {

namespace {

class XvfbTest : public ::testing::Test {
  protected:
    // Starts a server of the given size and a client on it.
    void startServer(int width, int height, int depth = 24) {
        ASSERT_TRUE(m_server.start(width, height, depth)) << "Xvfb did not start";
        m_width = width;
        m_height = height;
        m_client = std::make_unique<TestClient>(m_server.name());
        ASSERT_TRUE(m_client->ok());
    }
    X11CaptureConfig config(bool shm = true, bool damage = true) const {
        X11CaptureConfig c;
        c.displayName = m_server.name();
        c.useShm = shm;
        c.useDamage = damage;
        c.adaptiveProbe = false;
        return c;
    }
    std::string compare(CaptureSource& source) {
        return compareWithServer(source, *m_client, m_width, m_height);
    }

    // Windows, rectangles, text and an image.
    void drawScene() {
        TestClient& c = *m_client;
        c.fill(c.root(), 0, 0, m_width, m_height, 0x204080);
        const Window a = c.createWindow(40, 30, 300, 200, 0xE0E0E0, "scene-a");
        c.fill(a, 10, 10, 120, 40, 0xC03020);
        c.text(a, 20, 90, "Zelvane capture 0123456789", 0x000000);
        c.putPattern(a, 150, 60, 120, 100, 7);
        c.createWindow(250, 180, 200, 150, 0x30A050, "scene-b");
        c.fill(c.root(), 500, 20, 90, 300, 0xF0F020);
        c.sync();
    }

    XvfbServer m_server;
    std::unique_ptr<TestClient> m_client;
    int m_width = 0;
    int m_height = 0;
};

// depth, MIT-SHM
class PixelEquality : public XvfbTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(PixelEquality, FramesEqualTheServerAndOnlyChangesAreDirty) {
    ZV_REQUIRE_XVFB();
    const auto [depth, shm] = GetParam();
    startServer(640, 480);
    drawScene();
    X11CaptureSource source(config(shm));
    CaptureOptions options;
    options.depth = depth;
    ASSERT_TRUE(source.start(options));
    EXPECT_EQ(source.usingShm(), shm);
    EXPECT_TRUE(source.usingDamage());
    EXPECT_EQ(source.sourceDepth(), depth);
    EXPECT_TRUE(source.captureFrame());
    EXPECT_EQ(compare(source), "");

    // Nothing drawn: nothing dirty, nothing captured.
    EXPECT_FALSE(source.captureFrame());
    EXPECT_TRUE(dirtyZones(source).empty());

    // Move a window, draw an image: the frame follows.
    const Window w = m_client->createWindow(100, 300, 160, 120, 0x8020C0, "mover");
    m_client->putPattern(w, 10, 10, 100, 80, 11);
    m_client->move(w, 380, 280);
    m_client->text(m_client->root(), 20, 470, "typed text", 0xFFFFFF);
    m_client->sync();
    EXPECT_TRUE(source.captureFrame());
    EXPECT_EQ(compare(source), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, PixelEquality,
                         ::testing::Combine(::testing::Values(15, 16, 24, 32),
                                            ::testing::Values(true, false)));

// A 16-bit server delivers 5-6-5 pixels, which go through the channel masks.
TEST_F(XvfbTest, SixteenBitServerInEveryFrameDepth) {
    ZV_REQUIRE_XVFB();
    startServer(640, 480, 16);
    drawScene();
    for (int depth : {0, 15, 24, 32}) {
        SCOPED_TRACE(depth);
        X11CaptureSource source(config());
        CaptureOptions options;
        options.depth = depth;
        ASSERT_TRUE(source.start(options));
        EXPECT_EQ(source.sourceDepth(), depth == 0 ? 16 : depth);
        source.captureFrame();
        EXPECT_EQ(compare(source), "");
    }
}

TEST_F(XvfbTest, DrawnRectangleDirtiesExactlyTheZonesItTouches) {
    ZV_REQUIRE_XVFB();
    startServer(800, 600);
    X11CaptureSource source(config());
    ASSERT_TRUE(source.start({}));
    source.captureFrame();
    ASSERT_FALSE(source.captureFrame());
    // Zones are 320 x 240: this rectangle crosses the first column and row boundaries.
    m_client->fill(m_client->root(), 300, 200, 50, 60, 0xFF0000);
    m_client->sync();
    ASSERT_TRUE(source.captureFrame());
    EXPECT_EQ(dirtyZones(source), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(source.dirtyRect(0).left, 300);
    EXPECT_EQ(source.dirtyRect(0).bottom, 239);
    EXPECT_EQ(source.dirtyRect(4).right, 349);
    EXPECT_EQ(source.dirtyRect(4).bottom, 259);
    EXPECT_EQ(compare(source), "");
}

TEST_F(XvfbTest, RegionIsCodedToSixteenAndCapturedExactly) {
    ZV_REQUIRE_XVFB();
    startServer(1600, 900);
    drawScene();
    X11CaptureSource source(config());
    CaptureOptions options;
    options.region = CaptureRegion{100, 50, 100 + 1366, 50 + 768};
    ASSERT_TRUE(source.start(options));
    EXPECT_EQ(source.codedWidth(), 1376);
    EXPECT_EQ(source.codedHeight(), 768);
    source.captureFrame();
    EXPECT_EQ(compare(source), "");
    // The ten columns beyond the real width are never copied: grey.
    EXPECT_EQ(readPixel(source.frameBuffer(), 1370, 10), atDepth(0x595959, source.sourceDepth()));
}

TEST_F(XvfbTest, RegionReachingOffTheScreenShowsGreyThere) {
    ZV_REQUIRE_XVFB();
    startServer(640, 480);
    drawScene();
    X11CaptureSource source(config());
    CaptureOptions options;
    options.region = CaptureRegion{500, 400, 900, 700};
    ASSERT_TRUE(source.start(options));
    source.captureFrame();
    EXPECT_EQ(compare(source), "");
}

TEST_F(XvfbTest, LargeScreenIsClampedToItsTopLeft) {
    ZV_REQUIRE_XVFB();
    startServer(2560, 1440);
    drawScene();
    m_client->fill(m_client->root(), 1900, 1060, 200, 200, 0x00FF00);
    m_client->sync();
    X11CaptureSource source(config());
    ASSERT_TRUE(source.start({}));
    EXPECT_EQ(source.realWidth(), 1920);
    EXPECT_EQ(source.realHeight(), 1080);
    EXPECT_EQ(source.codedWidth(), 1920);
    EXPECT_EQ(source.codedHeight(), 1088);
    EXPECT_EQ(source.sourceDepth(), 24); // the screen's depth when none is asked for
    source.captureFrame();
    EXPECT_EQ(compare(source), "");
    EXPECT_EQ(readPixel(source.frameBuffer(), 100, 1085), 0x595959u);
}

TEST_F(XvfbTest, FollowsAWindowFoundByTitleAsItMoves) {
    ZV_REQUIRE_XVFB();
    startServer(800, 600);
    drawScene();
    const Window w = m_client->createWindow(60, 70, 200, 120, 0x406080, "followed window");
    m_client->putPattern(w, 0, 0, 200, 120, 3);
    m_client->sync();
    X11CaptureSource source(config());
    CaptureOptions options;
    options.windowTitle = "followed window";
    ASSERT_TRUE(source.start(options));
    ASSERT_EQ(source.window(), std::optional<uint64_t>(w));
    EXPECT_EQ(source.region().left, 60);
    EXPECT_EQ(source.region().top, 70);
    EXPECT_EQ(source.realWidth(), 200);
    source.captureFrame();
    EXPECT_EQ(compare(source), "");

    m_client->move(w, 420, 300);
    m_client->sync();
    ASSERT_TRUE(source.captureFrame());
    EXPECT_EQ(source.region().left, 420);
    EXPECT_EQ(source.region().top, 300);
    EXPECT_EQ(compare(source), "");
    // The picture is the window's pattern at its new place.
    EXPECT_EQ(readPixel(source.frameBuffer(), 5, 5), m_client->rootPixels(425, 305, 1, 1)[0]);
}

TEST_F(XvfbTest, FollowsAWindowGivenById) {
    ZV_REQUIRE_XVFB();
    startServer(640, 480);
    const Window w = m_client->createWindow(10, 20, 100, 64, 0xAA5500);
    X11CaptureSource source(config(true, false)); // the probe has to follow the move too
    CaptureOptions options;
    options.windowId = w;
    ASSERT_TRUE(source.start(options));
    source.captureFrame();
    m_client->move(w, 300, 200);
    m_client->sync();
    source.captureFrame();
    EXPECT_EQ(source.region().left, 300);
    EXPECT_EQ(compare(source), "");
}

TEST_F(XvfbTest, ThumbnailIsKeptWithItsFlag) {
    ZV_REQUIRE_XVFB();
    startServer(640, 480);
    m_client->fill(m_client->root(), 0, 0, 640, 480, 0x00FF00);
    m_client->sync();
    X11CaptureSource source(config());
    CaptureOptions options;
    options.flags = kCaptureThumbnail | kCaptureLayered;
    ASSERT_TRUE(source.start(options));
    source.captureFrame();
    const FrameView thumb = source.thumbnail();
    ASSERT_NE(thumb.bits, nullptr);
    EXPECT_EQ(thumb.width, 100);
    EXPECT_EQ(readPixel(thumb, 50, 50), 0x00FF00u);
}

TEST_F(XvfbTest, SecondStartChangesNothing) {
    ZV_REQUIRE_XVFB();
    startServer(640, 480);
    X11CaptureSource source(config());
    CaptureOptions options;
    options.region = CaptureRegion{0, 0, 320, 240};
    ASSERT_TRUE(source.start(options));
    ASSERT_TRUE(source.start({}));
    EXPECT_EQ(source.realWidth(), 320);
}

TEST(X11CaptureSourceNoServer, StartFailsWithoutADisplay) {
    X11CaptureConfig c;
    c.displayName = ":239"; // nothing listens there
    X11CaptureSource source(c);
    EXPECT_FALSE(source.start({}));
    EXPECT_FALSE(source.captureFrame());
}

// Window activity alone (no DAMAGE, no probe): foreign windows mark their rectangles, the
// program's own windows do not.
TEST_F(XvfbTest, WindowEventsMarkForeignWindowsOnly) {
    ZV_REQUIRE_XVFB();
    startServer(800, 600);
    X11CaptureConfig c = config(true, false);
    c.probeWhenNoDamage = false;
    X11CaptureSource source(c);
    ASSERT_TRUE(source.start({}));
    source.captureFrame();
    ASSERT_FALSE(source.captureFrame());

    m_client->createWindow(500, 50, 100, 100, 0x123456, "own", /*ownPid=*/true);
    EXPECT_FALSE(source.captureFrame());

    const Window foreign = m_client->createWindow(20, 30, 100, 80, 0x654321, "foreign");
    ASSERT_TRUE(source.captureFrame());
    EXPECT_EQ(dirtyZones(source), (std::vector<int>{0}));
    EXPECT_EQ(source.dirtyRect(0).left, 20);
    EXPECT_EQ(source.dirtyRect(0).right, 119);
    EXPECT_EQ(source.dirtyRect(0).bottom, 109);
    EXPECT_EQ(readPixel(source.frameBuffer(), 60, 60), 0x654321u);
    EXPECT_NE(readPixel(source.frameBuffer(), 550, 100), 0x123456u); // the own window was never copied

    // A move marks where it was and where it is.
    m_client->move(foreign, 700, 500);
    m_client->sync();
    ASSERT_TRUE(source.captureFrame());
    EXPECT_EQ(dirtyZones(source).front(), 0);
    EXPECT_EQ(dirtyZones(source).back(), source.zoneCount() - 1);
    EXPECT_EQ(readPixel(source.frameBuffer(), 60, 60), m_client->rootPixels(60, 60, 1, 1)[0]);
    EXPECT_EQ(readPixel(source.frameBuffer(), 750, 550), 0x654321u);
}

// The same scripted activity seen through DAMAGE and through the probe: every sample point inside a
// damaged area is covered by the probe's marks, and the probe marks nothing far from any damage.
constexpr int kPointerX = 790, kPointerY = 590;

TEST_F(XvfbTest, ProbeFindsWhatDamageFinds) {
    ZV_REQUIRE_XVFB();
    startServer(800, 600);
    drawScene();
    m_client->warpPointer(kPointerX, kPointerY);
    for (int depth : {16, 24, 32}) {
        SCOPED_TRACE(depth);
        X11CaptureSource damage(config(true, true));
        X11CaptureSource probe(config(true, false));
        CaptureOptions options;
        options.depth = depth;
        ASSERT_TRUE(damage.start(options));
        ASSERT_TRUE(probe.start(options));
        ASSERT_TRUE(probe.probing());
        damage.captureFrame();
        probe.captureFrame(); // first probe: the reference image
        damage.captureFrame();
        probe.captureFrame();
        // Every fast probe keeps the 64 x 64 square around the cursor dirty, nothing else.
        const Rect cursor = cursorDirtyRect(kPointerX, kPointerY, probe.region());
        auto withinCursor = [&](const Rect& r) {
            return r.left >= cursor.left && r.right <= cursor.right && r.top >= cursor.top &&
                   r.bottom <= cursor.bottom;
        };
        for (int zone : dirtyZones(probe))
            EXPECT_TRUE(withinCursor(probe.dirtyRect(zone))) << "zone " << zone;

        const std::vector<uint32_t> before = m_client->rootPixels(0, 0, 800, 600);
        const uint32_t colour = depth == 16 ? 0x00FFFF : depth == 24 ? 0xFF8000 : 0x0000FF;
        m_client->fill(m_client->root(), 30 + depth, 400, 64, 40, colour);
        m_client->fill(m_client->root(), 610, 100, 33, 200, colour);
        const Window w = m_client->createWindow(300 + depth * 2, 420, 120, 90, 0x102030 + depth);
        m_client->putPattern(w, 0, 0, 120, 90, depth);
        m_client->sync();
        const std::vector<uint32_t> after = m_client->rootPixels(0, 0, 800, 600);
        ASSERT_TRUE(damage.captureFrame());
        ASSERT_TRUE(probe.captureFrame());
        auto inside = [](const Rect& r, int x, int y) {
            return !r.empty() && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
        };
        // Every sample point whose pixel changed is found by both, and the probe copied it.
        int changedSamples = 0;
        for (int y = 4; y < 600; y += 8) {
            for (int x = 4; x < 800; x += 8) {
                const std::size_t at = static_cast<std::size_t>(y) * 800 + x;
                if (atDepth(before[at], depth) == atDepth(after[at], depth))
                    continue;
                ++changedSamples;
                bool byDamage = false, byProbe = false;
                for (int i = 0; i < damage.zoneCount(); ++i) {
                    byDamage = byDamage || inside(damage.dirtyRect(i), x, y);
                    byProbe = byProbe || inside(probe.dirtyRect(i), x, y);
                }
                ASSERT_TRUE(byDamage) << x << "," << y;
                ASSERT_TRUE(byProbe) << x << "," << y;
                ASSERT_EQ(readPixel(probe.frameBuffer(), x, y), atDepth(after[at], depth)) << x << "," << y;
            }
        }
        EXPECT_GT(changedSamples, 300);
        // The probe marks nothing (beyond the cursor square) farther from the damage than its marking
        // rules reach: 8 rows around a sample, up to 14 columns (a 24-bit word's other sample).
        for (int i = 0; i < damage.zoneCount(); ++i) {
            const Rect d = damage.dirtyRect(i);
            const Rect p = probe.dirtyRect(i);
            if (p.empty() || withinCursor(p))
                continue;
            ASSERT_FALSE(d.empty()) << "zone " << i;
            EXPECT_GE(p.left, d.left - 14);
            EXPECT_LE(p.right, d.right + 14);
            EXPECT_GE(p.top, d.top - 8);
            EXPECT_LE(p.bottom, d.bottom + 8);
        }
    }
}

} // namespace

} // namespace zv::test
