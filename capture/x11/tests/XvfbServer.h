// Test support: a private Xvfb server started and ended by the test, and a small X client that
// draws known content into it.
#pragma once

#include "capture/x11/X11Connection.h"
#include "common/Frame.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zv::test {

// Owns one Xvfb process; the destructor ends it, so a failing test leaves nothing behind.
class XvfbServer {
  public:
    XvfbServer() = default;
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool installed();
    // Starts on a display number Xvfb finds free (or on the given one) and waits until it accepts
    // connections.
    bool start(int width, int height, int depth, std::optional<int> number = std::nullopt);
    // SIGKILL: the server vanishes as it would when it crashes.
    void kill();
    void stop();
    bool running() const { return m_pid > 0; }
    int number() const { return m_number; }
    std::string name() const { return ":" + std::to_string(m_number); }
    pid_t pid() const { return m_pid; }

  private:
    bool launch(int width, int height, int depth, int number);
    pid_t m_pid = -1;
    int m_number = -1;
};

// A client of the test server. Colours are 0x00RRGGBB.
class TestClient {
  public:
    explicit TestClient(const std::string& display);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    bool ok() const { return m_connection.isOpen(); }
    Display* display() const { return m_connection.display(); }
    Window root() const { return m_connection.root(); }
    X11Connection& connection() { return m_connection; }

    unsigned long pixel(uint32_t rgb);
    // A mapped top-level window filled with the colour; ownPid sets _NET_WM_PID to this process.
    Window createWindow(int x, int y, int width, int height, uint32_t rgb, const std::string& title = {},
                        bool ownPid = false, bool map = true);
    void fill(Drawable drawable, int x, int y, int width, int height, uint32_t rgb);
    void text(Drawable drawable, int x, int y, const std::string& text, uint32_t rgb);
    // A width x height pattern of varied colours put with XPutImage.
    void putPattern(Drawable drawable, int x, int y, int width, int height, uint32_t seed);
    void move(Window window, int x, int y);
    void warpPointer(int x, int y);
    void sync();

    // The server's pixels of a root rectangle as 0x00RRGGBB, row by row.
    std::vector<uint32_t> rootPixels(int x, int y, int width, int height);

  private:
    X11Connection m_connection;
    GC m_gc = nullptr;
};

} // namespace zv::test
