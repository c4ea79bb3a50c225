// Pixel formats of the frame buffers and conversions from 32-bit B,G,R,A into each source depth.
#pragma once

#include "common/Frame.h"

#include <cstddef>
#include <cstdint>

namespace zv {

// Bit fields of the 16-bit (5-6-5) buffers.
constexpr uint16_t kRedMask565 = 0xF800;
constexpr uint16_t kGreenMask565 = 0x07E0;
constexpr uint16_t kBlueMask565 = 0x001F;

// Pixel values are 0x00RRGGBB as read from a 32-bit B,G,R,A little-endian word.
inline uint16_t toPixel565(uint32_t rgb) {
    return static_cast<uint16_t>(((rgb >> 8) & kRedMask565) | ((rgb >> 5) & kGreenMask565) |
                                 ((rgb >> 3) & kBlueMask565));
}
inline uint16_t toPixel555(uint32_t rgb) {
    return static_cast<uint16_t>(((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x03E0) | ((rgb >> 3) & 0x001F));
}
// Widen back to 8 bits per channel by repeating the high bits, so white stays white.
inline uint32_t fromPixel565(uint16_t p) {
    uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}
inline uint32_t fromPixel555(uint16_t p) {
    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// Converts count pixels of 32-bit B,G,R,A into the given depth. The fourth byte of 32-bit
// output is written as 0 (unused), so equal pictures give equal words whatever the source put there.
void convertRowFromBgra(const uint8_t* bgra, uint8_t* out, int count, int depth);
// Converts count pixels of the given depth into 32-bit B,G,R,A with A = 255.
void convertRowToBgra(const uint8_t* in, uint8_t* bgra, int count, int depth);

// Reads / writes one pixel of a frame as 0x00RRGGBB (x, y in picture coordinates, unchecked).
uint32_t readPixel(const FrameView& frame, int x, int y);
void writePixel(const FrameView& frame, int x, int y, uint32_t rgb);

// Fills the rectangle (inclusive, clipped to the frame) with one colour (0x00RRGGBB).
void fillRect(const FrameView& frame, const Rect& rect, uint32_t rgb);

// Copies the rectangle (inclusive, picture coordinates) of src into dst at the same place;
// both views must share width, height and depth.
void copyRect(const FrameView& dst, const FrameView& src, const Rect& rect);

} // namespace zv
