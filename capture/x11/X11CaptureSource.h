// Capture source for an X11 display: the whole screen, a rectangle or one top-level window, with
// DAMAGE (or the probe) for change detection and MIT-SHM (or XGetImage) for the copies.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/x11/ScreenProbe.h"
#include "capture/x11/X11Connection.h"
#include "capture/x11/X11ImageGrabber.h"
#include "capture/x11/X11ProbeSampler.h"

#include <X11/Xlib.h>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zv {

struct X11CaptureConfig {
    std::string displayName;       // empty: DISPLAY
    bool useShm = true;            // false: always XGetImage
    bool useDamage = true;         // false: the probe finds the changes
    bool adaptiveProbe = true;     // false: probe on every captureFrame() (tests)
    bool probeWhenNoDamage = true; // false: only window events find changes without DAMAGE (tests)
};

// All calls on the capture thread. The connection may be shared with the cursor source and the
// desktop guard of the same thread; when the guard re-opens it, the next captureFrame() re-creates
// the server-side objects and takes the whole picture again. While the display is lost,
// captureFrame() copies nothing and the frame keeps what was last drawn into it (the guard's
// notice).
//
// A followed window that changes size keeps the frame size chosen at start(): the picture's size
// is fixed for a sharing run, so the region moves with the window's top-left corner and shows the
// screen there at the original size.
class X11CaptureSource : public CaptureSource {
  public:
    explicit X11CaptureSource(X11CaptureConfig config = {});
    X11CaptureSource(std::shared_ptr<X11Connection> connection, X11CaptureConfig config);
    ~X11CaptureSource() override;

    bool start(const CaptureOptions& options) override;
    void stop() override;
    bool captureFrame() override;
    // No compositing switch exists on X11; logged once.
    void compositionOff() override;
    void compositionRestore() override;

    const std::shared_ptr<X11Connection>& connection() const { return m_connection; }
    bool usingDamage() const { return m_damage != 0; }
    bool usingShm() const { return m_grabber.usingShm(); }
    bool probing() const { return m_probeActive; }
    int probeIntervalMs() const { return m_schedule.intervalMs(); }
    // The window followed, if any.
    std::optional<uint64_t> window() const { return m_window; }

    // Looks up a top-level window by its title (_NET_WM_NAME or WM_NAME, exact match).
    static std::optional<Window> findWindowByTitle(Display* display, Window root, const std::string& title);
    // The window's outer rectangle (border included) in screen coordinates.
    static std::optional<CaptureRegion> windowRect(Display* display, Window root, Window window);

  private:
    struct TopLevel {
        Rect rect;
        bool mapped = false;
        std::optional<bool> own;
    };

    bool setupServerObjects();
    void releaseServerObjects();
    void drainEvents();
    void handleEvent(const XEvent& event);
    void markWindow(Window window, TopLevel& entry);
    bool isOwnWindow(Window window, TopLevel& entry);
    void followWindow();
    void runProbe();
    void copyDirtyAreas();

    X11CaptureConfig m_config;
    std::shared_ptr<X11Connection> m_connection;
    uint64_t m_generation = 0; // connection generation the server objects belong to
    std::optional<Window> m_window;
    bool m_started = false;

    X11ImageGrabber m_grabber;
    unsigned long m_damage = 0; // Damage handle
    int m_damageEventBase = 0;
    Atom m_pidAtom = 0;

    bool m_probeActive = false;
    X11ProbeSampler m_sampler;
    ProbeSchedule m_schedule;
    std::vector<uint8_t> m_probe[2];
    int m_probeCurrent = 0;
    bool m_probeHasPrevious = false;

    std::unordered_map<Window, TopLevel> m_topLevels;
    bool m_compositionLogged = false;
};

} // namespace zv
