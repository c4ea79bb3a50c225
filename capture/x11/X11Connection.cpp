// Display connection with loss detection, and the process-wide Xlib error handlers.
#include "capture/x11/X11Connection.h"

#include <cstdlib>
#include <mutex>
#include <poll.h>

namespace zv {

namespace {

// The innermost X11ErrorTrap that is open on this thread. Traps nest through m_outer, so an error
// is recorded by the trap constructed most recently, and errors that arrive while no trap is open
// are dropped.
thread_local X11ErrorTrap* t_trap = nullptr;

int ignoreIoError(Display*) {
    // The exit handler of the connection decides what happens; nothing to print or end here.
    return 0;
}

} // namespace

int recordXError(Display*, XErrorEvent* event) {
    // Only the first error code is kept, so finish() reports the request that failed first and not
    // the last error in a chain of follow-up errors.
    if (t_trap && t_trap->m_error == 0)
        t_trap->m_error = event->error_code;
    return 0;
}

void X11Connection::installHandlers() {
    static std::once_flag once;
    // call_once makes repeated open() calls cheap and keeps the handlers from being installed
    // twice. XInitThreads runs here, before any display is opened through open().
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(recordXError);
        XSetIOErrorHandler(ignoreIoError);
    });
}

X11Connection::X11Connection(std::string displayName) : m_name(std::move(displayName)) {}

X11Connection::~X11Connection() {
    close();
}

std::string X11Connection::displayName() const {
    if (!m_name.empty())
        return m_name;
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

bool X11Connection::open() {
    installHandlers();
    // The previous Display is closed first. If the new open then fails, the connection stays
    // closed rather than keeping the old server.
    close();
    const std::string name = displayName();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display)
        return false;
    // The lost flag is cleared before the exit handler is attached, so lost() describes only the
    // Display opened here.
    m_lost.store(false, std::memory_order_relaxed);
    // The handler keeps `this`. The destructor's close() ends the Display before the object goes
    // away.
    XSetIOErrorExitHandler(display, onIoErrorExit, this);
    m_display = display;
    m_screen = DefaultScreen(display);
    m_root = RootWindow(display, m_screen);
    // The generation counts only successful opens. A reopen to the same name still changes it, and
    // this tells dependants to rebuild their server-side objects.
    ++m_generation;
    return true;
}

void X11Connection::close() {
    if (!m_display)
        return;
    // After an IO error libX11 skips the goodbye round trip and only frees the structure.
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_root = 0;
}

void X11Connection::onIoErrorExit(Display*, void* self) {
    static_cast<X11Connection*>(self)->m_lost.store(true, std::memory_order_relaxed);
}

bool X11Connection::healthy() {
    if (!m_display)
        return false;
    if (!m_lost.load(std::memory_order_relaxed)) {
        // A timeout of 0 makes this a non-blocking check. Pending events (POLLIN alone) are not a
        // loss; only a hang-up, error or invalid descriptor marks the connection lost.
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)))
            m_lost.store(true, std::memory_order_relaxed);
    }
    if (m_lost.load(std::memory_order_relaxed)) {
        // Closing here makes isOpen() false, which the desktop guard's log shows as "none".
        close();
        return false;
    }
    return true;
}

int X11Connection::width() const {
    return m_display ? DisplayWidth(m_display, m_screen) : 0;
}
int X11Connection::height() const {
    return m_display ? DisplayHeight(m_display, m_screen) : 0;
}
int X11Connection::depth() const {
    return m_display ? DefaultDepth(m_display, m_screen) : 0;
}

bool X11Connection::reachable(const std::string& displayName) {
    X11Connection probe(displayName);
    if (!probe.open())
        return false;
    probe.close();
    return true;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : m_display(display), m_outer(t_trap) {
    t_trap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    t_trap = m_outer;
}

// The XSync round trip makes the errors of every earlier request arrive before m_error is read.
// Without a display, it returns only what arrived already.
int X11ErrorTrap::finish() {
    if (m_display)
        XSync(m_display, False);
    return m_error;
}

int X11ErrorTrap::errorCode() const {
    return m_error;
}

} // namespace zv
