// X11 capture speed on a private 1920 x 1080 x 24 Xvfb: full frame, typical dirty sets (typing, a
// window drag) and the CPU an idle desktop costs at 12 frames per second, with DAMAGE and the probe.
#include "capture/x11/X11CaptureSource.h"
#include "capture/x11/X11CursorSource.h"
#include "capture/x11/tests/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Durations are reported in milliseconds.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double median = 0;
    double best = 0;
    double pixels = 0; // mean dirty pixels per frame
};

// For an even count the upper middle is the median: with 30 samples it is v[15], the 16th
// smallest. best is the minimum, pixels the mean per frame. v must not be empty; every caller
// passes 30, 60 or 40 samples.
Stats summarize(std::vector<double> v, double pixels) {
    std::sort(v.begin(), v.end());
    return Stats{v[v.size() / 2], v.front(), pixels / static_cast<double>(v.size())};
}

// The areas of the non-empty dirty rectangles are summed.
double dirtyPixels(const CaptureSource& source) {
    double sum = 0;
    for (int i = 0; i < source.zoneCount(); ++i) {
        const Rect& r = source.dirtyRect(i);
        if (!r.empty())
            sum += static_cast<double>(r.width()) * r.height();
    }
    return sum;
}

// User plus system CPU time of this whole process, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, in seconds.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may contain spaces or ')', so parsing starts after the last
    // ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    // The first field after ") " is field 3 of the stat line, so fields[k] is field k + 3.
    std::size_t pos = close + 2;
    while (pos < line.size()) {
        const std::size_t space = line.find(' ', pos);
        fields.push_back(line.substr(pos, space - pos));
        if (space == std::string::npos)
            break;
        pos = space + 1;
    }
    if (fields.size() < 13)
        return 0;
    // fields[11] and fields[12] are fields 14 and 15, utime and stime in clock ticks, converted to
    // seconds by _SC_CLK_TCK.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void drawDesktop(test::TestClient& client) {
    client.fill(client.root(), 0, 0, kWidth, kHeight, 0x204080);
    for (int i = 0; i < 6; ++i) {
        const Window w =
            client.createWindow(60 + i * 280, 80 + (i % 3) * 280, 420, 300, 0xE0E0E0 - i * 0x101010);
        client.putPattern(w, 20, 40, 200, 150, static_cast<uint32_t>(i));
        for (int line = 0; line < 8; ++line)
            client.text(w, 230, 60 + line * 16, "The quick brown fox jumps", 0x000000);
    }
    // Syncing waits until the server has processed the drawing, before any capture starts.
    client.sync();
}

X11CaptureConfig config(const std::string& display, bool shm, bool damage) {
    X11CaptureConfig c;
    c.displayName = display;
    c.useShm = shm;
    c.useDamage = damage;
    return c;
}

Stats fullFrame(const std::string& display, bool shm, int depth) {
    X11CaptureSource source(config(display, shm, true));
    CaptureOptions options;
    options.depth = depth;
    source.start(options);
    // The first capture runs untimed, so the timed loop sees only steady-state frames.
    source.captureFrame();
    std::vector<double> times;
    double pixels = 0;
    for (int i = 0; i < 30; ++i) {
        // Marking everything dirty forces a full frame even though nothing on screen changes.
        source.markAllDirty();
        const auto t0 = Clock::now();
        source.captureFrame();
        times.push_back(ms(Clock::now() - t0));
        pixels += dirtyPixels(source);
    }
    return summarize(times, pixels);
}

Stats typingBurst(const std::string& display, test::TestClient& client) {
    X11CaptureSource source(config(display, true, true));
    source.start({});
    source.captureFrame();
    std::vector<double> times;
    double pixels = 0;
    const std::string text = "typing..";
    for (int i = 0; i < 60; ++i) {
        // One burst: eight characters appear at the end of a line.
        client.fill(client.root(), 300 + (i % 20) * 48, 900 + (i / 20) * 16, 48, 16, 0xFFFFFF);
        client.text(client.root(), 300 + (i % 20) * 48, 912 + (i / 20) * 16, text, 0x000000);
        // The drawing must reach the server before the timer starts, so the capture sees it.
        client.sync();
        const auto t0 = Clock::now();
        source.captureFrame();
        times.push_back(ms(Clock::now() - t0));
        pixels += dirtyPixels(source);
    }
    return summarize(times, pixels);
}

Stats windowDrag(const std::string& display, test::TestClient& client, bool damage) {
    const Window w = client.createWindow(200, 200, 400, 300, 0xC0C0C0);
    client.putPattern(w, 0, 0, 400, 300, 99);
    client.sync();
    X11CaptureConfig c = config(display, true, damage);
    // The probe is disabled so the drag runs against DAMAGE alone, or with the probe on every
    // frame, as the row labels say.
    c.adaptiveProbe = false;
    X11CaptureSource source(c);
    source.start({});
    source.captureFrame();
    // Two untimed captures come first; the loop then moves the window 12 right and 6 down per
    // step, ending at (668, 434).
    source.captureFrame();
    std::vector<double> times;
    double pixels = 0;
    for (int i = 0; i < 40; ++i) {
        client.move(w, 200 + i * 12, 200 + i * 6);
        client.sync();
        const auto t0 = Clock::now();
        source.captureFrame();
        times.push_back(ms(Clock::now() - t0));
        pixels += dirtyPixels(source);
    }
    // The window is destroyed, so later cases see the plain desktop; each drag case creates its
    // own window.
    XDestroyWindow(client.display(), w);
    client.sync();
    return summarize(times, pixels);
}

struct Idle {
    double ownPercent = 0;
    double serverPercent = 0;
};

// The capture loop as the sharing controller runs it: a frame slot every 1/12 s, the cursor read
// and its square marked.
Idle idleCpu(const std::string& display, pid_t server, bool damage) {
    X11CaptureSource source(config(display, true, damage));
    source.start({});
    // The cursor source uses the capture source's X connection.
    X11CursorSource cursor(source.connection());
    source.captureFrame();
    // 1000000 / 12 = 83333 microseconds per frame slot.
    const auto slot = std::chrono::microseconds(1000000 / 12);
    // Let the probe interval settle before measuring.
    auto next = Clock::now();
    for (int i = 0; i < 24; ++i) {
        source.captureFrame();
        cursor.updateFor(source);
        cursor.markDirtyAreas(source);
        next += slot;
        // Sleeping until absolute deadlines keeps the 12-per-second rate whatever each frame's
        // work costs.
        std::this_thread::sleep_until(next);
    }
    const double own0 = cpuSeconds(), server0 = processCpuSeconds(server);
    const auto t0 = Clock::now();
    // 48 slots make about 4 s, the interval the CPU percentages cover.
    for (int i = 0; i < 48; ++i) {
        source.captureFrame();
        cursor.updateFor(source);
        cursor.markDirtyAreas(source);
        next += slot;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // CPU seconds over wall seconds as a percentage: for example, 0.2 s of CPU over 4 s is 5%.
    return Idle{100.0 * (cpuSeconds() - own0) / wall, 100.0 * (processCpuSeconds(server) - server0) / wall};
}

} // namespace

int main() {
    if (!test::XvfbServer::installed()) {
        std::printf("Xvfb is not installed\n");
        // A missing Xvfb is a skip, not a failure; a server that fails to start returns 1.
        return 0;
    }
    test::XvfbServer server;
    if (!server.start(kWidth, kHeight, 24)) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    test::TestClient client(server.name());
    drawDesktop(client);
    const std::string display = server.name();

    std::printf("X11 capture, Xvfb %dx%dx24\n\n", kWidth, kHeight);
    std::printf("%-44s %10s %10s %14s\n", "case", "median ms", "best ms", "dirty px/frame");
    const auto row = [](const char* name, Stats s) {
        std::printf("%-44s %10.3f %10.3f %14.0f\n", name, s.median, s.best, s.pixels);
    };
    row("full frame, MIT-SHM, 32-bit frame", fullFrame(display, true, 32));
    row("full frame, MIT-SHM, 24-bit frame", fullFrame(display, true, 24));
    row("full frame, MIT-SHM, 16-bit frame", fullFrame(display, true, 16));
    row("full frame, XGetImage, 32-bit frame", fullFrame(display, false, 32));
    row("typing burst (8 chars), DAMAGE", typingBurst(display, client));
    row("window drag 400x300 step, DAMAGE", windowDrag(display, client, true));
    row("window drag 400x300 step, probe each frame", windowDrag(display, client, false));

    std::printf("\n%-44s %10s %10s\n", "idle desktop, 12 fps, 4 s", "own CPU %", "Xvfb CPU %");
    const Idle withDamage = idleCpu(display, server.pid(), true);
    std::printf("%-44s %10.2f %10.2f\n", "DAMAGE", withDamage.ownPercent, withDamage.serverPercent);
    const Idle withProbe = idleCpu(display, server.pid(), false);
    std::printf("%-44s %10.2f %10.2f\n", "probe (adaptive interval)", withProbe.ownPercent,
                withProbe.serverPercent);
    return 0;
}
