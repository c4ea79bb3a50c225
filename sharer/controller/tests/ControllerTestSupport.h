// Test doubles and helpers for the sharing controller: a clock the test moves, a listener that
// records what it is told, a decoder fed from the FrameLog and a lossless-area comparison.
#pragma once

#include "capture/PixelFormat.h"
#include "capture/demo/DemoDesktopSource.h"
#include "codec/BlockRecord.h"
#include "codec/FrameDecoder.h"
#include "protocol/FrameLog.h"
#include "sharer/controller/SharingController.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace zv::test {

// Time moves only when the test (or the worker's sleep) moves it.
class FakeTickClock final : public TickClock {
  public:
    uint32_t nowMs() const override { return m_now.load(); }
    void sleepMs(uint32_t ms) override { m_now += ms; }
    void advance(uint32_t ms) { m_now += ms; }

  private:
    std::atomic<uint32_t> m_now{1000000};
};

class FixedWallClock final : public WallClock {
  public:
    std::tm localTime() const override {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 12;
        t.tm_hour = 14;
        t.tm_min = 30;
        return t;
    }
    int64_t unixSeconds() const override { return 1797085800; }
};

class RecordingListener final : public ControllerListener {
  public:
    void framesAvailable() override {
        std::lock_guard lock(m_mutex);
        ++framesNotified;
        m_changed.notify_all();
    }
    void streamInfoChanged(std::span<const uint8_t> packet) override {
        streamInfo.assign(packet.begin(), packet.end());
    }
    void sendToViewers(std::span<const uint8_t> packet) override {
        toViewers.emplace_back(packet.begin(), packet.end());
    }
    void statusText(std::string_view text) override { statuses.emplace_back(text); }
    void elapsedTime(std::string_view text, uint32_t) override { elapsed.emplace_back(text); }
    void stateChanged(ShareState state) override { states.push_back(state); }
    void recordingStarted(const std::filesystem::path& path) override { recordingsStarted.push_back(path); }
    void recordingClosed(const std::filesystem::path& path) override { recordingsClosed.push_back(path); }
    void workerEnded() override { workerEndedCalls++; }

    // Waits (on real time, only as a guard against a hang) until count frame notices came.
    bool waitForFrames(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return framesNotified >= count; });
    }

    int notified() {
        std::lock_guard lock(m_mutex);
        return framesNotified;
    }

    int framesNotified = 0;
    std::vector<uint8_t> streamInfo;
    std::vector<std::vector<uint8_t>> toViewers;
    std::vector<std::string> statuses;
    std::vector<std::string> elapsed;
    std::vector<ShareState> states;
    std::vector<std::filesystem::path> recordingsStarted;
    std::vector<std::filesystem::path> recordingsClosed;
    std::atomic<int> workerEndedCalls{0};

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Follows the demo desktop's cursor with one fixed shape, as the real backends do for the demo.
class DemoCursor final : public CursorSource {
  public:
    explicit DemoCursor(DemoDesktopSource& source) : m_source(source) {}
    bool update() override {
        setRegion(m_source.region());
        const DemoPoint p = m_source.cursorPosition();
        const CursorPicture arrow = standardArrowPicture();
        return m_tracker.update(1, p.x, p.y, &arrow);
    }

  private:
    DemoDesktopSource& m_source;
};

inline DemoConfig demoConfig(DemoScenario scenario, int width = 320, int height = 240) {
    DemoConfig c;
    c.width = width;
    c.height = height;
    c.scenario = scenario;
    return c;
}

// A viewer that receives every packet of the log (as a recording monitor does) and decodes it.
class LogViewer {
  public:
    explicit LogViewer(FrameLog& log) : m_log(log) {}

    bool open(int width, int height, int depth) { return m_decoder.open(width, height, depth); }

    // Reads everything new; returns the number of packets read.
    int drain() {
        int count = 0;
        for (;;) {
            const FrameLog::ReadResult r = m_log.read(m_cursor);
            lost = lost || r.lost;
            if (!r.packet) {
                return count;
            }
            ++count;
            packets.push_back(*r.packet);
            feed(*r.packet);
        }
    }

    void feed(std::span<const uint8_t> packet) {
        if (packet.size() >= 2 && (packet[1] == kCmdFramePart || packet[1] == kCmdKeyFrameRects)) {
            EXPECT_TRUE(m_decoder.onPacket(packet));
        }
    }

    FrameDecoder& decoder() { return m_decoder; }
    FrameLogCursor& cursor() { return m_cursor; }

    std::vector<PacketBytes> packets;
    bool lost = false;

  private:
    FrameLog& m_log;
    FrameLogCursor m_cursor;
    FrameDecoder m_decoder;
};

// Blocks whose content went out as JPEG (and has not been sent losslessly since) are not compared.
class LossyBlocks {
  public:
    void update(const FrameEncoder& encoder) {
        const int columns = encoder.blockColumns();
        const int rows = encoder.blockRows();
        m_columns = columns;
        m_lossy.resize(std::size_t(columns) * rows, false);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const BlockRecord& rec = encoder.record(c, r);
                if (rec.type == kRecordPhotographic || rec.overlayMethod == kOverlayJpeg) {
                    m_lossy[std::size_t(r) * columns + c] = true;
                } else if (rec.type != kRecordUnchanged) {
                    m_lossy[std::size_t(r) * columns + c] = false;
                }
            }
        }
    }
    bool lossy(int column, int row) const {
        const std::size_t i = std::size_t(row) * m_columns + column;
        return i < m_lossy.size() && m_lossy[i];
    }
    int count() const { return int(std::count(m_lossy.begin(), m_lossy.end(), true)); }

  private:
    int m_columns = 0;
    std::vector<bool> m_lossy;
};

// Number of pixels (outside lossy blocks) whose colour differs between the picture and the canvas.
inline int differingPixels(const FrameView& picture, FrameDecoder& decoder, const LossyBlocks& lossy,
                           int* comparedBlocks = nullptr) {
    FrameView canvas = decoder.canvasView();
    int differing = 0;
    int compared = 0;
    for (int by = 0; by * 16 < picture.height; ++by) {
        for (int bx = 0; bx * 16 < picture.width; ++bx) {
            if (lossy.lossy(bx, by)) {
                continue;
            }
            ++compared;
            for (int y = by * 16; y < by * 16 + 16 && y < picture.height; ++y) {
                for (int x = bx * 16; x < bx * 16 + 16 && x < picture.width; ++x) {
                    if ((readPixel(picture, x, y) & 0xFFFFFF) != (readPixel(canvas, x, y) & 0xFFFFFF)) {
                        ++differing;
                    }
                }
            }
        }
    }
    if (comparedBlocks) {
        *comparedBlocks = compared;
    }
    return differing;
}

// Red pixels of the notice colour in a rectangle of the picture.
inline int noticePixels(const FrameView& f, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(f.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(f.width, x1); ++x) {
            const uint32_t p = readPixel(f, x, y);
            if ((p >> 16 & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50) {
                ++count;
            }
        }
    }
    return count;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvctlXXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A controller over the demo desktop with an injected clock and no worker thread.
struct ControllerRig {
    explicit ControllerRig(DemoConfig config = demoConfig(DemoScenario::Typing), bool withCursor = false,
                           DesktopGuard* guard = nullptr, bool runWorker = false)
        : source(config), cursor(source) {
        SharingControllerParts parts;
        parts.source = &source;
        parts.frameLog = &log;
        parts.clock = &clock;
        parts.wallClock = &wallClock;
        parts.listener = &listener;
        parts.cursor = withCursor ? &cursor : nullptr;
        parts.desktopGuard = guard;
        SharingOptions options;
        options.runWorker = runWorker;
        controller = std::make_unique<SharingController>(parts, options);
    }

    // Start with unlimited bandwidth at the given rate; the record directory is a temp dir.
    StartResult start(int fps = 10, int depth = 24, int bandwidthKbps = 200000) {
        controller->applySettings(fps, depth, bandwidthKbps);
        return controller->startCapture(records.path(), depth, 3, fps, false);
    }

    // Moves the clock by one frame period and runs the step.
    void frame(uint32_t periodMs = 100) {
        clock.advance(periodMs);
        controller->stepFrame();
        if (const FrameEncoder* e = controller->frameEncoder()) {
            lossy.update(*e);
        }
    }

    DemoDesktopSource source;
    DemoCursor cursor;
    FrameLog log;
    FakeTickClock clock;
    FixedWallClock wallClock;
    RecordingListener listener;
    TempDir records;
    LossyBlocks lossy;
    std::unique_ptr<SharingController> controller;
};

} // namespace zv::test
