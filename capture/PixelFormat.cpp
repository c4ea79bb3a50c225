// Pixel conversions between 32-bit B,G,R,A and the 15-, 16-, 24- and 32-bit frame buffers.
#include "capture/PixelFormat.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

// Reads only three bytes (B, G, R) into 0x00RRGGBB, so it serves both 24-bit pixels and the first
// three bytes of 32-bit ones without touching a fourth byte.
inline uint32_t loadRgb(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

// The result can come out with left > right or top > bottom when the rectangle lies outside the
// frame. Every caller tests empty() before using it.
Rect clipToFrame(const FrameView& frame, const Rect& rect) {
    Rect r = rect;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, frame.width - 1);
    r.bottom = std::min(r.bottom, frame.height - 1);
    return r;
}

} // namespace

// The default branch handles 16 bits and any depth not listed, writing 5-6-5 pixels. The 24-bit
// case packs pixels at 3 bytes each with no row padding.
void convertRowFromBgra(const uint8_t* bgra, uint8_t* out, int count, int depth) {
    switch (depth) {
    case 32:
        for (int i = 0; i < count; ++i) {
            out[4 * i] = bgra[4 * i];
            out[4 * i + 1] = bgra[4 * i + 1];
            out[4 * i + 2] = bgra[4 * i + 2];
            out[4 * i + 3] = 0;
        }
        break;
    case 24:
        for (int i = 0; i < count; ++i) {
            out[3 * i] = bgra[4 * i];
            out[3 * i + 1] = bgra[4 * i + 1];
            out[3 * i + 2] = bgra[4 * i + 2];
        }
        break;
    case 15:
        for (int i = 0; i < count; ++i)
            storeLe16(out + 2 * i, toPixel555(loadRgb(bgra + 4 * i)));
        break;
    default:
        for (int i = 0; i < count; ++i)
            storeLe16(out + 2 * i, toPixel565(loadRgb(bgra + 4 * i)));
        break;
    }
}

// For 32-bit input, the fourth byte is ignored and alpha is always written as 255, whatever the
// source held.
void convertRowToBgra(const uint8_t* in, uint8_t* bgra, int count, int depth) {
    for (int i = 0; i < count; ++i) {
        uint32_t rgb;
        switch (depth) {
        case 32:
            rgb = loadRgb(in + 4 * i);
            break;
        case 24:
            rgb = loadRgb(in + 3 * i);
            break;
        case 15:
            rgb = fromPixel555(loadLe16(in + 2 * i));
            break;
        default:
            rgb = fromPixel565(loadLe16(in + 2 * i));
            break;
        }
        bgra[4 * i] = static_cast<uint8_t>(rgb);
        bgra[4 * i + 1] = static_cast<uint8_t>(rgb >> 8);
        bgra[4 * i + 2] = static_cast<uint8_t>(rgb >> 16);
        bgra[4 * i + 3] = 255;
    }
}

uint32_t readPixel(const FrameView& frame, int x, int y) {
    const uint8_t* p = frame.pixel(x, y);
    switch (frame.depth) {
    case 32:
    case 24:
        // 32- and 24-bit pixels share loadRgb because both start with B, G, R bytes.
        return loadRgb(p);
    case 15:
        return fromPixel555(loadLe16(p));
    default:
        return fromPixel565(loadLe16(p));
    }
}

void writePixel(const FrameView& frame, int x, int y, uint32_t rgb) {
    uint8_t* p = frame.pixel(x, y);
    switch (frame.depth) {
    case 32:
        // Clears the unused fourth byte, then falls through to write B, G, R exactly as for 24
        // bits.
        p[3] = 0;
        [[fallthrough]];
    case 24:
        p[0] = static_cast<uint8_t>(rgb);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb >> 16);
        break;
    case 15:
        storeLe16(p, toPixel555(rgb));
        break;
    default:
        storeLe16(p, toPixel565(rgb));
        break;
    }
}

void fillRect(const FrameView& frame, const Rect& rect, uint32_t rgb) {
    Rect r = clipToFrame(frame, rect);
    if (r.empty())
        return;
    const int bpp = frame.bytesPerPixel();
    // Only the top row is encoded pixel by pixel, which handles every depth's encoding in one
    // place. The remaining rows are byte copies of that first row.
    for (int x = r.left; x <= r.right; ++x)
        writePixel(frame, x, r.top, rgb);
    const uint8_t* first = frame.pixel(r.left, r.top);
    for (int y = r.top + 1; y <= r.bottom; ++y)
        std::memcpy(frame.pixel(r.left, y), first, static_cast<std::size_t>(r.width()) * bpp);
}

// Clipping is done against dst only, so src must cover at least the same area. Each row is copied
// as one block of width x bytes-per-pixel.
void copyRect(const FrameView& dst, const FrameView& src, const Rect& rect) {
    Rect r = clipToFrame(dst, rect);
    if (r.empty())
        return;
    const std::size_t bytes = static_cast<std::size_t>(r.width()) * dst.bytesPerPixel();
    for (int y = r.top; y <= r.bottom; ++y)
        std::memcpy(dst.pixel(r.left, y), src.pixel(r.left, y), bytes);
}

} // namespace zv
