// One Xlib display connection that survives the loss of its X server instead of ending the process.
#pragma once

#include <X11/Xlib.h>
#include <atomic>
#include <cstdint>
#include <string>

namespace zv {

// Xlib's defaults end the process on a lost server (the IO error handler's exit) and on every
// protocol error. X11Connection replaces both, process-wide, on first use:
//  - protocol errors are recorded for the thread that made the request (see X11ErrorTrap) and
//    otherwise ignored, so a window vanishing between two requests is an ordinary failure;
//  - the IO error exit handler of each connection only flags the connection as lost and returns.
//    libX11 then fails every further request on that Display without touching the socket again,
//    and the failing call returns to its caller (no longjmp, no exit).
// Callers ask healthy() before a batch of requests: it also polls the socket for a hang-up, so most
// losses are noticed before any request is made. After a loss the Display is closed and a later
// open() (the desktop guard's switch) builds a new one; generation() tells dependants to re-create
// their server-side objects.
//
// Not thread-safe: one connection belongs to one thread (the capture thread).
class X11Connection {
  public:
    // Empty name: the DISPLAY environment variable.
    explicit X11Connection(std::string displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Closes any previous connection and opens the named display. Returns false when the server
    // cannot be reached.
    bool open();
    // Opens another display from now on (the next open() uses it).
    void setDisplayName(std::string name) { m_name = std::move(name); }
    void close();

    bool isOpen() const { return m_display != nullptr; }
    // Open, no IO error seen and the socket not hung up. A lost connection is closed here.
    bool healthy();
    // Whether the last loss happened (cleared by open()).
    bool lost() const { return m_lost.load(std::memory_order_relaxed); }

    Display* display() const { return m_display; }
    int screen() const { return m_screen; }
    Window root() const { return m_root; }
    int width() const;
    int height() const;
    int depth() const;
    // Counts successful opens; objects created on the server must be re-made when it changes.
    uint64_t generation() const { return m_generation; }
    // The name asked for (":91") or, when empty, what DISPLAY holds.
    std::string displayName() const;

    // Whether a server answers at that name (opens and closes a connection).
    static bool reachable(const std::string& displayName);
    // Installs the process-wide Xlib handlers (idempotent). Called by open(); other code that opens
    // displays directly should call it first.
    static void installHandlers();

  private:
    static void onIoErrorExit(Display* display, void* self);

    std::string m_name;
    Display* m_display = nullptr;
    int m_screen = 0;
    Window m_root = 0;
    uint64_t m_generation = 0;
    std::atomic<bool> m_lost{false};
};

// Collects the protocol errors that requests made between construction and finish() cause on this
// thread. finish() makes a round trip so that every error has arrived.
class X11ErrorTrap {
  public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // The first error code seen (0 = none).
    int finish();
    // Without a round trip: what has arrived so far.
    int errorCode() const;

  private:
    Display* m_display;
    X11ErrorTrap* m_outer;
    int m_error = 0;
    friend int recordXError(Display*, XErrorEvent*);
};

} // namespace zv
