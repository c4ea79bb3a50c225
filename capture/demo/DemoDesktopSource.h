// Capture source over the built-in demo desktop: a reproducible screen without a display.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/demo/DemoDesktop.h"

#include <cstdint>
#include <vector>

namespace zv {

// Each captureFrame() advances the desktop by one frame (the first one after start() is frame 0),
// renders only the areas that changed and marks exactly those dirty. The screen depth is 32 bits.
// The mouse cursor is not part of the picture unless DemoConfig::drawCursor is set; its position is
// available from cursorPosition() for the cursor message. Window capture is not modelled: a window
// id or title falls back to the whole screen.
class DemoDesktopSource : public CaptureSource {
  public:
    explicit DemoDesktopSource(const DemoConfig& config = {});

    bool start(const CaptureOptions& options) override;
    void stop() override;
    bool captureFrame() override;

    // The next captureFrame() renders frame n completely and marks the whole region dirty.
    void seek(int64_t n);
    // Number of the frame the last captureFrame() produced (-1 before the first).
    int64_t frameNumber() const { return m_next - 1; }
    // Cursor hot spot of the last captured frame, in screen coordinates.
    DemoPoint cursorPosition() { return m_desktop.cursorPosition(std::max<int64_t>(0, m_next - 1)); }
    // Areas (screen coordinates) the last captureFrame() rendered and marked.
    const std::vector<Rect>& lastDamage() const { return m_damage; }
    // The whole 32-bit screen picture as last rendered.
    FrameView screen() { return m_screen.view(); }
    DemoDesktop& desktop() { return m_desktop; }

  private:
    DemoDesktop m_desktop;
    FrameBuffer m_screen;
    int64_t m_next = 0;
    bool m_renderWhole = true;
    std::vector<Rect> m_damage;
};

} // namespace zv
