// Backend choice by name, with the demo desktop as the fallback when no display answers.
#include "capture/x11/CaptureFactory.h"

#include "capture/demo/DemoDesktopSource.h"
#include "capture/x11/CaptureLog.h"
#include "capture/x11/X11CaptureSource.h"
#include "capture/x11/X11CursorSource.h"

namespace zv {

namespace {

// The demo draws no cursor shape of its own: the standard arrow, moving as the demo says.
class DemoCursorSource : public CursorSource {
  public:
    // Only a reference is held, so the demo source must outlive this cursor source.
    explicit DemoCursorSource(DemoDesktopSource& source) : m_source(source) {}

    // Each update copies the demo's current region and hands the demo's cursor position to
    // m_tracker under one fixed handle with no shape data. The result is what m_tracker.update
    // reports.
    bool update() override {
        setRegion(m_source.region());
        const DemoPoint p = m_source.cursorPosition();
        return m_tracker.update(kArrowHandle, p.x, p.y, nullptr);
    }

  private:
    // The same handle is used on every call, so only the position differs between updates.
    static constexpr uint64_t kArrowHandle = 1;
    DemoDesktopSource& m_source;
};

} // namespace

// An explicit name is taken without touching the display. Any other non-empty name gives nullopt,
// and only the empty name probes the display and may fall back to the demo.
std::optional<CaptureBackend> chooseCaptureBackend(std::string_view name, const std::string& displayName) {
    if (name == "x11")
        return CaptureBackend::X11;
    if (name == "demo")
        return CaptureBackend::Demo;
    if (!name.empty())
        return std::nullopt;
    if (X11Connection::reachable(displayName))
        return CaptureBackend::X11;
    captureLog("capture: no X display reachable, using the demo desktop");
    return CaptureBackend::Demo;
}

// The demo source is built with its default configuration, and displayName is used only for X11.
std::unique_ptr<CaptureSource> createCaptureSource(std::string_view name, const std::string& displayName) {
    const std::optional<CaptureBackend> backend = chooseCaptureBackend(name, displayName);
    if (!backend)
        return nullptr;
    if (*backend == CaptureBackend::X11) {
        X11CaptureConfig config;
        config.displayName = displayName;
        return std::make_unique<X11CaptureSource>(config);
    }
    return std::make_unique<DemoDesktopSource>();
}

// The choice is made by the dynamic type of source. Any other kind of source gives nullptr.
std::unique_ptr<CursorSource> createCursorSource(CaptureSource& source) {
    if (auto* x11 = dynamic_cast<X11CaptureSource*>(&source))
        return std::make_unique<X11CursorSource>(x11->connection());
    if (auto* demo = dynamic_cast<DemoDesktopSource*>(&source))
        return std::make_unique<DemoCursorSource>(*demo);
    return nullptr;
}

} // namespace zv
