// The input-desktop guard on X11: the "input desktop" is the display the capture is attached to.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/x11/X11Connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv {

constexpr const char* kNoDesktopNotice = "No Desktop!";
constexpr int64_t kDesktopCheckIntervalMs = 200;

// On the capture thread (or the injection thread with its own connection).
class X11DesktopGuard {
  public:
    explicit X11DesktopGuard(std::shared_ptr<X11Connection> connection);

    // 1 when the guard is disabled or the connection is healthy; 0 otherwise, after logging
    // "%s %s %d" with the attached display (or "none"), the display wanted and the tag.
    int isOnInputDesktop(bool enabled, int tag);
    // Re-opens the connection, to the named display if one is given (it then stays the display
    // wanted). Disabled: 1 without a name, 0 with one. Logs "not open,%s" (the name or "null").
    int switchToDesktop(bool enabled, const char* name = nullptr);

    // Capture-loop duty, at most once every 200 ms (nowMs from a steady clock): check, switch when
    // not on the input desktop, and when that fails too draw "No Desktop!" into the source's frame.
    // Returns whether the capture is attached (true also between checks).
    bool keepOnInputDesktop(bool enabled, CaptureSource& source, int64_t nowMs);

  private:
    std::shared_ptr<X11Connection> m_connection;
    std::optional<int64_t> m_lastCheckMs;
    bool m_attached = true;
};

} // namespace zv
