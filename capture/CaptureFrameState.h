// The platform-free half of every capture backend: region, buffers, zones and the dirty hand-over.
#pragma once

#include "capture/CaptureGeometry.h"
#include "capture/FrameBuffer.h"

#include <cstdint>

namespace zv {

// Frame cycle (all calls on the capture thread):
//   configure()                      all zones whole-dirty, both buffers grey
//   markDirty() ...                  grows the pending list (screen coordinates)
//   beginFrame()                     previous buffer catches up with the current one, the pending
//                                    list becomes the frame list and pending is emptied
//   writeBgra() / currentFrame()     the backend copies each frameDirty(i) area in
//   finishFrame()                    refreshes the thumbnail
// The frame list stays readable until the next beginFrame(); whatever is marked meanwhile (the
// cursor square, the caret, a notice) waits in the pending list for the next frame.
class CaptureFrameState {
  public:
    static constexpr int kThumbnailSize = 100;

    // Clamps the region, creates the buffers of coded size and the zones. False when a buffer cannot
    // be created (the state is then released).
    bool configure(const CaptureRegion& region, int depth, bool thumbnail);
    void release();
    bool configured() const { return m_current.valid(); }

    // The region after clamping (screen coordinates, right/bottom exclusive).
    const CaptureRegion& region() const { return m_region; }
    // A window that moved keeps its buffers; the whole picture is then due again.
    void moveRegion(int left, int top);

    int realWidth() const { return m_region.width(); }
    int realHeight() const { return m_region.height(); }
    int codedWidth() const { return m_codedWidth; }
    int codedHeight() const { return m_codedHeight; }
    int depth() const { return m_depth; }
    BitmapInfoHeader imageHeader() const {
        return BitmapInfoHeader::describe(m_codedWidth, m_codedHeight, m_depth);
    }

    // Screen coordinates, inclusive.
    void markDirty(const Rect& screenRect);
    void markAllDirty();

    // Returns whether the new frame list holds anything.
    bool beginFrame();
    void finishFrame();

    int zoneCount() const { return m_frameList.count(); }
    const Rect& zone(int i) const { return m_frameList.zone(i); }
    // The frame list (region coordinates, inclusive; empty rectangle = nothing dirty in that zone).
    const Rect& frameDirty(int i) const { return m_frameList.dirty(i); }
    // Dirty areas waiting for the next frame.
    const ZoneGrid& pending() const { return m_pending; }

    // Converts B,G,R,A pixels into the current frame. rect is in region coordinates and clipped to
    // the coded frame; src points at the pixel for rect's top-left, srcStride bytes per row (top-down).
    void writeBgra(const Rect& rect, const uint8_t* src, std::ptrdiff_t srcStride);

    // Copies every frame-list area from a 32-bit picture of the whole screen (bottom-up, screen
    // coordinates); parts of the region outside that picture are left as they are.
    void copyFromScreen(const FrameView& screen);

    FrameView currentFrame() { return m_current.view(); }
    FrameView previousFrame() { return m_previous.view(); }
    FrameView thumbnail() { return m_thumbnail.view(); } // empty view without the thumbnail flag
    bool hasThumbnail() const { return m_thumbnail.valid(); }

    // Fills both buffers with one colour (a notice asks for black first) and marks everything dirty.
    void clearBuffers(uint32_t rgb);

  private:
    void updateThumbnail();

    CaptureRegion m_region;
    int m_codedWidth = 0;
    int m_codedHeight = 0;
    int m_depth = 32;
    FrameBuffer m_current;
    FrameBuffer m_previous;
    FrameBuffer m_thumbnail;
    ZoneGrid m_pending;
    ZoneGrid m_frameList;
};

} // namespace zv
