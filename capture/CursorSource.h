// The cursor-source contract: shape and position of the mouse cursor for the cursor message, and
// the areas around cursor and caret that are re-captured every frame.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/CursorImage.h"

namespace zv {

// Called on the capture thread, once per frame after captureFrame().
class CursorSource {
  public:
    virtual ~CursorSource() = default;

    // Reads the current cursor; true when shape or position changed since the last call. When the
    // cursor cannot be read the last state is kept and false returned.
    virtual bool update() = 0;
    // Text caret in screen coordinates, or an empty rectangle when the platform has none.
    virtual Rect caretRect() const { return Rect{}; }

    void setRegion(const CaptureRegion& region) { m_tracker.setRegion(region); }
    const CursorTracker& tracker() const { return m_tracker; }
    // The cursor message of the last update (see buildCursorMessage()).
    bool buildMessage(std::vector<uint8_t>& out) const { return buildCursorMessage(m_tracker, out); }

    // Marks the 64 x 64 square around the cursor and the caret rectangle dirty in the source.
    void markDirtyAreas(CaptureSource& source) const {
        const Rect square = cursorDirtyRect(m_tracker.screenX(), m_tracker.screenY(), m_tracker.region());
        if (!square.empty())
            source.markDirty(square);
        const CaptureRegion& r = m_tracker.region();
        const Rect caret = intersectRect(caretRect(), Rect{r.left, r.top, r.right - 1, r.bottom - 1});
        if (!caret.empty())
            source.markDirty(caret);
    }

  protected:
    CursorTracker m_tracker;
};

} // namespace zv
