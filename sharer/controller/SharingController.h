// The sharing controller: sharing state, the capture worker with its media clock, bandwidth and
// key-frame rules, and the hand-over of every encoded frame to the FrameLog and the recording.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/CursorSource.h"
#include "codec/FrameEncoder.h"
#include "protocol/FrameLog.h"
#include "protocol/Packet.h"
#include "recording/RecordingWriter.h"
#include "sharer/controller/FrameOutput.h"
#include "sharer/controller/FramePacer.h"
#include "sharer/controller/TickClock.h"
#include "sharer/core/WallClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zv {

enum class ShareState : uint8_t { Running = 1, Paused = 2, Stopped = 3 };

// StartCapture's result; the window shows anything but Ok as "Error %d".
enum class StartResult : int {
    Ok = 0,
    AlreadyRunning = 1,
    CaptureFailed = 3,      // the capture source could not be started
    AudioEncoderFailed = 4, // the MP3 encoder could not be opened
    EncoderUnavailable = 14 // the frame encoder could not be created
};

inline constexpr std::string_view kScreenPausedNotice = "暂停中...";
inline constexpr std::string_view kNoDesktopNoticeText = "No Desktop!";
inline constexpr std::string_view kStoppedStatus = "stoped";
// Payload of the 'f' text that tells viewers the sharing has stopped.
inline constexpr std::string_view kStopText = "size";

inline constexpr uint32_t kDesktopCheckEveryMs = 200;
inline constexpr uint32_t kWorkerIdleSleepMs = 10;
inline constexpr uint32_t kWorkerStopWaitMs = 10000;
inline constexpr int kMaxQualityLevel = 9;
inline constexpr int kStartQualityLevel = 1;
// Key-frame rule: bytes of deltas after which a key frame is forced at once, and the bytes that
// make the 20-second rule apply (together with "nothing sent").
inline constexpr uint32_t kKeyFrameAfterBytes = 5242880;
inline constexpr uint32_t kKeyFrameBusyBytes = 512000;
inline constexpr uint32_t kKeyFrameEverySeconds = 300;
inline constexpr uint32_t kKeyFrameCheckSeconds = 20;
// More than this many seconds behind, the backlog is dropped (at most kMaxCatchUpFrames at once).
inline constexpr uint32_t kCatchUpSeconds = 10;
inline constexpr uint32_t kMaxCatchUpFrames = 200;
inline constexpr int kDefaultBitRateStep = 3;

// "%d:%02d:%02d" of hours, minutes and seconds.
std::string formatElapsedTime(uint32_t seconds);

// A region chosen by the user, aligned as the capture takes it: the width becomes the nearest
// multiple of 8 ((w + 4) with the low three bits cleared), and a region that then passes the
// screen's edge moves left (up) by the excess, not beyond 0; the height is treated the same way.
CaptureRegion alignCaptureRegion(const CaptureRegion& region, int screenWidth, int screenHeight);

// What the controller tells the rest of the sharer. Calls come from the thread named; the
// implementation only posts work to its own loop or sets flags, never calls back into the
// controller's Start/Stop.
class ControllerListener {
  public:
    virtual ~ControllerListener() = default;
    // Worker thread: new packets are in the FrameLog; every viewer should send what it can.
    virtual void framesAvailable() {}
    // Window thread (start): the 'y' packet viewers must receive (again) before any frame.
    virtual void streamInfoChanged(std::span<const uint8_t> /*packet*/) {}
    // Window thread (stop with notifyViewers): one packet for every viewer session.
    virtual void sendToViewers(std::span<const uint8_t> /*packet*/) {}
    // Window thread: the status line text ("stoped").
    virtual void statusText(std::string_view /*text*/) {}
    // Window thread (elapsed-time tick): "%d:%02d:%02d" when the seconds changed.
    virtual void elapsedTime(std::string_view /*text*/, uint32_t /*seconds*/) {}
    // Window thread: after every change of the share state.
    virtual void stateChanged(ShareState /*state*/) {}
    // Any thread that drove the recording (usually the worker).
    virtual void recordingStarted(const std::filesystem::path& /*path*/) {}
    virtual void recordingClosed(const std::filesystem::path& /*path*/) {}
    // Worker thread, just before it ends.
    virtual void workerEnded() {}
    // Any thread: a line for the event log.
    virtual void logLine(std::string_view /*text*/) {}
};

// Is the capture still attached to the desktop the user works on? Worker thread, at most once
// every 200 ms. The controller draws "No Desktop!" while it is not.
class DesktopGuard {
  public:
    virtual ~DesktopGuard() = default;
    // Checks and, when detached, tries to attach again; true when attached afterwards.
    virtual bool attached() = 0;
};

// The microphone side while sharing. Start and stop run on the window thread under the state
// lock; the audio clock is read by the worker.
class SharingAudio {
  public:
    virtual ~SharingAudio() = default;
    virtual bool openEncoder(int averageBytesPerSecond) = 0;
    // False: sharing goes on without sound.
    virtual bool openMicrophone() = 0;
    virtual void close() = 0;
    // Milliseconds of sound captured so far; 0 while none.
    virtual uint32_t audioClockMs() const = 0;
    // The wave format that viewers and recordings are told about.
    virtual AudioFormat format() const = 0;
};

using FrameEncoderFactory = std::function<std::unique_ptr<FrameEncoder>()>;

// Everything the controller works with; it owns none of these except the encoder it creates.
struct SharingControllerParts {
    CaptureSource* source = nullptr;      // required
    FrameLog* frameLog = nullptr;         // required
    TickClock* clock = nullptr;           // required
    const WallClock* wallClock = nullptr; // required: automatic recording names
    CursorSource* cursor = nullptr;
    DesktopGuard* desktopGuard = nullptr;
    SharingAudio* audio = nullptr;
    ControllerListener* listener = nullptr;
    // Defaults to a plain FrameEncoder; returning null makes StartCapture fail with 14.
    FrameEncoderFactory encoderFactory;
};

struct SharingOptions {
    // Switch the desktop composition off while sharing ("ra").
    bool compositionOff = false;
    // false: no worker thread; the owner calls workerRound() or stepFrame() itself (tests).
    bool runWorker = true;
};

// Window thread: StartCapture, StopCapture, Pause, Resume, ToggleScreenPaused, ApplySettings,
// tickElapsed and the setters. Worker thread: workerRound / stepFrame. requestKeyFrame() and
// setRecordWhileSharing() may be called from any thread.
class SharingController {
  public:
    SharingController(SharingControllerParts parts, SharingOptions options = {});
    ~SharingController();
    SharingController(const SharingController&) = delete;
    SharingController& operator=(const SharingController&) = delete;

    // Stores the three values only while stopped (false otherwise). The bandwidth budget becomes
    // bandwidthKbps / 8 bytes per millisecond.
    bool applySettings(int framesPerSecond, int colourDepth, int bandwidthKbps);
    // Region to share from the next start on; nullopt shares the whole screen.
    void setCaptureRegion(std::optional<CaptureRegion> region) { m_region = region; }
    // "同时录像到文件到共享目录"; switching it off while sharing closes the recording after the next frame.
    void setRecordWhileSharing(bool on);
    bool recordWhileSharing() const { return m_recordWhileSharing; }

    StartResult startCapture(const std::filesystem::path& recordDirectory, int colourDepth, int bitRateStep,
                             int framesPerSecond, bool withAudio);
    // Stops the worker (waiting for it), the audio and the recording; with notifyViewers every
    // viewer is sent 'f' "size".
    void stopCapture(bool notifyViewers);
    bool pause();
    bool resume();
    bool isSharing() const { return state() != ShareState::Stopped; }
    ShareState state() const { return m_state.load(); }

    // "暂停屏幕": the picture freezes and shows "暂停中..." until toggled again.
    bool toggleScreenPaused();
    bool screenPaused() const { return m_screenPaused.load(); }

    // A viewer needs a full picture (new viewer, resynchronisation): the next frame is a key frame.
    void requestKeyFrame() { m_keyFrameRequested = true; }

    // The session server's last named viewer left: the open recording is closed (record while
    // sharing opens the next one at the next key frame). Any thread.
    void lastViewerGone() { m_recording.stop(); }

    // One-second timer: sends the elapsed time to the listener when its seconds changed.
    void tickElapsed();
    uint32_t elapsedSeconds() const;

    // The audio handler moves the media clock so that it follows the sound captured.
    void alignToAudioClock(uint32_t audioClockMs);
    // Lock the audio handler holds while it processes a buffer (taken before the record lock).
    std::mutex& stateLock() { return m_stateLock; }
    RecordingWriter& recording() { return m_recording; }

    // The worker's round: paces, checks the desktop, runs a frame step. Returns false once the
    // worker should end (stopped).
    bool workerRound();
    // One frame step at the current tick (public so tests can run frames without a thread).
    void stepFrame();

    // Read-outs for the window and for tests.
    int framesPerSecond() const { return m_fps; }
    int colourDepth() const { return m_colourDepth; }
    int bandwidthBudget() const { return m_budget; }
    int qualityLevel() const { return m_level; }
    uint32_t framesDone() const { return m_framesDone.load(); }
    uint32_t framesSinceKey() const { return m_framesSinceKey; }
    uint32_t bytesSinceKey() const { return m_bytesSinceKey; }
    uint32_t framesSkipped() const { return m_framesSkipped; }
    uint32_t keyFramesSent() const { return m_keyFrames; }
    std::span<const uint8_t> streamInfoPacket() const { return m_streamInfo; }
    // The encoder of the running capture; only for the worker thread or while no worker runs.
    const FrameEncoder* frameEncoder() const { return m_encoder.get(); }

  private:
    class RecordingTime;
    class RecordingEvents;

    uint32_t mediaTimeMs(uint32_t nowMs) const;
    void checkDesktop(uint32_t nowMs);
    void captureStep(bool keyFrame);
    void showNotice(std::string_view text);
    void collectDirty();
    void updateCursor();
    FrameSummary encodeInto(FrameOutput& out, bool keyFrame, uint8_t endMarker);
    void appendCursor(FrameOutput& out, bool keyFrame);
    void publishDelta(bool keyFollows);
    void publishKey(const FrameOutput& out);
    void recordFrame(std::span<const uint8_t> bytes, bool keyFrame);
    bool recordingRotationDue() const;
    void startAutomaticRecording();
    void workerMain();
    void joinWorker();
    void log(std::string_view text);

    SharingControllerParts m_parts;
    SharingOptions m_options;

    // Settings: written only while stopped, read by the worker without a lock.
    int m_fps = 15;
    int m_colourDepth = 24;
    int m_budget = 800 / 8;
    int m_bitRateStep = kDefaultBitRateStep;
    std::optional<CaptureRegion> m_region;
    std::atomic<bool> m_recordWhileSharing{false};

    std::atomic<ShareState> m_state{ShareState::Stopped};
    std::atomic<bool> m_screenPaused{false};
    std::atomic<bool> m_keyFrameRequested{false};
    std::atomic<uint32_t> m_startTick{0};
    std::atomic<uint32_t> m_framesDone{0};
    std::atomic<uint32_t> m_mediaMs{0};
    std::atomic<uint32_t> m_recordingStartMediaMs{0};
    bool m_audioMode = false;

    // Worker state.
    std::unique_ptr<FrameEncoder> m_encoder;
    int m_level = kStartQualityLevel;
    uint32_t m_framesSinceKey = 0;
    uint32_t m_bytesSinceKey = 0;
    uint32_t m_framesSkipped = 0;
    uint32_t m_keyFrames = 0;
    bool m_firstFrame = true;
    bool m_logNeedsKey = false;
    bool m_noticeShown = false;
    bool m_wholeDirty = false;
    bool m_autoRecording = false;
    std::optional<FramePacer> m_pacer;
    bool m_desktopAttached = true;
    std::optional<uint32_t> m_lastDesktopCheck;
    std::atomic<bool> m_suppressKeyRequest{false};
    std::vector<Rect> m_dirty;
    FrameOutput m_deltaOutput;
    FrameOutput m_keyOutput;
    std::vector<uint8_t> m_cursorMessage;
    std::vector<uint8_t> m_cursorImage; // compressed shape of the last shape change
    std::vector<uint8_t> m_streamInfo;

    std::filesystem::path m_recordDirectory;
    std::unique_ptr<RecordingTime> m_recordingTime;
    std::unique_ptr<RecordingEvents> m_recordingEvents;
    RecordingWriter m_recording;

    std::mutex m_stateLock;
    std::thread m_worker;
    std::mutex m_workerMutex;
    std::condition_variable m_workerDone;
    bool m_workerRunning = false;
    std::optional<uint32_t> m_lastElapsedSeconds;
};

} // namespace zv
