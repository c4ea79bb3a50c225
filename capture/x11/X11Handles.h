// RAII owners for the Xlib handles of the X11 capture backend (images, shared-memory segments).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cstddef>
#include <memory>

namespace zv {

struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image)
            XDestroyImage(image);
    }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// Anything Xlib hands out for XFree (cursor images, property data, window lists).
struct XFreeDeleter {
    void operator()(void* p) const {
        if (p)
            XFree(p);
    }
};
template <typename T> using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

// A System V shared-memory segment (mode 0600) attached here and, once attachToServer() succeeded,
// in the X server. The id is removed right after the server attached, so the segment disappears
// with the last detach even if this process dies.
class ShmSegment {
  public:
    ShmSegment() = default;
    ~ShmSegment() { release(); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    // Creates and maps a segment of the given size; false when the system refuses.
    bool create(std::size_t bytes);
    // XShmAttach plus a round trip to learn whether the server could attach. serverAlive = false
    // skips every request (the connection is gone; only the local mapping is dropped).
    bool attachToServer(Display* display);
    void release(bool serverAlive = true);

    XShmSegmentInfo* info() { return &m_info; }
    uint8_t* data() const { return reinterpret_cast<uint8_t*>(m_info.shmaddr); }
    std::size_t size() const { return m_size; }
    bool valid() const { return m_info.shmaddr != nullptr; }

  private:
    XShmSegmentInfo m_info{0, -1, nullptr, False};
    Display* m_display = nullptr; // set while the server has it attached
    std::size_t m_size = 0;
};

} // namespace zv
