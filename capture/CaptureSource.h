// The capture-source contract: what the sharing controller and the frame encoder get from any
// screen grabber (X11, the built-in demo desktop, a replayed file sequence).
#pragma once

#include "capture/CaptureFrameState.h"
#include "common/Frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

constexpr unsigned kCaptureLayered = 0x08;   // include layered (override-redirect, composited) windows
constexpr unsigned kCaptureThumbnail = 0x10; // keep a 100 x 100 thumbnail

struct CaptureOptions {
    std::optional<CaptureRegion> region; // screen pixels, right/bottom exclusive; none = see below
    std::optional<uint64_t> windowId;    // platform window id; used when no region is given
    std::string windowTitle;             // window looked up by title when no id is given
    unsigned flags = 0;
    int depth = 0; // 15, 16, 24 or 32; 0 = the screen's; anything else becomes 16
};

// Every call happens on the capture thread. start() and stop() alternate; the accessors are valid
// between a successful start() and stop().
//
// Dirty hand-over: markDirty() collects areas in a pending list. captureFrame() first lets the
// previous frame buffer catch up with the current one (so it holds the frame handed out last),
// then takes the pending list as this frame's list, empties pending and copies the listed areas
// into the frame buffer. dirtyRect(i) returns this frame's list until the next captureFrame(),
// so areas marked while the encoder works are never lost and nobody has to clear anything.
class CaptureSource {
  public:
    virtual ~CaptureSource() = default;

    // With no region: the window given by id or title if it still exists, else the whole screen.
    // Regions are cut to their top-left 1,920 x 1,080. Returns false when the source cannot be
    // opened or a frame buffer cannot be created; a second start while capturing returns true and
    // changes nothing. Every zone starts whole-dirty; both buffers start grey 0x595959.
    virtual bool start(const CaptureOptions& options) = 0;
    virtual void stop() = 0;
    // Brings the frame buffer up to date; returns whether anything was captured.
    virtual bool captureFrame() = 0;
    virtual bool isCapturing() const { return m_state.configured(); }

    // Rectangle in screen coordinates, inclusive.
    virtual void markDirty(const Rect& screenRect) { m_state.markDirty(screenRect); }
    void markAllDirty() { m_state.markAllDirty(); }

    // Switch a compositing desktop off while sharing, and back on only if we switched it off.
    virtual void compositionOff() {}
    virtual void compositionRestore() {}

    int zoneCount() const { return m_state.zoneCount(); }
    // Region coordinates, inclusive; empty when the zone had nothing dirty in this frame.
    const Rect& dirtyRect(int i) const { return m_state.frameDirty(i); }
    int sourceDepth() const { return m_state.depth(); }
    int codedWidth() const { return m_state.codedWidth(); }
    int codedHeight() const { return m_state.codedHeight(); }
    int realWidth() const { return m_state.realWidth(); }
    int realHeight() const { return m_state.realHeight(); }
    const CaptureRegion& region() const { return m_state.region(); }
    BitmapInfoHeader imageHeader() const { return m_state.imageHeader(); }

    // Bottom-up, coded size, source depth. The previous buffer holds the frame of the last call.
    FrameView frameBuffer() { return m_state.currentFrame(); }
    FrameView previousFrameBuffer() { return m_state.previousFrame(); }
    // Empty view (bits == nullptr) unless started with kCaptureThumbnail.
    FrameView thumbnail() { return m_state.thumbnail(); }

    // Writes a red notice ("No Desktop!", "暂停中...") centred into the current frame and marks the
    // whole region dirty; with clear, both buffers are first filled with black.
    void drawNotice(std::string_view utf8Text, bool clear = false);

  protected:
    CaptureFrameState m_state;
};

} // namespace zv
