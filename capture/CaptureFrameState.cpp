// Region, buffers, zones and the per-frame dirty hand-over shared by all capture backends.
#include "capture/CaptureFrameState.h"

#include "capture/PixelFormat.h"

#include <algorithm>

namespace zv {

// Releases first, so a failed call leaves the state unconfigured; the fields are set only after
// every buffer exists.
bool CaptureFrameState::configure(const CaptureRegion& region, int depth, bool thumbnail) {
    release();
    const CaptureRegion clamped = clampRegion(region);
    if (clamped.empty())
        return false;
    const int codedWidth = codedSize(clamped.width());
    const int codedHeight = codedSize(clamped.height());
    if (codedWidth <= 0 || codedHeight <= 0)
        return false;
    // The thumbnail buffer is made only with the flag; any creation failure releases the buffers
    // already made.
    if (!m_current.create(codedWidth, codedHeight, depth) ||
        !m_previous.create(codedWidth, codedHeight, depth) ||
        (thumbnail && !m_thumbnail.create(kThumbnailSize, kThumbnailSize, depth))) {
        release();
        return false;
    }
    m_region = clamped;
    m_codedWidth = codedWidth;
    m_codedHeight = codedHeight;
    m_depth = depth;
    // Both grids use the real (clamped) size, not the coded size; pending starts whole-dirty so
    // the first frame carries the full picture, while the frame list starts with nothing dirty.
    m_pending.configure(clamped.width(), clamped.height());
    m_pending.markAllDirty();
    m_frameList.configure(clamped.width(), clamped.height());
    return true;
}

void CaptureFrameState::release() {
    m_current.release();
    m_previous.release();
    m_thumbnail.release();
    m_pending.clear();
    m_frameList.clear();
    m_region = CaptureRegion{};
    // m_depth is left as it was.
    m_codedWidth = m_codedHeight = 0;
}

// Keeps the size and the buffers, without re-clamping, and makes every zone dirty again.
void CaptureFrameState::moveRegion(int left, int top) {
    const int width = m_region.width();
    const int height = m_region.height();
    m_region = CaptureRegion{left, top, left + width, top + height};
    markAllDirty();
}

// Converts to region coordinates and does nothing before configure; region left 100, top 50 turns
// screen (110,60,120,70) into (10,10,20,20).
void CaptureFrameState::markDirty(const Rect& screenRect) {
    if (!configured())
        return;
    m_pending.markDirty(Rect{screenRect.left - m_region.left, screenRect.top - m_region.top,
                             screenRect.right - m_region.left, screenRect.bottom - m_region.top});
}

void CaptureFrameState::markAllDirty() {
    m_pending.markAllDirty();
}

bool CaptureFrameState::beginFrame() {
    if (!configured())
        return false;
    // The previous buffer must equal the frame handed out last: that frame differs from the older
    // one only inside its own list and inside areas written (and marked) since, which wait in pending.
    const FrameView current = m_current.view();
    const FrameView previous = m_previous.view();
    // Both grids share one zone layout, because handOver copies it, so index i names the same zone
    // in each; the union covers what changed in the last frame plus what was written since.
    for (int i = 0; i < m_pending.count(); ++i)
        copyRect(previous, current, unionRect(m_frameList.dirty(i), m_pending.dirty(i)));
    // The frame list takes pending's layout and dirty areas, and pending is emptied.
    m_pending.handOver(m_frameList);
    return m_frameList.anyDirty();
}

// The thumbnail is resampled only for frames that had something dirty.
void CaptureFrameState::finishFrame() {
    if (m_thumbnail.valid() && m_frameList.anyDirty())
        updateThumbnail();
}

// rect is inclusive and clipped to the coded frame; src stays anchored at rect's top-left, so
// clipping rect.left = -3 to 0 skips the first 3 source pixels (12 bytes) of each row.
void CaptureFrameState::writeBgra(const Rect& rect, const uint8_t* src, std::ptrdiff_t srcStride) {
    const FrameView frame = m_current.view();
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, frame.width - 1);
    const int bottom = std::min(rect.bottom, frame.height - 1);
    if (right < left || bottom < top)
        return;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* row = src + (y - rect.top) * srcStride + (left - rect.left) * 4;
        // Converts right - left + 1 pixels from B,G,R,A into the frame's depth.
        convertRowFromBgra(row, frame.pixel(left, y), right - left + 1, frame.depth);
    }
}

// Each dirty area is moved to screen coordinates and clipped to the picture, then moved back, so
// parts lying off the screen are never read.
void CaptureFrameState::copyFromScreen(const FrameView& screen) {
    for (int i = 0; i < m_frameList.count(); ++i) {
        const Rect& r = m_frameList.dirty(i);
        if (r.empty())
            continue;
        // Clip in screen coordinates, then hand the rows over top-down (negative stride).
        const Rect s = intersectRect(Rect{r.left + m_region.left, r.top + m_region.top,
                                          r.right + m_region.left, r.bottom + m_region.top},
                                     Rect{0, 0, screen.width - 1, screen.height - 1});
        if (s.empty())
            continue;
        // The picture is bottom-up, so stepping back by its stride moves one screen row down.
        writeBgra(Rect{s.left - m_region.left, s.top - m_region.top, s.right - m_region.left,
                       s.bottom - m_region.top},
                  screen.pixel(s.left, s.top), -screen.stride);
    }
}

void CaptureFrameState::clearBuffers(uint32_t rgb) {
    if (!configured())
        return;
    // Covers the coded area, including the padding beyond the real width and height.
    const Rect all{0, 0, m_codedWidth - 1, m_codedHeight - 1};
    fillRect(m_current.view(), all, rgb);
    fillRect(m_previous.view(), all, rgb);
    markAllDirty();
}

void CaptureFrameState::updateThumbnail() {
    // Nearest sample of the real picture; the thumbnail is a preview, not a measurement.
    const FrameView src = m_current.view();
    const FrameView dst = m_thumbnail.view();
    // Samples only the real picture, never the coded padding; with a real width of 1920 and a
    // thumbnail width of 100, x = 50 reads sx = 960.
    const int width = std::min(realWidth(), src.width);
    const int height = std::min(realHeight(), src.height);
    const int bpp = src.bytesPerPixel();
    for (int y = 0; y < dst.height; ++y) {
        const int sy = y * height / dst.height;
        for (int x = 0; x < dst.width; ++x) {
            const int sx = x * width / dst.width;
            const uint8_t* from = src.pixel(sx, sy);
            uint8_t* to = dst.pixel(x, y);
            // The thumbnail was created with the same depth, so whole pixels are copied byte by
            // byte.
            for (int b = 0; b < bpp; ++b)
                to[b] = from[b];
        }
    }
}

} // namespace zv
