// Owned bottom-up frame buffers and their bitmap information header.
#include "capture/FrameBuffer.h"

#include "capture/PixelFormat.h"
#include "common/ByteOrder.h"

#include <new>

namespace zv {

// The image size is computed in 32-bit unsigned arithmetic from the depth's byte count. For
// example, depth 16 gives 2 bytes per pixel, so 640 x 480 gives 614400. The height is stored as
// given, and a positive height marks a bottom-up bitmap.
BitmapInfoHeader BitmapInfoHeader::describe(int width, int height, int depth) {
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = static_cast<uint16_t>(depth);
    h.imageSize = static_cast<uint32_t>(FrameView::bytesPerPixel(depth)) * static_cast<uint32_t>(width) *
                  static_cast<uint32_t>(height);
    return h;
}

// Each field goes at its fixed offset from 0 to 36 in little-endian order. The signed fields are
// cast to uint32_t, which keeps their two's-complement bits unchanged on the wire.
std::array<uint8_t, BitmapInfoHeader::kSize> BitmapInfoHeader::serialize() const {
    std::array<uint8_t, kSize> out{};
    storeLe32(out.data(), size);
    storeLe32(out.data() + 4, static_cast<uint32_t>(width));
    storeLe32(out.data() + 8, static_cast<uint32_t>(height));
    storeLe16(out.data() + 12, planes);
    storeLe16(out.data() + 14, bitCount);
    storeLe32(out.data() + 16, compression);
    storeLe32(out.data() + 20, imageSize);
    storeLe32(out.data() + 24, static_cast<uint32_t>(xPelsPerMeter));
    storeLe32(out.data() + 28, static_cast<uint32_t>(yPelsPerMeter));
    storeLe32(out.data() + 32, coloursUsed);
    storeLe32(out.data() + 36, coloursImportant);
    return out;
}

// Releasing first means that any failure below leaves the buffer empty, so valid() reports false.
// It never leaves a half-built buffer behind.
bool FrameBuffer::create(int width, int height, int depth) {
    release();
    if (width <= 0 || height <= 0)
        return false;
    // Coded widths are multiples of 16, so rows are already 4-byte aligned as bitmaps want.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * FrameView::bytesPerPixel(depth);
    // For example, width 1280 at 24 bits gives a stride of 3840 bytes and 721 rows for a height of
    // 720. The spare row is allocated but lies outside the picture.
    const int rows = depth == 24 ? height + 1 : height;
    try {
        m_bytes.assign(static_cast<std::size_t>(stride) * rows, 0);
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_stride = stride;
    // The fill must come after the size fields are set, because view() builds the frame from them.
    // Before that point the view would describe a zero-sized frame.
    fillRect(view(), Rect{0, 0, width - 1, height - 1}, kUncoveredGrey);
    return true;
}

void FrameBuffer::release() {
    // Swapping with an empty vector gives back the allocation, which clear() would keep. m_depth
    // is left as it was.
    std::vector<uint8_t>().swap(m_bytes);
    m_width = m_height = 0;
    m_stride = 0;
}

} // namespace zv
