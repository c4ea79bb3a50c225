// The demo desktop driven as a capture source.
#include "capture/demo/DemoDesktopSource.h"

namespace zv {

DemoDesktopSource::DemoDesktopSource(const DemoConfig& config) : m_desktop(config) {}

bool DemoDesktopSource::start(const CaptureOptions& options) {
    if (isCapturing())
        return true;
    // The requested region is clipped to the screen, so with a 1920 x 1080 desktop a region of
    // left -10, right 2000 becomes 0 .. 1920; a region lying wholly off the screen ends up empty
    // and start fails.
    const CaptureRegion screen{0, 0, m_desktop.width(), m_desktop.height()};
    CaptureRegion region = options.region.value_or(screen);
    region.left = std::max(region.left, 0);
    region.top = std::max(region.top, 0);
    region.right = std::min(region.right, screen.right);
    region.bottom = std::min(region.bottom, screen.bottom);
    if (region.empty())
        return false;
    // The buffer always covers the whole desktop, not just the region, because renderRects and
    // damage work in screen coordinates.
    if (!m_screen.create(screen.right, screen.bottom, 32))
        return false;
    const int depth = resolveSourceDepth(options.depth, 32);
    if (!m_state.configure(region, depth, (options.flags & kCaptureThumbnail) != 0)) {
        m_screen.release();
        return false;
    }
    m_next = 0;
    m_renderWhole = true;
    m_damage.clear();
    return true;
}

void DemoDesktopSource::stop() {
    m_state.release();
    m_screen.release();
    m_damage.clear();
}

void DemoDesktopSource::seek(int64_t n) {
    m_next = std::max<int64_t>(0, n);
    m_renderWhole = true;
}

bool DemoDesktopSource::captureFrame() {
    if (!isCapturing())
        return false;
    const int64_t n = m_next++;
    // After start or seek the buffer does not hold frame n - 1, so damage(n), which only lists
    // changes since n - 1, would leave stale pixels; the whole screen is drawn once instead.
    if (m_renderWhole) {
        // Rectangles are inclusive: 1920 x 1080 gives {0, 0, 1919, 1079}.
        m_damage.assign(1, Rect{0, 0, m_desktop.width() - 1, m_desktop.height() - 1});
        m_renderWhole = false;
    } else {
        m_damage = m_desktop.damage(n);
    }
    const FrameView screen = m_screen.view();
    m_desktop.renderRects(n, m_damage, screen);
    for (const Rect& r : m_damage)
        m_state.markDirty(r);
    const bool any = m_state.beginFrame();
    m_state.copyFromScreen(screen);
    m_state.finishFrame();
    return any;
}

} // namespace zv
