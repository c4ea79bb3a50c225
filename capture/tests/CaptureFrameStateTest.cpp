// Tests of the frame cycle: buffers, header, dirty hand-over and the previous frame.
#include "capture/CaptureFrameState.h"

#include "capture/PixelFormat.h"

#include <gtest/gtest.h>
#include <vector>

namespace zv {
namespace {

// Builds w*h BGRA pixels of one 0xRRGGBB colour. Byte 0 is blue, byte 2 is red and alpha is 255,
// so 0xFF0000 gives 00 00 FF FF per pixel.
std::vector<uint8_t> solidBgra(int w, int h, uint32_t rgb) {
    std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<uint8_t>(rgb);
        px[i + 1] = static_cast<uint8_t>(rgb >> 8);
        px[i + 2] = static_cast<uint8_t>(rgb >> 16);
        px[i + 3] = 255;
    }
    return px;
}

// 2560x1440 is clamped to 1920x1080. The coded height rounds 1080 up to 1088, a multiple of 16.
// The header describes the coded size, so a 16-bit frame needs 2 * 1920 * 1088 bytes.
TEST(CaptureFrameState, LargeRegionClampsAndCodes) {
    CaptureFrameState s;
    ASSERT_TRUE(s.configure(CaptureRegion{0, 0, 2560, 1440}, 16, false));
    EXPECT_EQ(s.realWidth(), 1920);
    EXPECT_EQ(s.realHeight(), 1080);
    EXPECT_EQ(s.codedWidth(), 1920);
    EXPECT_EQ(s.codedHeight(), 1088);
    const BitmapInfoHeader h = s.imageHeader();
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.width, 1920);
    EXPECT_EQ(h.height, 1088);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bitCount, 16);
    EXPECT_EQ(h.imageSize, 2u * 1920 * 1088);
    // The serialized header is little-endian: the width sits in bytes 4 and 5, and the bit count
    // in byte 14.
    const auto bytes = h.serialize();
    EXPECT_EQ(bytes[0], 40);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 1920);
    EXPECT_EQ(bytes[14], 16);
}

TEST(CaptureFrameState, EmptyRegionFails) {
    CaptureFrameState s;
    // Left equals right, so the width is zero; configure fails and the state stays unconfigured.
    EXPECT_FALSE(s.configure(CaptureRegion{10, 10, 10, 50}, 32, false));
    EXPECT_FALSE(s.configured());
}

TEST(CaptureFrameState, TwentyFourBitBufferHasExtraRowAndStartsGrey) {
    CaptureFrameState s;
    // At 24 bits the stride is 64 * 3 = 192 bytes. Both the current and the previous buffer start
    // out filled with 0x595959.
    ASSERT_TRUE(s.configure(CaptureRegion{0, 0, 64, 32}, 24, false));
    const FrameView f = s.currentFrame();
    EXPECT_EQ(f.stride, 64 * 3);
    EXPECT_EQ(readPixel(f, 63, 0), 0x595959u);
    EXPECT_EQ(readPixel(s.previousFrame(), 0, 31), 0x595959u);
    // The extra row lies after the top picture row, so a 4-byte read of the last pixel stays inside.
    const uint8_t* end = f.pixel(63, 0) + 4;
    EXPECT_LE(end, f.bits + f.stride * (f.height + 1));
}

TEST(CaptureFrameState, FirstFrameIsWholeZonesThenOnlyMarks) {
    CaptureFrameState s;
    // The region starts at (100, 200), so screen rectangles are shifted by that amount. The first
    // beginFrame reports every zone dirty in full.
    ASSERT_TRUE(s.configure(CaptureRegion{100, 200, 900, 800}, 32, false));
    ASSERT_TRUE(s.beginFrame());
    for (int i = 0; i < s.zoneCount(); ++i)
        EXPECT_EQ(s.frameDirty(i).right, s.zone(i).right);
    EXPECT_FALSE(s.beginFrame());          // nothing marked since
    s.markDirty(Rect{110, 210, 120, 220}); // screen coordinates
    ASSERT_TRUE(s.beginFrame());
    // The screen mark at (110, 210)-(120, 220) arrives in frame coordinates as (10, 10)-(20, 20),
    // all inside zone 0.
    EXPECT_EQ(s.frameDirty(0).left, 10);
    EXPECT_EQ(s.frameDirty(0).top, 10);
    EXPECT_EQ(s.frameDirty(0).right, 20);
    for (int i = 1; i < s.zoneCount(); ++i)
        EXPECT_TRUE(s.frameDirty(i).empty());
}

// Zone 8 is the last of the 3x3 grid for 800x600. A mark made after beginFrame goes to the pending
// list and only shows up at the next beginFrame.
TEST(CaptureFrameState, MarksDuringAFrameWaitForTheNext) {
    CaptureFrameState s;
    ASSERT_TRUE(s.configure(CaptureRegion{0, 0, 800, 600}, 32, false));
    s.beginFrame();
    s.markDirty(Rect{700, 500, 701, 501});
    EXPECT_TRUE(s.frameDirty(8).right == s.zone(8).right); // this frame's list untouched
    ASSERT_TRUE(s.beginFrame());
    EXPECT_EQ(s.frameDirty(8).left, 700);
}

// After finishFrame, the next beginFrame turns the finished picture into the previous frame. The
// current frame keeps the pixels nobody rewrote, so (30, 30) is still red.
TEST(CaptureFrameState, PreviousHoldsTheFrameHandedOutBefore) {
    CaptureFrameState s;
    ASSERT_TRUE(s.configure(CaptureRegion{0, 0, 64, 48}, 16, false));
    const auto red = solidBgra(64, 48, 0xFF0000);
    const auto blue = solidBgra(64, 48, 0x0000FF);
    s.beginFrame();
    s.writeBgra(Rect{0, 0, 63, 47}, red.data(), 64 * 4);
    s.finishFrame();
    s.markDirty(Rect{8, 8, 15, 15});
    s.beginFrame();
    s.writeBgra(Rect{8, 8, 15, 15}, blue.data(), 64 * 4);
    EXPECT_EQ(readPixel(s.previousFrame(), 10, 10), 0xFF0000u);
    EXPECT_EQ(readPixel(s.currentFrame(), 10, 10), 0x0000FFu);
    EXPECT_EQ(readPixel(s.currentFrame(), 30, 30), 0xFF0000u);
    // This beginFrame comes with no finishFrame before it and nothing marked, yet it still moves
    // the second frame's picture into the previous frame.
    s.beginFrame();
    EXPECT_EQ(readPixel(s.previousFrame(), 10, 10), 0x0000FFu);
}

// With the thumbnail flag on, a 320x240 picture gets a thumbnail 100 pixels wide, refreshed by
// finishFrame. Without the flag, the thumbnail view has null bits.
TEST(CaptureFrameState, ThumbnailFollowsPicture) {
    CaptureFrameState s;
    ASSERT_TRUE(s.configure(CaptureRegion{0, 0, 320, 240}, 32, true));
    ASSERT_TRUE(s.hasThumbnail());
    const auto green = solidBgra(320, 240, 0x00FF00);
    s.beginFrame();
    s.writeBgra(Rect{0, 0, 319, 239}, green.data(), 320 * 4);
    s.finishFrame();
    const FrameView t = s.thumbnail();
    EXPECT_EQ(t.width, 100);
    EXPECT_EQ(readPixel(t, 50, 50), 0x00FF00u);
    CaptureFrameState plain;
    ASSERT_TRUE(plain.configure(CaptureRegion{0, 0, 320, 240}, 32, false));
    EXPECT_EQ(plain.thumbnail().bits, nullptr);
}

TEST(CaptureFrameState, WriteClipsToCodedFrame) {
    CaptureFrameState s;
    // Width 1027 is coded down to 1024. The write starts at x = -3 and runs past column 1023, so
    // it must be clipped on both sides.
    ASSERT_TRUE(s.configure(CaptureRegion{0, 0, 1027, 20}, 32, false)); // coded 1024 wide
    const auto white = solidBgra(1027, 20, 0xFFFFFF);
    s.beginFrame();
    s.writeBgra(Rect{-3, 0, 1026, 15}, white.data(), 1027 * 4);
    EXPECT_EQ(readPixel(s.currentFrame(), 1023, 0), 0xFFFFFFu);
    EXPECT_EQ(readPixel(s.currentFrame(), 0, 15), 0xFFFFFFu);
}

} // namespace
} // namespace zv
