// Tests of the depth conversions and the 5-6-5 / 5-5-5 field layouts.
#include "capture/PixelFormat.h"

#include "capture/FrameBuffer.h"

#include <array>
#include <gtest/gtest.h>

namespace zv {
namespace {

// In 5-6-5, red takes bits 11 to 15, green bits 5 to 10 and blue bits 0 to 4. A full channel
// therefore equals its mask.
TEST(PixelFormat, FieldsOf565) {
    EXPECT_EQ(toPixel565(0xFF0000), kRedMask565);
    EXPECT_EQ(toPixel565(0x00FF00), kGreenMask565);
    EXPECT_EQ(toPixel565(0x0000FF), kBlueMask565);
    // 0x59 is 89: 89 >> 3 = 11 for the five-bit fields and 89 >> 2 = 22 for the six-bit green.
    EXPECT_EQ(toPixel565(0x595959), (11 << 11) | (22 << 5) | 11);
    // Full fields expand back to 0xFF per channel, not to 0xF8 or 0xFC.
    EXPECT_EQ(fromPixel565(0xFFFF), 0xFFFFFFu);
}

// In 5-5-5, red takes bits 10 to 14, green bits 5 to 9 and blue bits 0 to 4. Bit 15 stays clear
// even for white.
TEST(PixelFormat, FieldsOf555) {
    EXPECT_EQ(toPixel555(0xFF0000), 0x7C00);
    EXPECT_EQ(toPixel555(0x00FF00), 0x03E0);
    EXPECT_EQ(toPixel555(0x0000FF), 0x001F);
    EXPECT_EQ(toPixel555(0xFFFFFF) & 0x8000, 0);
}

class DepthRoundTrip : public ::testing::TestWithParam<int> {};

// Five colours are written in B, G, R, X byte order, packed to the depth and unpacked again. Alpha
// bytes are skipped in the comparison.
TEST_P(DepthRoundTrip, RowsSurviveWithinPrecision) {
    const int depth = GetParam();
    const std::array<uint32_t, 5> colours{0x000000, 0xFFFFFF, 0x123456, 0xF8FC08, 0x808080};
    std::array<uint8_t, 20> bgra{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        bgra[4 * i] = static_cast<uint8_t>(colours[i]);
        bgra[4 * i + 1] = static_cast<uint8_t>(colours[i] >> 8);
        bgra[4 * i + 2] = static_cast<uint8_t>(colours[i] >> 16);
        bgra[4 * i + 3] = 0x77; // whatever the source carries there
    }
    std::array<uint8_t, 20> packed{}, back{};
    convertRowFromBgra(bgra.data(), packed.data(), 5, depth);
    convertRowToBgra(packed.data(), back.data(), 5, depth);
    // Five-bit channels drop the three low bits, so 15 and 16 bits may be off by up to 7. The 24-
    // and 32-bit depths must round-trip exactly.
    const int tolerance = depth == 15 ? 7 : depth == 16 ? 7 : 0;
    for (int i = 0; i < 20; ++i) {
        if (i % 4 == 3)
            continue;
        EXPECT_NEAR(back[i], bgra[i], tolerance) << "byte " << i;
    }
    if (depth == 32) {
        EXPECT_EQ(packed[3], 0); // the unused byte is normalised
    }
    if (depth == 24) {
        EXPECT_EQ(packed[3], 0xFF); // second pixel starts at byte 3: tightly packed B,G,R
    }
}

INSTANTIATE_TEST_SUITE_P(AllDepths, DepthRoundTrip, ::testing::Values(15, 16, 24, 32));

// In a 16 x 4 buffer at 16 bits, picture (0, 0) must land in memory row 3. Each pixel is read as a
// little-endian 16-bit value.
TEST(PixelFormat, FrameRowsAreBottomUp) {
    FrameBuffer fb;
    ASSERT_TRUE(fb.create(16, 4, 16));
    const FrameView v = fb.view();
    writePixel(v, 0, 0, 0xFF0000);
    // Picture row 0 is the last row in memory.
    EXPECT_EQ(v.bits[3 * v.stride] | v.bits[3 * v.stride + 1] << 8, kRedMask565);
    // Memory row 0 is picture row 3, which was not written, so it still holds the kUncoveredGrey
    // fill that create() leaves.
    EXPECT_EQ(v.bits[0] | v.bits[1] << 8, toPixel565(kUncoveredGrey));
}

// A new buffer is filled grey at every depth. A tolerance of 4 allows for the rounding of 5-bit
// channels around 0x59.
TEST(PixelFormat, GreyFillInEveryDepth) {
    for (int depth : {15, 16, 24, 32}) {
        FrameBuffer fb;
        ASSERT_TRUE(fb.create(32, 2, depth));
        const FrameView v = fb.view();
        const uint32_t p = readPixel(v, 31, 1);
        EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x59, 4) << depth;
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x59, 4) << depth;
        EXPECT_NEAR(static_cast<int>(p >> 16), 0x59, 4) << depth;
        if (depth == 24) {
            EXPECT_EQ(fb.byteCount(), 32u * 3 * 3);
        }
    }
}

} // namespace
} // namespace zv
