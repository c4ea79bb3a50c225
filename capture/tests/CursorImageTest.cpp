// The platform-free cursor logic: key-colour bitmap, position rules, tracker and cursor message.
#include "capture/CursorImage.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <vector>

namespace zv {
namespace {

// The bitmap is 32x32 BGRA stored bottom row first, so picture row y is memory row kCursorSize - 1
// - y. Row 0 starts at byte (31 * 32 + x) * 4. The result is 0xRRGGBB; byte 3 is ignored.
uint32_t bitmapPixel(const CursorBitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.data() + ((kCursorSize - 1 - y) * kCursorSize + x) * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Decompresses into a buffer 16 bytes larger than one image; length goes in as the capacity and
// comes back as the bytes written. Any LZO error gives an empty vector, which the caller's size
// check then rejects.
std::vector<uint8_t> decompress(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> out(kCursorImageBytes + 16);
    lzo_uint length = out.size();
    if (lzo1x_decompress_safe(data, size, out.data(), &length, nullptr) != LZO_E_OK)
        return {};
    out.resize(length);
    return out;
}

TEST(CursorBitmap, OpaqueTransparentAndTranslucentPixels) {
    // Row 0: opaque white, opaque black, transparent, half-transparent black (premultiplied),
    // opaque key colour, opaque red.
    const uint32_t row[6] = {0xFFFFFFFF, 0xFF000000, 0x00000000, 0x80000000, 0xFF008080, 0xFFFF0000};
    CursorBitmap bitmap;
    renderCursorBitmap(CursorPicture{6, 1, row}, bitmap);
    EXPECT_EQ(bitmapPixel(bitmap, 0, 0), 0xFFFFFFu); // white over the key stays white
    EXPECT_EQ(bitmapPixel(bitmap, 1, 0), 0x000000u);
    EXPECT_EQ(bitmapPixel(bitmap, 2, 0), kCursorKeyColour); // transparent
    EXPECT_EQ(bitmapPixel(bitmap, 3, 0), 0x7F7F7Fu);        // half black over white
    EXPECT_EQ(bitmapPixel(bitmap, 4, 0), kCursorKeyColour); // cannot be told from transparency
    EXPECT_EQ(bitmapPixel(bitmap, 5, 0), 0xFF0000u);
    EXPECT_EQ(bitmapPixel(bitmap, 31, 31), kCursorKeyColour); // outside the picture
    // Bottom row first in memory: picture row 0 is the last memory row; unused bytes are 0.
    EXPECT_EQ(bitmap[(31 * 32 + 0) * 4 + 0], 0xFF);
    // Byte 3 of each written pixel is 0.
    EXPECT_EQ(bitmap[(31 * 32 + 1) * 4 + 3], 0);
}

// A 48x40 picture is cut to its top-left 32x32. (31, 31) is copied; (32, 31) lies outside the
// bitmap.
TEST(CursorBitmap, LargerCursorsAreClipped) {
    std::vector<uint32_t> big(48 * 40, 0xFF0000FF);
    big[31 * 48 + 31] = 0xFF00FF00;
    big[31 * 48 + 32] = 0xFFFF0000; // beyond the bitmap
    CursorBitmap bitmap;
    renderCursorBitmap(CursorPicture{48, 40, big.data()}, bitmap);
    EXPECT_EQ(bitmapPixel(bitmap, 31, 31), 0x00FF00u);
    EXPECT_EQ(bitmapPixel(bitmap, 30, 31), 0x0000FFu);
    EXPECT_EQ(bitmapPixel(bitmap, 0, 0), 0x0000FFu);
}

struct PositionCase {
    int x, y;
    CursorPoint want;
};
class CursorPosition : public ::testing::TestWithParam<PositionCase> {};

// Each axis is handled on its own: inside the region it gives the offset from left or top,
// otherwise 0. x = 500 is past the right edge and gives 0, while y = 60 gives 10.
TEST_P(CursorPosition, RelativeToTheRegionAndZeroOutside) {
    const CaptureRegion region{100, 50, 500, 350};
    const PositionCase& c = GetParam();
    EXPECT_EQ(cursorPositionInRegion(c.x, c.y, region), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorPosition,
                         ::testing::Values(PositionCase{150, 60, {50, 10}}, PositionCase{100, 50, {0, 0}},
                                           PositionCase{499, 349, {399, 299}}, PositionCase{500, 60, {0, 10}},
                                           PositionCase{50, 60, {0, 10}}, PositionCase{150, 20, {50, 0}},
                                           PositionCase{150, 350, {50, 0}}, PositionCase{-5, -5, {0, 0}}));

// A 64-pixel square from 32 before to 31 after the cursor: 400 gives 368..431. At (5, 590) the
// square is clipped to 0..36 and to a bottom of 599. A cursor far outside gives an empty
// rectangle.
TEST(CursorDirtyRect, SquareAroundTheCursorClippedToTheRegion) {
    const CaptureRegion region{0, 0, 800, 600};
    const Rect r = cursorDirtyRect(400, 300, region);
    EXPECT_EQ(r.left, 368);
    EXPECT_EQ(r.right, 431);
    EXPECT_EQ(r.top, 268);
    EXPECT_EQ(r.bottom, 331);
    const Rect corner = cursorDirtyRect(5, 590, region);
    EXPECT_EQ(corner.left, 0);
    EXPECT_EQ(corner.right, 36);
    EXPECT_EQ(corner.bottom, 599);
    EXPECT_TRUE(cursorDirtyRect(2000, 2000, region).empty());
}

// update takes a shape number, a position and an optional picture, and returns true when something
// changed. A shape change supplies a full image; a move alone leaves imageByteCount at 0.
TEST(CursorTracker, ShapeChangeThenPositionOnly) {
    CursorTracker tracker;
    tracker.setRegion(CaptureRegion{0, 0, 800, 600});
    const uint32_t pixels[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
    const CursorPicture picture{2, 2, pixels};
    EXPECT_TRUE(tracker.update(7, 10, 20, &picture));
    EXPECT_EQ(tracker.imageByteCount(), kCursorImageBytes);
    EXPECT_EQ(bitmapPixel(tracker.image(), 1, 1), 0x000000u);
    EXPECT_FALSE(tracker.update(7, 10, 20, &picture)); // nothing changed
    EXPECT_TRUE(tracker.update(7, 11, 20, nullptr));
    EXPECT_EQ(tracker.imageByteCount(), 0);
    EXPECT_EQ(tracker.position(), (CursorPoint{11, 20}));
    // Shape 8 comes with no picture, so the tracker falls back to the standard arrow: black at (0,
    // 0), key colour at (11, 0).
    EXPECT_TRUE(tracker.update(8, 11, 20, nullptr)); // new shape unreadable: the standard arrow
    EXPECT_EQ(tracker.imageByteCount(), kCursorImageBytes);
    EXPECT_EQ(bitmapPixel(tracker.image(), 0, 0), 0x000000u);
    EXPECT_EQ(bitmapPixel(tracker.image(), 11, 0), kCursorKeyColour);
}

TEST(CursorMessage, CarriesPositionAndTheCompressedImageOnlyAfterAShapeChange) {
    CursorTracker tracker;
    tracker.setRegion(CaptureRegion{0, 0, 2000, 2000});
    std::vector<uint32_t> pixels(20 * 24);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 3 ? 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8) : 0;
    const CursorPicture picture{20, 24, pixels.data()};
    ASSERT_TRUE(tracker.update(1, 1234, 567, &picture));

    std::vector<uint8_t> message;
    ASSERT_TRUE(buildCursorMessage(tracker, message));
    ASSERT_GT(message.size(), 8u);
    // Bytes 0 and 1 are fixed. Bytes 2-3 hold the little-endian length of everything after them,
    // bytes 4-7 hold x and y, and the LZO-compressed image follows.
    EXPECT_EQ(message[0], 28);
    EXPECT_EQ(message[1], 5);
    EXPECT_EQ(message[2] | message[3] << 8, static_cast<int>(message.size()) - 4);
    EXPECT_EQ(message[4] | message[5] << 8, 1234);
    EXPECT_EQ(message[6] | message[7] << 8, 567);
    const std::vector<uint8_t> image = decompress(message.data() + 8, message.size() - 8);
    ASSERT_EQ(image.size(), static_cast<std::size_t>(kCursorImageBytes));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), tracker.image().begin()));

    ASSERT_TRUE(tracker.update(1, 1300, 600, nullptr));
    ASSERT_TRUE(buildCursorMessage(tracker, message));
    // After a move alone, only the position follows the length 4: 0x0514 = 1300 and 0x0258 = 600.
    EXPECT_EQ(message, (std::vector<uint8_t>{28, 5, 4, 0, 0x14, 0x05, 0x58, 0x02}));
}

} // namespace
} // namespace zv
