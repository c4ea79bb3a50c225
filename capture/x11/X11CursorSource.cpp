// XFixesGetCursorImage delivers serial, position and picture in one round trip.
#include "capture/x11/X11CursorSource.h"

#include "capture/x11/X11Handles.h"

#include <X11/extensions/Xfixes.h>

namespace zv {

X11CursorSource::X11CursorSource(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {}

bool X11CursorSource::update() {
    // healthy() closes a lost connection. Returning false leaves the tracker's last cursor state
    // in place.
    if (!m_connection->healthy())
        return false;
    Display* display = m_connection->display();
    // XFixes support is queried again once per connection generation, because a reopened display
    // may be served by another server.
    if (m_generation != m_connection->generation()) {
        int eventBase = 0, errorBase = 0;
        m_hasXFixes = XFixesQueryExtension(display, &eventBase, &errorBase);
        m_generation = m_connection->generation();
    }
    if (!m_hasXFixes)
        return false;
    X11ErrorTrap trap(display);
    XFreePtr<XFixesCursorImage> image(XFixesGetCursorImage(display));
    if (!image || trap.errorCode() || m_connection->lost())
        return false; // keep the last state
    CursorPicture picture;
    const std::optional<uint64_t> last = m_tracker.handle();
    // Pixels are converted only when the serial differs from the tracker's handle. Otherwise
    // picture.argb stays null and only the serial and position are passed on.
    if (!last || *last != image->cursor_serial) {
        // Xlib hands the pixels out as longs; the tracker wants 32-bit words.
        const std::size_t count = static_cast<std::size_t>(image->width) * image->height;
        m_pixels.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            m_pixels[i] = static_cast<uint32_t>(image->pixels[i]);
        picture = CursorPicture{image->width, image->height, m_pixels.data()};
    }
    return m_tracker.update(image->cursor_serial, image->x, image->y, picture.argb ? &picture : nullptr);
}

} // namespace zv
