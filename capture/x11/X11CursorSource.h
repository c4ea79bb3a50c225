// Cursor source for X11: shape and position through XFixes (the cursor serial identifies the shape).
#pragma once

#include "capture/CursorSource.h"
#include "capture/x11/X11Connection.h"

#include <memory>
#include <vector>

namespace zv {

// X11 has no caret interface, so caretRect() stays empty and only the cursor square is kept dirty.
class X11CursorSource : public CursorSource {
  public:
    explicit X11CursorSource(std::shared_ptr<X11Connection> connection);

    bool update() override;
    // Convenience for the capture loop: follow the source's region, then update.
    bool updateFor(const CaptureSource& source) {
        setRegion(source.region());
        return update();
    }

  private:
    std::shared_ptr<X11Connection> m_connection;
    uint64_t m_generation = 0;
    bool m_hasXFixes = false;
    std::vector<uint32_t> m_pixels; // the picture narrowed to 32-bit words
};

} // namespace zv
