// Input-desktop check and switch for an X11 display connection.
#include "capture/x11/X11DesktopGuard.h"

#include "capture/x11/CaptureLog.h"

namespace zv {

X11DesktopGuard::X11DesktopGuard(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection)) {}

int X11DesktopGuard::isOnInputDesktop(bool enabled, int tag) {
    // A disabled guard always counts as being on the input desktop.
    if (!enabled)
        return 1;
    if (m_connection->healthy())
        return 1;
    const std::string wanted = m_connection->displayName();
    captureLog("%s %s %d", m_connection->isOpen() ? wanted.c_str() : "none", wanted.c_str(), tag);
    return 0;
}

int X11DesktopGuard::switchToDesktop(bool enabled, const char* name) {
    if (!enabled)
        return name ? 0 : 1;
    if (name)
        m_connection->setDisplayName(name);
    if (!m_connection->open()) {
        captureLog("not open,%s", name ? name : "null");
        return 0;
    }
    return 1;
}

bool X11DesktopGuard::keepOnInputDesktop(bool enabled, CaptureSource& source, int64_t nowMs) {
    // Checks are throttled. The first call always checks, because m_lastCheckMs is empty; calls
    // within 200 ms of the last check return the cached result.
    if (m_lastCheckMs && nowMs - *m_lastCheckMs < kDesktopCheckIntervalMs)
        return m_attached;
    m_lastCheckMs = nowMs;
    // The || means the switch is tried only when the check failed. Without a name, the switch
    // reopens the display that is already wanted.
    m_attached = isOnInputDesktop(enabled, 0) || switchToDesktop(enabled);
    if (!m_attached)
        source.drawNotice(kNoDesktopNotice);
    return m_attached;
}

} // namespace zv
