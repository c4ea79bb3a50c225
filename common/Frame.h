// Pixel buffers of the screen path: device-independent bitmaps stored bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Rectangle with inclusive right and bottom, as the dirty lists and rectangle lists carry it.
struct Rect {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;

    bool empty() const { return right < left || bottom < top; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// A view of a bottom-up bitmap: picture row 0 (the top) is the last row in memory.
// depth is 15, 16 (5-6-5), 24 (B,G,R) or 32 (B,G,R,A); stride is bytes per memory row.
// The view does not own the memory.
struct FrameView {
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int depth = 32;
    std::ptrdiff_t stride = 0;

    static int bytesPerPixel(int depth) { return depth <= 16 ? 2 : depth / 8; }
    int bytesPerPixel() const { return bytesPerPixel(depth); }
    // Start of the given picture row (0 = top of the picture).
    uint8_t* row(int pictureRow) const { return bits + (height - 1 - pictureRow) * stride; }
    uint8_t* pixel(int x, int pictureRow) const { return row(pictureRow) + x * bytesPerPixel(); }
};

} // namespace zv
