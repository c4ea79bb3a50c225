// Private Xvfb servers and a drawing client for the X11 capture tests.
#include "capture/x11/tests/XvfbServer.h"

#include "capture/x11/X11Handles.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zv::test {

// Looks for an executable Xvfb only in these three directories; access with X_OK tests execute
// permission for the real user, and the first hit ends the search.
bool XvfbServer::installed() {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + "Xvfb").c_str(), X_OK) == 0)
            return true;
    return false;
}

// stop() runs first, so a server this object already owns is ended before launch overwrites m_pid;
// nullopt becomes -1, which launch reads as "let Xvfb choose the number".
bool XvfbServer::start(int width, int height, int depth, std::optional<int> number) {
    stop();
    return launch(width, height, depth, number.value_or(-1));
}

bool XvfbServer::launch(int width, int height, int depth, int number) {
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // Without a number Xvfb picks a free one itself and writes it to a pipe (-displayfd) once it
    // accepts connections: no race with other test programs starting servers at the same time.
    int fds[2] = {-1, -1};
    // The pipe is made only when Xvfb picks the number; with a given number fds stay -1 and
    // displayFd is built but never passed.
    if (number < 0 && pipe(fds) != 0)
        return false;
    const std::string display = number < 0 ? std::string() : ":" + std::to_string(number);
    const std::string displayFd = std::to_string(fds[1]);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The child sends its stdout and stderr to /dev/null so server messages stay out of the
        // test output. The pipe's write end stays open across exec, and -displayfd names it by
        // descriptor number.
        const int devNull = ::open("/dev/null", O_RDWR);
        dup2(devNull, 1);
        dup2(devNull, 2);
        if (number < 0) {
            ::close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        } else {
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
        }
        // Reached only when execlp fails; _exit skips the atexit handlers and stdio buffers the
        // child inherited from the parent.
        _exit(127);
    }
    // The pid and number are recorded at once so every failure path below can end and reap the
    // child through stop().
    m_pid = pid;
    m_number = number;
    // One 15-second deadline covers both waits: reading the chosen number and probing the display.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    if (number < 0) {
        ::close(fds[1]);
        std::string text;
        char buffer[16];
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            // The 100 ms poll timeout lets the loop recheck the deadline; a timeout or an
            // interrupted poll just loops again.
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            // End of file or a read error means the server closed the pipe or died; the newline
            // check below then fails.
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (text.find('\n') == std::string::npos) {
            stop();
            return false;
        }
        // atoi takes the leading digits, so "3\n" gives display 3.
        m_number = std::atoi(text.c_str());
    }
    const std::string name = ":" + std::to_string(m_number);
    // Even with the number known, the display is probed every 20 ms until a connection succeeds.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that already exited, for example on a taken number or a failed exec, is reaped
        // here. Clearing m_pid stops stop() from signalling a pid the system may reuse.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            m_pid = -1;
            return false;
        }
        if (X11Connection::reachable(name))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void XvfbServer::kill() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    // m_pid is cleared but m_number kept, so name() still works and a restart on number() finds
    // the stale files removed.
    m_pid = -1;
    // A killed server leaves its socket and lock behind; a new one on this number needs them gone.
    ::unlink(("/tmp/.X11-unix/X" + std::to_string(m_number)).c_str());
    ::unlink(("/tmp/.X" + std::to_string(m_number) + "-lock").c_str());
}

void XvfbServer::stop() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // SIGTERM gets up to 200 checks 10 ms apart, about 2 seconds, before falling back to kill(),
    // which also removes the socket and lock files.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
}

// The GC is made only when the connection opens; otherwise m_gc stays null and the destructor
// frees nothing.
TestClient::TestClient(const std::string& display) : m_connection(display) {
    if (m_connection.open())
        m_gc = XCreateGC(m_connection.display(), m_connection.root(), 0, nullptr);
}

TestClient::~TestClient() {
    if (m_gc && m_connection.isOpen())
        XFreeGC(m_connection.display(), m_gc);
}

unsigned long TestClient::pixel(uint32_t rgb) {
    Visual* visual = DefaultVisual(display(), m_connection.screen());
    auto place = [](uint32_t value8, unsigned long mask) -> unsigned long {
        // Each 8-bit channel keeps its top bits and is shifted to its mask. For a 565 red mask
        // 0xF800: shift 11, 5 bits, 0xFF >> 3 = 0x1F, giving 0xF800.
        const int shift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        return (static_cast<unsigned long>(value8 >> (8 - bits)) << shift) & mask;
    };
    return place((rgb >> 16) & 0xFF, visual->red_mask) | place((rgb >> 8) & 0xFF, visual->green_mask) |
           place(rgb & 0xFF, visual->blue_mask);
}

Window TestClient::createWindow(int x, int y, int width, int height, uint32_t rgb, const std::string& title,
                                bool ownPid, bool map) {
    Display* d = display();
    XSetWindowAttributes attributes{};
    // Only CWBackPixel is in the value mask, so the background pixel is the single attribute the
    // server applies.
    attributes.background_pixel = pixel(rgb);
    attributes.override_redirect = False;
    const Window window = XCreateWindow(d, root(), x, y, width, height, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixel, &attributes);
    if (!title.empty())
        XStoreName(d, window, title.c_str());
    if (ownPid) {
        // Xlib reads format-32 property data as an array of long, so an unsigned long holds the
        // one element.
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (map)
        XMapWindow(d, window);
    // The sync makes sure the window exists, and is mapped when asked, on the server before the
    // caller captures.
    sync();
    return window;
}

void TestClient::fill(Drawable drawable, int x, int y, int width, int height, uint32_t rgb) {
    XSetForeground(display(), m_gc, pixel(rgb));
    // IncludeInferiors lets a fill on the root paint over mapped child windows instead of being
    // clipped by them.
    XSetSubwindowMode(display(), m_gc, IncludeInferiors);
    XFillRectangle(display(), drawable, m_gc, x, y, width, height);
}

void TestClient::text(Drawable drawable, int x, int y, const std::string& s, uint32_t rgb) {
    XSetForeground(display(), m_gc, pixel(rgb));
    XDrawString(display(), drawable, m_gc, x, y, s.data(), static_cast<int>(s.size()));
}

void TestClient::putPattern(Drawable drawable, int x, int y, int width, int height, uint32_t seed) {
    Display* d = display();
    const int screen = m_connection.screen();
    XImagePtr image(XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, nullptr,
                                 width, height, 32, 0));
    // The buffer is sized from the bytes_per_line that XCreateImage computed with 32-bit row
    // padding.
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), height));
    // Seed 0 starts the state at 1. The same seed always gives the same pattern, and state >> 8
    // keeps 24 bits taken as 0x00RRGGBB.
    uint32_t state = seed * 2654435761u + 1;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            state = state * 1664525u + 1013904223u;
            XPutPixel(image.get(), col, row, pixel(state >> 8));
        }
    XPutImage(d, drawable, m_gc, image.get(), 0, 0, x, y, width, height);
}

void TestClient::move(Window window, int x, int y) {
    XMoveWindow(display(), window, x, y);
}

void TestClient::warpPointer(int x, int y) {
    // Moves the pointer to an absolute position on the screen; the sync waits until the server has
    // processed the event.
    XTestFakeMotionEvent(display(), m_connection.screen(), x, y, CurrentTime);
    sync();
}

void TestClient::sync() {
    XSync(display(), False);
}

std::vector<uint32_t> TestClient::rootPixels(int x, int y, int width, int height) {
    Display* d = display();
    Visual* visual = DefaultVisual(d, m_connection.screen());
    XImagePtr image(XGetImage(d, root(), x, y, width, height, AllPlanes, ZPixmap));
    std::vector<uint32_t> out;
    // XGetImage gives null for a rectangle outside the root, and the result is then an empty
    // vector. compareWithServer clips its rectangle to the screen first.
    if (!image)
        return out;
    auto take = [](unsigned long p, unsigned long mask) -> uint32_t {
        const int bits = std::popcount(mask);
        uint32_t v = static_cast<uint32_t>((p & mask) >> std::countr_zero(mask));
        // The inverse of pixel(): each field is moved to the top of 8 bits and its top bits repeat
        // into the low ones. A 5-bit 0x1F gives 0xF8 | 0x07 = 0xFF, and 0x10 gives 0x80 | 0x04 =
        // 0x84.
        v <<= (8 - bits);
        if (bits < 8)
            v |= v >> bits; // widen the way the capture does (enough for 5- and 6-bit fields)
        return v & 0xFF;
    };
    // The output is row-major, width entries per row, which matches the indexing in
    // compareWithServer.
    out.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image.get(), col, row);
            out.push_back(take(p, visual->red_mask) << 16 | take(p, visual->green_mask) << 8 |
                          take(p, visual->blue_mask));
        }
    return out;
}

} // namespace zv::test
