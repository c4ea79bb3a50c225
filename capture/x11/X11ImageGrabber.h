// Copies rectangles of the X screen as 32-bit B,G,R,A rows, through MIT-SHM when the server has it.
#pragma once

#include "capture/x11/X11Connection.h"
#include "capture/x11/X11Handles.h"

#include <cstdint>
#include <vector>

namespace zv {

// Rows of a grabbed rectangle, top-down; valid until the next grab() or release().
struct BgraRows {
    const uint8_t* bits = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

class X11ImageGrabber {
  public:
    X11ImageGrabber() = default;
    ~X11ImageGrabber() { release(false); }
    X11ImageGrabber(const X11ImageGrabber&) = delete;
    X11ImageGrabber& operator=(const X11ImageGrabber&) = delete;

    // Prepares for rectangles up to maxWidth x maxHeight of the given drawable (normally the root
    // window). useShm = false, or a server without MIT-SHM, selects XGetImage.
    bool setup(X11Connection& connection, Drawable drawable, int maxWidth, int maxHeight, bool useShm);
    // serverAlive = false: only the local side is freed (the connection is already gone).
    void release(bool serverAlive);

    // Copies the rectangle (drawable coordinates, must lie inside the drawable and within the
    // maximum size). Returns false when the server refused or the connection is lost.
    bool grab(int x, int y, int width, int height, BgraRows& out);

    bool usingShm() const { return m_shmImage != nullptr; }

  private:
    bool convertIfNeeded(const XImage& image, const uint8_t* data, int width, int height,
                         std::ptrdiff_t stride, BgraRows& out);

    X11Connection* m_connection = nullptr;
    Drawable m_drawable = 0;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    int m_maxWidth = 0;
    int m_maxHeight = 0;
    ShmSegment m_segment;
    XImagePtr m_shmImage;
    XImagePtr m_plainImage;           // the last XGetImage result (plain transfers)
    std::vector<uint8_t> m_converted; // B,G,R,A rows for servers whose pixels are not already that
};

} // namespace zv
