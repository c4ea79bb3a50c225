// Backend choice of the headless sharer; the only file of the program that sees X11 types.
#include "sharer/app/CaptureChoice.h"

#include "capture/demo/DemoDesktopSource.h"

#if ZV_HAVE_X11_CAPTURE
#include "capture/x11/CaptureFactory.h"
#include "capture/x11/CaptureLog.h"
#include "capture/x11/X11CaptureSource.h"
#include "capture/x11/X11DesktopGuard.h"
#endif

namespace zv {

namespace {

#if ZV_HAVE_X11_CAPTURE
// The X11 guard: a healthy display connection, else one attempt to reopen it.
class X11Guard final : public DesktopGuard {
  public:
    // The guard holds the display connection of the capture source, so both objects share that one
    // connection.
    explicit X11Guard(std::shared_ptr<X11Connection> connection) : m_guard(std::move(connection)) {}
    bool attached() override {
        // The reopen is tried only when the input-desktop check returns 0, because || stops at the
        // first non-zero result.
        return m_guard.isOnInputDesktop(true, 0) != 0 || m_guard.switchToDesktop(true) != 0;
    }

  private:
    X11DesktopGuard m_guard;
};
#endif

} // namespace

std::optional<CaptureChoice> chooseCapture(const std::string& backend, const std::string& scenario,
                                           const ConsoleSink& sink) {
    // The scenario is checked before any backend is picked, so an unknown name fails even when X11
    // capture would be used.
    DemoConfig demo;
    if (!scenario.empty()) {
        const auto parsed = parseDemoScenario(scenario);
        if (!parsed) {
            sink("unknown demo scenario: " + scenario);
            return std::nullopt;
        }
        demo.scenario = *parsed;
    }
    CaptureChoice choice;
#if ZV_HAVE_X11_CAPTURE
    // The sink is set before the backend is probed, so log lines from that probe already reach the
    // operator.
    setCaptureLogSink(sink);
    if (chooseCaptureBackend(backend) == CaptureBackend::X11) {
        choice.source = createCaptureSource("x11");
        // A guard is made only when the created source really is an X11 source; otherwise
        // desktopGuard stays null.
        if (auto* x11 = dynamic_cast<X11CaptureSource*>(choice.source.get())) {
            choice.desktopGuard = std::make_unique<X11Guard>(x11->connection());
        }
        choice.cursor = createCursorSource(*choice.source);
        choice.description = "X11 display";
        return choice;
    }
    // The cursor source is built from the demo source before that source is moved into the choice.
    auto source = std::make_unique<DemoDesktopSource>(demo);
    choice.cursor = createCursorSource(*source);
    choice.source = std::move(source);
#else
    if (backend == "x11") {
        sink("this build has no X11 capture; using the demo desktop");
    }
    // This build has no cursor source, so cursor stays null.
    choice.source = std::make_unique<DemoDesktopSource>(demo);
#endif
    choice.description = std::string("demo desktop (") + demoScenarioName(demo.scenario) + ")";
    return choice;
}

} // namespace zv
