// X11 capture: region set-up, change detection (DAMAGE, window events, probe) and dirty copies.
#include "capture/x11/X11CaptureSource.h"

#include "capture/CursorImage.h"
#include "capture/PixelFormat.h"
#include "capture/x11/CaptureLog.h"
#include "capture/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace zv {

namespace {

// A refused sample is retried up to 10 times, 10 ms apart, before the probe counts as failed.
constexpr int kProbeRetries = 10;
constexpr int kProbeRetryPauseMs = 10;

// Uses the steady clock, so probe intervals and durations are unaffected by changes to the wall
// clock.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives the inclusive outer rectangle, with the border counted on both sides, starting at the
// outer corner X reports. For example, x = 10, width 100 and border 2 give a right edge of 10 +
// 100 + 4 - 1 = 113.
Rect outerRect(int x, int y, int width, int height, int border) {
    return Rect{x, y, x + width + 2 * border - 1, y + height + 2 * border - 1};
}

// Tries _NET_WM_NAME as 8-bit UTF8_STRING first, reading up to 1024 32-bit units, and then the
// legacy name from XFetchName. It gives nullopt when neither is set.
std::optional<std::string> windowTitle(Display* display, Window window) {
    // Atoms belong to a server; looked up each time (titles are searched only at start).
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &raw) == Success &&
        raw) {
        XFreePtr<unsigned char> data(raw);
        if (type == utf8 && format == 8)
            return std::string(reinterpret_cast<char*>(raw), count);
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        XFreePtr<char> owned(name);
        return std::string(name);
    }
    return std::nullopt;
}

} // namespace

// Delegates to the other constructor with a connection of its own for config.displayName.
X11CaptureSource::X11CaptureSource(X11CaptureConfig config)
    : X11CaptureSource(std::make_shared<X11Connection>(config.displayName), config) {}

// The connection may be shared, for example with the cursor source that createCursorSource builds
// from connection().
X11CaptureSource::X11CaptureSource(std::shared_ptr<X11Connection> connection, X11CaptureConfig config)
    : m_config(std::move(config)), m_connection(std::move(connection)) {}

X11CaptureSource::~X11CaptureSource() {
    stop();
}

// XQueryTree lists children bottom-most first, so counting down finds the topmost window with the
// title. The error trap covers windows that vanish during the search.
std::optional<Window> X11CaptureSource::findWindowByTitle(Display* display, Window root,
                                                          const std::string& title) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    X11ErrorTrap trap(display);
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return std::nullopt;
    XFreePtr<Window> owned(children);
    // Top level first, then one level down for window managers that wrap clients in frames.
    for (int depth = 0; depth < 2; ++depth) {
        for (unsigned int i = count; i-- > 0;) {
            if (depth == 0) {
                if (windowTitle(display, children[i]) == title)
                    return children[i];
                continue;
            }
            Window r = 0, p = 0;
            Window* inner = nullptr;
            unsigned int innerCount = 0;
            // A child that cannot be queried, for example because it was destroyed meanwhile, is
            // skipped.
            if (!XQueryTree(display, children[i], &r, &p, &inner, &innerCount))
                continue;
            XFreePtr<Window> innerOwned(inner);
            for (unsigned int k = 0; k < innerCount; ++k)
                if (windowTitle(display, inner[k]) == title)
                    return inner[k];
        }
    }
    return std::nullopt;
}

// Translates the window's inner origin to root coordinates and widens it by the border on every
// side; right and bottom are exclusive. For example, an inner origin of (100, 50) with a 200 x 100
// size and border 1 gives {99, 49, 301, 151}.
std::optional<CaptureRegion> X11CaptureSource::windowRect(Display* display, Window root, Window window) {
    X11ErrorTrap trap(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || trap.errorCode())
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) || trap.errorCode())
        return std::nullopt;
    const int border = attributes.border_width;
    return CaptureRegion{x - border, y - border, x + attributes.width + border,
                         y + attributes.height + border};
}

// A second call while started does nothing. An explicit region comes first, then the window id,
// then the title. If no window or rectangle is found, the whole screen is captured and no window
// is followed.
bool X11CaptureSource::start(const CaptureOptions& options) {
    if (m_started)
        return true;
    if (!m_connection->healthy() && !m_connection->open()) {
        captureLog("x11 capture: cannot open display \"%s\"", m_connection->displayName().c_str());
        return false;
    }
    Display* display = m_connection->display();
    const Window root = m_connection->root();
    CaptureRegion region{0, 0, m_connection->width(), m_connection->height()};
    m_window.reset();
    if (options.region) {
        region = *options.region;
    } else if (options.windowId || !options.windowTitle.empty()) {
        std::optional<Window> window;
        if (options.windowId)
            window = static_cast<Window>(*options.windowId);
        else
            window = findWindowByTitle(display, root, options.windowTitle);
        if (window) {
            if (const auto rect = windowRect(display, root, *window)) {
                region = *rect;
                m_window = window;
            }
        }
    }
    const int depth = resolveSourceDepth(options.depth, m_connection->depth());
    // kCaptureLayered has no X11 meaning: the root window already shows every mapped window.
    if (!m_state.configure(region, depth, (options.flags & kCaptureThumbnail) != 0))
        return false;
    m_started = true;
    m_topLevels.clear();
    // On failure stop() also releases m_state, so a later start() begins from nothing.
    if (!setupServerObjects()) {
        stop();
        return false;
    }
    return true;
}

// Can be called whether or not the source was started; the destructor relies on this.
void X11CaptureSource::stop() {
    releaseServerObjects();
    m_state.release();
    m_topLevels.clear();
    m_window.reset();
    m_started = false;
}

// Releases first so it can run again after a reconnect. It prepares the grabber, then either
// DAMAGE or the probe, then root events and a snapshot of the top-level windows. It returns false
// if the connection was lost meanwhile.
bool X11CaptureSource::setupServerObjects() {
    releaseServerObjects();
    Display* display = m_connection->display();
    if (!display)
        return false;
    // The generation ties these server objects to this connection; releaseServerObjects and
    // captureFrame compare it.
    m_generation = m_connection->generation();
    const CaptureRegion& region = m_state.region();
    if (!m_grabber.setup(*m_connection, m_connection->root(), region.width(), region.height(),
                         m_config.useShm))
        return false;
    m_pidAtom = XInternAtom(display, "_NET_WM_PID", False);

    int errorBase = 0;
    if (m_config.useDamage && XDamageQueryExtension(display, &m_damageEventBase, &errorBase)) {
        // Raw rectangles give one event for each damaged rectangle, each handled alone in
        // handleEvent.
        m_damage = XDamageCreate(display, m_connection->root(), XDamageReportRawRectangles);
    } else {
        if (m_config.useDamage)
            captureLog("x11 capture: DAMAGE extension not present, probing for changes");
        // Without DAMAGE and without the probe, only the map, unmap and configure events of
        // top-level windows mark changes.
        if (m_config.probeWhenNoDamage) {
            m_probeActive = true;
            m_schedule.reset();
            m_probeHasPrevious = false;
            if (!m_sampler.setup(*m_connection, region, m_state.depth(), m_config.useShm))
                return false;
        }
    }

    // Top-level windows: their map, unmap and configure events mark their rectangles.
    XSelectInput(display, m_connection->root(), SubstructureNotifyMask);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    X11ErrorTrap trap(display);
    if (XQueryTree(display, m_connection->root(), &rootReturn, &parent, &children, &count)) {
        XFreePtr<Window> owned(children);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a))
                continue;
            // IsUnviewable also counts as mapped here. Whether the window belongs to this process
            // is left unknown until isOwnWindow asks.
            m_topLevels[children[i]] = TopLevel{
                outerRect(a.x, a.y, a.width, a.height, a.border_width), a.map_state != IsUnmapped, {}};
        }
    }
    // Windows that disappear between the query and the attribute request are skipped; their errors
    // stay in the trap.
    trap.finish();
    return !m_connection->lost();
}

// Destroy requests are sent only to the connection that made the objects, and only while it is
// open and not lost. Otherwise the handles are just forgotten.
void X11CaptureSource::releaseServerObjects() {
    const bool alive =
        m_connection->isOpen() && m_connection->generation() == m_generation && !m_connection->lost();
    if (alive && m_damage)
        XDamageDestroy(m_connection->display(), m_damage);
    if (alive)
        XSelectInput(m_connection->display(), m_connection->root(), NoEventMask);
    m_damage = 0;
    m_grabber.release(alive);
    m_sampler.release(alive);
    m_probeActive = false;
    m_probeHasPrevious = false;
}

// Works in a fixed order: reconnect check, events, window following and probing mark areas, then
// the frame collects them. finishFrame runs even when no copy was made. The return value tells
// whether anything was dirty.
bool X11CaptureSource::captureFrame() {
    if (!m_started)
        return false;
    if (m_connection->healthy()) {
        if (m_connection->generation() != m_generation) {
            // A new connection (after a loss): new server objects and the whole picture again.
            m_topLevels.clear();
            setupServerObjects();
            // The new connection's server knows nothing of earlier frames, so the whole picture is
            // marked and sent again.
            m_state.markAllDirty();
        }
        if (m_connection->healthy()) {
            drainEvents();
            followWindow();
            if (m_probeActive)
                runProbe();
        }
    }
    const bool any = m_state.beginFrame();
    if (any && m_connection->healthy() && m_connection->generation() == m_generation)
        copyDirtyAreas();
    m_state.finishFrame();
    return any;
}

void X11CaptureSource::drainEvents() {
    Display* display = m_connection->display();
    // The round trip makes every event caused by requests the server handled so far arrive first.
    XSync(display, False);
    // Stops as soon as the connection is lost, since further Xlib calls on it would fail.
    while (!m_connection->lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handleEvent(event);
    }
}

void X11CaptureSource::handleEvent(const XEvent& event) {
    // The damaged area is converted to an inclusive rectangle in root coordinates; for example, x
    // = 10 and width 5 give columns 10 to 14.
    if (m_damage && event.type == m_damageEventBase + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        markDirty(Rect{damage.area.x, damage.area.y, damage.area.x + damage.area.width - 1,
                       damage.area.y + damage.area.height - 1});
        return;
    }
    switch (event.type) {
    // Only direct children of the root are tracked. They start unmapped, so creation alone marks
    // nothing.
    case CreateNotify: {
        const XCreateWindowEvent& e = event.xcreatewindow;
        if (e.parent == m_connection->root())
            m_topLevels[e.window] =
                TopLevel{outerRect(e.x, e.y, e.width, e.height, e.border_width), false, {}};
        break;
    }
    case ConfigureNotify: {
        const XConfigureEvent& e = event.xconfigure;
        // With SubstructureNotifyMask on the root, the event field equals the root only for the
        // root's own children; other configure events are ignored.
        if (e.event != m_connection->root())
            break;
        auto it = m_topLevels.find(e.window);
        if (it == m_topLevels.end())
            break;
        TopLevel& entry = it->second;
        // Both the old and the new place are marked, so the area it uncovered and the area it now
        // covers are both copied.
        if (entry.mapped)
            markWindow(e.window, entry); // where it was
        entry.rect = outerRect(e.x, e.y, e.width, e.height, e.border_width);
        if (entry.mapped)
            markWindow(e.window, entry); // where it is
        break;
    }
    case MapNotify:
    case UnmapNotify: {
        const Window window = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
        auto it = m_topLevels.find(window);
        if (it == m_topLevels.end())
            break;
        // Both map and unmap mark the window's rectangle: the window now shown there, or what was
        // behind it.
        it->second.mapped = event.type == MapNotify;
        markWindow(window, it->second);
        break;
    }
    case DestroyNotify:
        // Nothing is marked here, because destroying a mapped window first unmaps it and that
        // event already marked its area.
        m_topLevels.erase(event.xdestroywindow.window);
        break;
    default:
        break;
    }
}

// Windows of this very process are left out of the dirty area.
void X11CaptureSource::markWindow(Window window, TopLevel& entry) {
    if (!isOwnWindow(window, entry))
        markDirty(entry.rect);
}

// Compares _NET_WM_PID with getpid(); Xlib returns 32-bit items as long. The answer is cached only
// when the request raised no error and returned one item, so a window without the property is
// asked again next time.
bool X11CaptureSource::isOwnWindow(Window window, TopLevel& entry) {
    if (entry.own)
        return *entry.own;
    Display* display = m_connection->display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    bool own = false;
    X11ErrorTrap trap(display);
    if (XGetWindowProperty(display, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &raw) == Success &&
        raw) {
        XFreePtr<unsigned char> data(raw);
        if (format == 32 && count == 1)
            own = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(raw)) == getpid();
    }
    // A property set only after mapping is picked up on the next map.
    if (trap.errorCode() == 0 && count == 1)
        entry.own = own;
    return own;
}

// Only the top-left corner is followed; a change of size leaves the region as it is.
void X11CaptureSource::followWindow() {
    if (!m_window)
        return;
    const auto rect = windowRect(m_connection->display(), m_connection->root(), *m_window);
    if (!rect) {
        // The window is gone: keep capturing where it was last.
        m_window.reset();
        return;
    }
    const CaptureRegion& region = m_state.region();
    if (rect->left == region.left && rect->top == region.top)
        return;
    m_state.moveRegion(rect->left, rect->top);
    if (m_probeActive) {
        m_sampler.moveTo(rect->left, rect->top);
        m_probeHasPrevious = false; // the old samples show another place
    }
}

// Two buffers take turns: m_probe[m_probeCurrent] receives the new sample and is compared with the
// other one, then the index flips so the next sample overwrites the older image.
void X11CaptureSource::runProbe() {
    const int64_t start = nowMs();
    // Without adaptiveProbe a probe runs on every frame.
    if (m_config.adaptiveProbe && !m_schedule.due(start))
        return;
    std::vector<uint8_t>& current = m_probe[m_probeCurrent];
    // A refused copy is tried again a few times; a lost connection is left to the desktop guard.
    bool sampled = m_sampler.sample(current);
    for (int retry = 0; !sampled && retry < kProbeRetries && m_connection->healthy(); ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kProbeRetryPauseMs));
        sampled = m_sampler.sample(current);
    }
    if (!sampled) {
        m_schedule.failed(nowMs());
        return;
    }
    const CaptureRegion& region = m_state.region();
    if (m_probeHasPrevious) {
        // Probe rectangles are in region coordinates and are shifted by the region's origin before
        // markDirty, which takes root coordinates like DAMAGE and window rectangles.
        compareProbeImages(m_probe[1 - m_probeCurrent].data(), current.data(), m_sampler.samplesWide(),
                           m_sampler.samplesHigh(), m_state.depth(), [&](const Rect& r) {
                               markDirty(Rect{r.left + region.left, r.top + region.top, r.right + region.left,
                                              r.bottom + region.top});
                           });
    }
    // The first sample after setup or a move is only a baseline, so nothing is marked for it.
    m_probeHasPrevious = true;
    m_probeCurrent = 1 - m_probeCurrent;
    const int64_t end = nowMs();
    // The duration includes retries and the comparison. Only a probe counted as fast also marks
    // the area around the pointer.
    if (m_schedule.probed(end, end - start, region.width())) {
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (XQueryPointer(m_connection->display(), m_connection->root(), &rootReturn, &child, &x, &y, &wx,
                          &wy, &mask)) {
            const Rect square = cursorDirtyRect(x, y, region);
            if (!square.empty())
                markDirty(square);
        }
    }
}

// Dirty rectangles from m_state are in region coordinates. Each is shifted to the screen and
// clipped. Parts outside the screen are painted grey, and the visible part is grabbed and written
// back at region coordinates.
void X11CaptureSource::copyDirtyAreas() {
    const CaptureRegion& region = m_state.region();
    const FrameView frame = m_state.currentFrame();
    const Rect screen{0, 0, m_connection->width() - 1, m_connection->height() - 1};
    for (int i = 0; i < m_state.zoneCount(); ++i) {
        const Rect& r = m_state.frameDirty(i);
        if (r.empty())
            continue;
        const Rect onScreen = intersectRect(
            Rect{r.left + region.left, r.top + region.top, r.right + region.left, r.bottom + region.top},
            screen);
        // For example, with a region left of -20 and a dirty rect covering columns 0 to 39, the
        // clipped part is screen columns 0 to 19. All 40 columns are painted grey, and then region
        // columns 20 to 39 are overwritten.
        if (onScreen.empty() || onScreen.width() != r.width() || onScreen.height() != r.height())
            fillRect(frame, r, kUncoveredGrey); // off-screen parts of the region
        if (onScreen.empty())
            continue;
        BgraRows rows;
        if (!m_grabber.grab(onScreen.left, onScreen.top, onScreen.width(), onScreen.height(), rows)) {
            // Lost or refused: what is left of this frame's list is due again with the next frame.
            for (int k = i; k < m_state.zoneCount(); ++k) {
                const Rect& rest = m_state.frameDirty(k);
                if (!rest.empty())
                    markDirty(Rect{rest.left + region.left, rest.top + region.top, rest.right + region.left,
                                   rest.bottom + region.top});
            }
            return;
        }
        m_state.writeBgra(Rect{onScreen.left - region.left, onScreen.top - region.top,
                               onScreen.right - region.left, onScreen.bottom - region.top},
                          rows.bits, rows.stride);
    }
}

// Logs only on the first call; later calls do nothing visible.
void X11CaptureSource::compositionOff() {
    if (!m_compositionLogged)
        captureLog("x11 capture: no desktop composition switch on X11, nothing to do");
    m_compositionLogged = true;
}

// Restoring is the same no-op as switching off and shares its single log line.
void X11CaptureSource::compositionRestore() {
    compositionOff();
}

} // namespace zv
