// XFixes cursor source, the input-desktop guard across a lost X server, and the backend chooser.
// GoogleTest comes before any Xlib header: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

// The code under test.
#include "capture/demo/DemoDesktopSource.h"
#include "capture/x11/CaptureFactory.h"
#include "capture/x11/CaptureLog.h"
#include "capture/x11/X11CaptureSource.h"
#include "capture/x11/X11CursorSource.h"
#include "capture/x11/X11DesktopGuard.h"
#include "capture/x11/tests/X11TestSupport.h"

#include <X11/Xutil.h>
#include <lzo/lzo1x.h>

namespace zv::test {
namespace {

// Reads one pixel of a cursor bitmap stored bottom row first, four bytes per pixel with blue,
// green and red in bytes 0 to 2, and returns it as 0xRRGGBB; the fourth byte is not read.
uint32_t bitmapPixel(const std::vector<uint8_t>& bitmap, int x, int y) {
    const uint8_t* p = bitmap.data() + ((kCursorSize - 1 - y) * kCursorSize + x) * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Each test gets its own 640 x 480, 24-bit Xvfb, a drawing client, and a cursor source that covers
// the whole screen.
class CursorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips rather than fails when Xvfb is absent, so the suite still passes on machines
        // without it.
        if (!XvfbServer::installed())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(640, 480, 24));
        m_client = std::make_unique<TestClient>(m_server.name());
        // The connection is shared, so a capture source can later be built on the same one the
        // cursor source uses.
        m_connection = std::make_shared<X11Connection>(m_server.name());
        ASSERT_TRUE(m_connection->open());
        m_cursor = std::make_unique<X11CursorSource>(m_connection);
        m_cursor->setRegion(CaptureRegion{0, 0, 640, 480});
    }
    std::vector<uint8_t> message() {
        std::vector<uint8_t> out;
        EXPECT_TRUE(m_cursor->buildMessage(out));
        return out;
    }

    XvfbServer m_server;
    std::unique_ptr<TestClient> m_client;
    std::shared_ptr<X11Connection> m_connection;
    std::unique_ptr<X11CursorSource> m_cursor;
};

// The first update always reports a full shape; a second update with no movement reports nothing.
TEST_F(CursorTest, MovingWithoutShapeChangeSendsOnlyThePosition) {
    m_client->warpPointer(10, 10);
    ASSERT_TRUE(m_cursor->update());
    EXPECT_EQ(m_cursor->tracker().imageByteCount(), kCursorImageBytes); // the first shape
    EXPECT_FALSE(m_cursor->update());

    m_client->warpPointer(300, 260);
    ASSERT_TRUE(m_cursor->update());
    EXPECT_EQ(m_cursor->tracker().imageByteCount(), 0);
    // The position-only message is 8 bytes. Bytes 2 and 3 hold the length after the first four
    // bytes (4), then x and y follow, low byte first: 300 = 0x012C gives 44, 1 and 260 = 0x0104
    // gives 4, 1.
    EXPECT_EQ(message(), (std::vector<uint8_t>{28, 5, 4, 0, 44, 1, 4, 1}));
    m_client->warpPointer(301, 260);
    ASSERT_TRUE(m_cursor->update());
    EXPECT_EQ(message().size(), 8u);
}

TEST_F(CursorTest, ShapeChangeSendsTheCompressedKeyColourImage) {
    Display* d = m_client->display();
    // 16 x 16 core cursor: mask covers the left 12 columns of the top 10 rows, the source bits
    // choose red where (x + y) is even, black elsewhere.
    unsigned char source[32] = {}, mask[32] = {};
    // Bitmap rows are 2 bytes each, least significant bit first: pixel (x, y) is bit x % 8 of byte
    // y * 2 + x / 8.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (x < 12 && y < 10)
                mask[y * 2 + x / 8] |= 1 << (x % 8);
            if ((x + y) % 2 == 0)
                source[y * 2 + x / 8] |= 1 << (x % 8);
        }
    const Pixmap sourceMap =
        XCreateBitmapFromData(d, m_client->root(), reinterpret_cast<char*>(source), 16, 16);
    const Pixmap maskMap = XCreateBitmapFromData(d, m_client->root(), reinterpret_cast<char*>(mask), 16, 16);
    XColor red{}, black{};
    red.red = 0xFFFF;
    // Set bits in the source are drawn in the foreground colour (red), clear ones in black, and
    // only where the mask is set; the hot spot is (0, 0).
    const Cursor shape = XCreatePixmapCursor(d, sourceMap, maskMap, &red, &black, 0, 0);
    const Window w = m_client->createWindow(50, 50, 300, 300, 0xFFFFFF);
    m_client->warpPointer(20, 20);
    // This records the default shape, so the update after XDefineCursor counts as a shape change.
    m_cursor->update();

    XDefineCursor(d, w, shape);
    // The pointer is moved inside the window (50..349 on both axes) so that its cursor is the one
    // shown.
    m_client->warpPointer(100, 120);
    ASSERT_TRUE(m_cursor->update());
    ASSERT_EQ(m_cursor->tracker().imageByteCount(), kCursorImageBytes);
    const std::vector<uint8_t> m = message();
    ASSERT_GT(m.size(), 8u);
    EXPECT_EQ(m[2] | m[3] << 8, static_cast<int>(m.size()) - 4);
    EXPECT_EQ(m[4] | m[5] << 8, 100);
    EXPECT_EQ(m[6] | m[7] << 8, 120);

    // The 64 spare bytes let an overlong result come back with its true length, which the check
    // below then rejects.
    std::vector<uint8_t> image(kCursorImageBytes + 64);
    lzo_uint length = image.size();
    ASSERT_EQ(lzo1x_decompress_safe(m.data() + 8, m.size() - 8, image.data(), &length, nullptr), LZO_E_OK);
    ASSERT_EQ(length, static_cast<lzo_uint>(kCursorImageBytes));
    for (int y = 0; y < kCursorSize; ++y)
        for (int x = 0; x < kCursorSize; ++x) {
            // Outside the 12 x 10 mask every pixel must be the key colour; inside, red and black
            // alternate in a checkerboard.
            const uint32_t want =
                x < 12 && y < 10 ? ((x + y) % 2 == 0 ? 0xFF0000u : 0x000000u) : kCursorKeyColour;
            ASSERT_EQ(bitmapPixel(image, x, y), want) << x << "," << y;
        }

    // Same shape again: position only.
    m_client->warpPointer(110, 120);
    ASSERT_TRUE(m_cursor->update());
    EXPECT_EQ(message().size(), 8u);
}

TEST_F(CursorTest, OutsideTheRegionReportsZeroOnThatAxis) {
    // Positions are relative to the region, and an axis outside it reads 0. For example, (50, 250)
    // gives x 0 (left of 200) and y 250 - 100 = 150, while (250, 400) gives x 50 and y 0 (below
    // 300).
    m_cursor->setRegion(CaptureRegion{200, 100, 400, 300});
    m_client->warpPointer(50, 250);
    m_cursor->update();
    EXPECT_EQ(m_cursor->tracker().position(), (CursorPoint{0, 150}));
    m_client->warpPointer(250, 400);
    m_cursor->update();
    EXPECT_EQ(m_cursor->tracker().position(), (CursorPoint{50, 0}));
}

TEST_F(CursorTest, MarksTheSquareAroundTheCursor) {
    X11CaptureConfig config;
    config.displayName = m_server.name();
    // The capture source reuses the cursor's connection.
    X11CaptureSource source(m_connection, config);
    ASSERT_TRUE(source.start({}));
    source.captureFrame();
    ASSERT_FALSE(source.captureFrame());
    m_client->warpPointer(200, 150);
    m_cursor->updateFor(source);
    m_cursor->markDirtyAreas(source);
    ASSERT_TRUE(source.captureFrame());
    const std::vector<int> zones = dirtyZones(source);
    ASSERT_EQ(zones.size(), 1u);
    const Rect r = source.dirtyRect(zones[0]);
    // The marked square is 64 x 64 around the pointer: 200 - 32 = 168 to 231, and 150 - 32 = 118
    // to 181. It falls in a single zone.
    EXPECT_EQ(r.left, 168);
    EXPECT_EQ(r.right, 231);
    EXPECT_EQ(r.top, 118);
    EXPECT_EQ(r.bottom, 181);
}

// Red-dominated pixels in the middle band of the frame, where the notice is written.
int noticePixels(CaptureSource& source) {
    const FrameView frame = source.frameBuffer();
    int count = 0;
    // Scans the band from 5 rows above the middle to 39 rows below it, within the real width, and
    // counts strongly red pixels, meaning red above 0xC0 and green and blue below 0x40.
    for (int y = frame.height / 2 - 5; y < frame.height / 2 + 40 && y < frame.height; ++y)
        for (int x = 0; x < source.realWidth(); ++x) {
            const uint32_t p = readPixel(frame, x, y);
            if ((p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40)
                ++count;
        }
    return count;
}

TEST(DesktopGuard, LostServerShowsTheNoticeAndCaptureResumesOnANewOne) {
    ZV_REQUIRE_XVFB();
    std::vector<std::string> log;
    // Collects every capture log line so that the guard's messages can be checked after the server
    // is lost.
    setCaptureLogSink([&](const std::string& line) { log.push_back(line); });
    XvfbServer server;
    ASSERT_TRUE(server.start(640, 480, 24));
    {
        TestClient client(server.name());
        client.fill(client.root(), 0, 0, 640, 480, 0x3060C0);
        client.sync();
    }
    X11CaptureConfig config;
    config.displayName = server.name();
    X11CaptureSource source(config);
    X11DesktopGuard guard(source.connection());
    ASSERT_TRUE(source.start({}));
    source.captureFrame();
    EXPECT_TRUE(guard.keepOnInputDesktop(true, source, 0));
    EXPECT_EQ(readPixel(source.frameBuffer(), 10, 10), 0x3060C0u);
    EXPECT_EQ(noticePixels(source), 0);

    server.kill();
    // Capturing with the server gone has to return without taking the process down.
    source.captureFrame(); // must return, not end the process
    // At time 1000 the guard finds that no display can be reached and reports false. The next
    // capture then paints the notice over the last frame.
    EXPECT_FALSE(guard.keepOnInputDesktop(true, source, 1000));
    source.captureFrame();
    EXPECT_GT(noticePixels(source), 30);
    EXPECT_EQ(readPixel(source.frameBuffer(), 10, 10), 0x3060C0u); // the rest keeps the last picture
    const std::string tagLine = "none " + server.name() + " 0";
    EXPECT_NE(std::find(log.begin(), log.end(), tagLine), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "not open,null"), log.end());

    // Checks come at most every 200 ms.
    ASSERT_TRUE(server.start(640, 480, 24, server.number()));
    {
        TestClient client(server.name());
        client.fill(client.root(), 0, 0, 640, 480, 0x20A040);
        client.sync();
    }
    // At 1100 only 100 ms have passed since the check at 1000, so no check runs and the answer
    // stays false. At 1200 the check runs and reaches the restarted server.
    EXPECT_FALSE(guard.keepOnInputDesktop(true, source, 1100));
    EXPECT_TRUE(guard.keepOnInputDesktop(true, source, 1200));
    // After reconnecting, the whole frame is captured again: the notice is gone and the new fill
    // shows everywhere.
    EXPECT_TRUE(source.captureFrame());
    EXPECT_EQ(noticePixels(source), 0);
    EXPECT_EQ(readPixel(source.frameBuffer(), 10, 10), 0x20A040u);
    EXPECT_EQ(readPixel(source.frameBuffer(), 320, 250), 0x20A040u);
    setCaptureLogSink({});
}

TEST(DesktopGuard, DisabledGuardAlwaysAnswersOne) {
    auto connection = std::make_shared<X11Connection>(":239"); // nothing there
    X11DesktopGuard guard(connection);
    // When disabled, the guard answers 1 without touching the unreachable display. switchToDesktop
    // given an explicit name still answers 0.
    EXPECT_EQ(guard.isOnInputDesktop(false, 0), 1);
    EXPECT_EQ(guard.switchToDesktop(false), 1);
    EXPECT_EQ(guard.switchToDesktop(false, ":0"), 0);
    std::vector<std::string> log;
    setCaptureLogSink([&](const std::string& line) { log.push_back(line); });
    // When enabled and no server can be reached, both calls answer 0. The log lines carry the
    // display name and the number passed in (7), and the name passed to switchToDesktop.
    EXPECT_EQ(guard.isOnInputDesktop(true, 7), 0);
    EXPECT_EQ(guard.switchToDesktop(true, ":238"), 0);
    setCaptureLogSink({});
    EXPECT_EQ(log, (std::vector<std::string>{"none :239 7", "not open,:238"}));
}

TEST(CaptureFactory, ChoosesByNameAndFallsBackToTheDemo) {
    // An unknown backend name yields no source, while "demo" yields a demo source that also has a
    // cursor source.
    EXPECT_EQ(createCaptureSource("bogus"), nullptr);
    auto demo = createCaptureSource("demo");
    ASSERT_NE(dynamic_cast<DemoDesktopSource*>(demo.get()), nullptr);
    ASSERT_NE(createCursorSource(*demo), nullptr);
    setCaptureLogSink([](const std::string&) {});
    // With no backend named and no reachable display, the chooser falls back to the demo; its log
    // output is muted here. Naming "x11" is obeyed even with no display.
    EXPECT_EQ(chooseCaptureBackend("", ":239"), CaptureBackend::Demo);
    setCaptureLogSink({});
    EXPECT_EQ(chooseCaptureBackend("x11", ":239"), CaptureBackend::X11);
    if (!XvfbServer::installed())
        return;
    XvfbServer server;
    ASSERT_TRUE(server.start(320, 240, 24));
    // With a live server and no backend named, the X11 source is chosen, and its cursor source
    // reports the first shape on its first update.
    auto x11 = createCaptureSource("", server.name());
    ASSERT_NE(dynamic_cast<X11CaptureSource*>(x11.get()), nullptr);
    ASSERT_TRUE(x11->start({}));
    auto cursor = createCursorSource(*x11);
    ASSERT_NE(dynamic_cast<X11CursorSource*>(cursor.get()), nullptr);
    EXPECT_TRUE(cursor->update());
}

} // namespace
} // namespace zv::test
