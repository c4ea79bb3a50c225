// Cursor bitmap conversion, position rules and the compressed cursor message.
#include "capture/CursorImage.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <lzo/lzo1x.h>
#include <mutex>

namespace zv {

namespace {

// These bytes are the key colour in the bitmap's blue, green, red order, matching
// kCursorKeyColour. Pixels left in this colour are the transparent ones.
constexpr uint8_t kKeyBlue = 0x80;
constexpr uint8_t kKeyGreen = 0x80;
constexpr uint8_t kKeyRed = 0x00;

// Premultiplied source over an opaque background, per channel.
uint8_t over(uint32_t channel, uint32_t alpha, uint32_t background) {
    // The colour is already premultiplied, so only the background's share (255 - alpha) is added,
    // with rounding. Example: channel 0 with alpha 0 over 0x80 gives (128 * 255 + 127) / 255 =
    // 128, so the background is unchanged.
    const uint32_t v = channel + (background * (255 - alpha) + 127) / 255;
    // A premultiplied channel larger than its alpha can push the sum past 255, so the sum is
    // clamped.
    return static_cast<uint8_t>(std::min<uint32_t>(v, 255));
}

// 12 x 19 arrow: '#' black, '.' white, ' ' transparent.
constexpr const char* kArrow[] = {
    "#           ", "##          ", "#.#         ", "#..#        ", "#...#       ",
    "#....#      ", "#.....#     ", "#......#    ", "#.......#   ", "#........#  ",
    "#.........# ", "#..........#", "#......#####", "#...#..#    ", "#..##..#    ",
    "#.#  #..#   ", "##   #..#   ", "#     #..#  ", "      ####  ",
};
constexpr int kArrowWidth = 12;
constexpr int kArrowHeight = 19;

} // namespace

void renderCursorBitmap(const CursorPicture& picture, CursorBitmap& out) {
    // Every pixel is first set to the key colour with a zero fourth byte, so areas the picture
    // does not cover, or that clipping cuts off, stay transparent.
    for (int i = 0; i < kCursorImageBytes; i += 4) {
        out[i] = kKeyBlue;
        out[i + 1] = kKeyGreen;
        out[i + 2] = kKeyRed;
        out[i + 3] = 0;
    }
    // A picture without pixel data leaves the all-key bitmap, which is an invisible cursor.
    if (!picture.argb)
        return;
    const int width = std::min(picture.width, kCursorSize);
    const int height = std::min(picture.height, kCursorSize);
    for (int y = 0; y < height; ++y) {
        // The bitmap is stored bottom row first, so picture row 0 lands in the last 128-byte row
        // of the bitmap.
        uint8_t* row = out.data() + (kCursorSize - 1 - y) * kCursorSize * 4;
        for (int x = 0; x < width; ++x) {
            // Indexing uses the picture's own width, not the clipped width, so pictures wider than
            // 32 are read correctly while only their left 32 columns are drawn.
            const uint32_t p = picture.argb[static_cast<std::size_t>(y) * picture.width + x];
            const uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            const uint8_t firstBlue = over(b, a, kKeyBlue);
            const uint8_t firstGreen = over(g, a, kKeyGreen);
            const uint8_t firstRed = over(r, a, kKeyRed);
            // Example: the fully transparent pixel 0x00000000 gives back 0x80, 0x80, 0x00 and is
            // skipped. Opaque black gives 0, 0, 0, differs from the key and is then redrawn over
            // white, still as black.
            if (firstBlue == kKeyBlue && firstGreen == kKeyGreen && firstRed == kKeyRed)
                continue; // the first drawing left the key colour: transparent
            uint8_t* px = row + x * 4;
            px[0] = over(b, a, 255);
            px[1] = over(g, a, 255);
            px[2] = over(r, a, 255);
        }
    }
}

CursorPicture standardArrowPicture() {
    // The array is built once, on the first call. The returned picture points into this static
    // array, so it stays valid for the rest of the process.
    static const std::array<uint32_t, kArrowWidth* kArrowHeight> pixels = [] {
        std::array<uint32_t, kArrowWidth * kArrowHeight> p{};
        for (int y = 0; y < kArrowHeight; ++y)
            for (int x = 0; x < kArrowWidth; ++x)
                p[y * kArrowWidth + x] = kArrow[y][x] == '#'   ? 0xFF000000u
                                         : kArrow[y][x] == '.' ? 0xFFFFFFFFu
                                                               : 0u;
        return p;
    }();
    return CursorPicture{kArrowWidth, kArrowHeight, pixels.data()};
}

CursorPoint cursorPositionInRegion(int screenX, int screenY, const CaptureRegion& region) {
    // An out-of-range coordinate is set to screen 0, and the max below turns that into region 0
    // even when the region's left edge is positive. Example: x 5000 in a region spanning 100 to
    // 1999 becomes 0, then max(0, -100) = 0.
    if (screenX < region.left || screenX >= region.right)
        screenX = 0;
    if (screenY < region.top || screenY >= region.bottom)
        screenY = 0;
    return CursorPoint{std::max(0, screenX - region.left), std::max(0, screenY - region.top)};
}

Rect cursorDirtyRect(int screenX, int screenY, const CaptureRegion& region) {
    // With half = 32 the square runs from x - 32 to x + 31, exactly 64 pixels. The region is
    // converted to inclusive edges before the intersection.
    const int half = kCursorDirtySquare / 2;
    return intersectRect(Rect{screenX - half, screenY - half, screenX + half - 1, screenY + half - 1},
                         Rect{region.left, region.top, region.right - 1, region.bottom - 1});
}

CursorTracker::CursorTracker() {
    renderCursorBitmap(standardArrowPicture(), m_image);
}

bool CursorTracker::update(uint64_t handle, int screenX, int screenY, const CursorPicture* picture) {
    const CursorPoint position = cursorPositionInRegion(screenX, screenY, m_region);
    m_screenX = screenX;
    m_screenY = screenY;
    // When the shape is unchanged only the position matters. Zeroing the image byte count makes
    // the next message carry no image.
    if (m_handle && *m_handle == handle) {
        if (m_hasPosition && position == m_position)
            return false;
        m_imageBytes = 0;
        m_position = position;
        m_hasPosition = true;
        return true;
    }
    // A new handle, or the first update, re-renders the shape. A null picture then falls back to
    // the built-in arrow.
    m_imageBytes = kCursorImageBytes;
    m_handle = handle;
    renderCursorBitmap(picture ? *picture : standardArrowPicture(), m_image);
    m_position = position;
    m_hasPosition = true;
    return true;
}

bool buildCursorMessage(const CursorTracker& tracker, std::vector<uint8_t>& out) {
    // lzo_init runs once per process. If it fails, every call returns false.
    static const bool lzoReady = lzo_init() == LZO_E_OK;
    if (!lzoReady)
        return false;
    // The buffer is sized for the worst case so the compressor cannot write past its end; it is
    // shrunk to the real length at the end.
    out.resize(kMaxCursorMessageBytes);
    const CursorPoint p = tracker.position();
    out[0] = kCursorMessageMarker;
    out[1] = kCursorMessageCommand;
    storeLe16(out.data() + 4, static_cast<uint16_t>(p.x));
    storeLe16(out.data() + 6, static_cast<uint16_t>(p.y));
    // length counts the bytes after the length field: the 4 position bytes plus the compressed
    // image. The message is therefore 4 header bytes plus length.
    std::size_t length = 4;
    if (tracker.imageByteCount() == kCursorImageBytes) {
        // Each thread gets its own work memory, aligned as LZO expects, so callers on different
        // threads never share it.
        alignas(16) thread_local std::array<unsigned char, LZO1X_1_MEM_COMPRESS> workMemory;
        lzo_uint compressed = 0;
        if (lzo1x_1_compress(tracker.image().data(), kCursorImageBytes, out.data() + 8, &compressed,
                             workMemory.data()) != LZO_E_OK)
            return false;
        length += compressed;
    }
    storeLe16(out.data() + 2, static_cast<uint16_t>(length));
    out.resize(4 + length);
    return true;
}

} // namespace zv
