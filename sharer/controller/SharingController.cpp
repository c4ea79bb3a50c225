// Sharing controller: start and stop, the capture worker and the frame step.
#include "sharer/controller/SharingController.h"

#include "codec/JpegCoder.h"
#include "sharer/controller/StreamHeader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zv {

namespace {

// Byte counters stop at UINT32_MAX instead of wrapping to a small number that would pass the
// budget and key-frame checks.
uint32_t saturatingAdd(uint32_t a, std::size_t b) {
    const uint64_t sum = uint64_t{a} + b;
    return sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
}

// Aligns one axis: the length to the nearest multiple of 8, kept inside [0, limit].
void alignAxis(int& low, int& high, int limit) {
    // Adding 4 and clearing the low three bits rounds to the nearest multiple of 8, with ties
    // going up: 14 becomes 16, 11 becomes 8. If the rounded end passes the limit, the span shifts
    // down, but low never goes below 0. Example: low 1905, high 1919, limit 1920 becomes
    // 1904..1920.
    const int rounded = (high - low + 4) & ~7;
    high = low + rounded;
    if (high > limit) {
        const int excess = high - limit;
        high = limit;
        low = std::max(0, low - excess);
    }
}

} // namespace

// Hours do not wrap at 24. For example, 3725 seconds reads "1:02:05".
std::string formatElapsedTime(uint32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// The two axes are aligned independently, each against its own screen dimension.
CaptureRegion alignCaptureRegion(const CaptureRegion& region, int screenWidth, int screenHeight) {
    CaptureRegion r = region;
    alignAxis(r.left, r.right, screenWidth);
    alignAxis(r.top, r.bottom, screenHeight);
    return r;
}

// The writer's view of time: the media clock and the frame slots consumed so far.
class SharingController::RecordingTime final : public RecordingClock {
  public:
    explicit RecordingTime(const SharingController& owner) : m_owner(owner) {}
    // Each value is read through the owner's atomics, not cached here.
    uint32_t mediaTimeMs() const override { return m_owner.m_mediaMs.load(); }
    uint32_t frameTicks() const override { return m_owner.m_framesDone.load(); }
    std::tm localTime() const override { return m_owner.m_parts.wallClock->localTime(); }

  private:
    const SharingController& m_owner;
};

// Called with the writer's lock held: only flags and listener notices.
class SharingController::RecordingEvents final : public RecordingObserver {
  public:
    explicit RecordingEvents(SharingController& owner) : m_owner(owner) {}
    void recordingStarted(const std::filesystem::path& path) override {
        // The media time at start is the reference that recordingRotationDue() measures against.
        m_owner.m_recordingStartMediaMs = m_owner.m_mediaMs.load();
        if (m_owner.m_parts.listener) {
            m_owner.m_parts.listener->recordingStarted(path);
        }
    }
    void recordingStopped(const std::filesystem::path& path) override {
        if (m_owner.m_parts.listener) {
            m_owner.m_parts.listener->recordingClosed(path);
        }
    }
    void keyFrameWanted() override {
        // startAutomaticRecording() sets m_suppressKeyRequest around m_recording.start(). Requests
        // raised during that call are dropped, and publishKey() then writes the key frame itself.
        if (!m_owner.m_suppressKeyRequest) {
            m_owner.m_keyFrameRequested = true;
        }
    }

  private:
    SharingController& m_owner;
};

// m_recording is built from the two helper objects. They must be declared before it so that they
// already exist when it is constructed.
SharingController::SharingController(SharingControllerParts parts, SharingOptions options)
    : m_parts(std::move(parts)), m_options(options), m_recordingTime(std::make_unique<RecordingTime>(*this)),
      m_recordingEvents(std::make_unique<RecordingEvents>(*this)),
      m_recording(*m_recordingTime, m_recordingEvents.get()) {
    // collectDirty() fills this vector every frame; reserving up front avoids growing it during
    // sharing.
    m_dirty.reserve(kMaxZones);
}

SharingController::~SharingController() {
    // Stops any run without telling viewers, joining the worker before members are destroyed.
    stopCapture(false);
}

void SharingController::log(std::string_view text) {
    if (m_parts.listener) {
        m_parts.listener->logLine(text);
    }
}

// Settings are refused while sharing. The budget is kilobits per second divided by 8, which is
// bytes per millisecond: 800 kbps becomes 100. stepFrame compares it against bytes per window
// millisecond.
bool SharingController::applySettings(int framesPerSecond, int colourDepth, int bandwidthKbps) {
    if (isSharing()) {
        return false;
    }
    m_fps = normaliseFramesPerSecond(framesPerSecond);
    m_colourDepth = colourDepth;
    m_budget = bandwidthKbps / 8;
    return true;
}

void SharingController::setRecordWhileSharing(bool on) {
    m_recordWhileSharing = on;
    m_recording.setAutomatic(on);
}

StartResult SharingController::startCapture(const std::filesystem::path& recordDirectory, int colourDepth,
                                            int bitRateStep, int framesPerSecond, bool withAudio) {
    if (isSharing()) {
        return StartResult::AlreadyRunning;
    }
    // Any open recording is closed before the new run reconfigures the writer.
    m_recording.stop();
    if (!m_encoder) {
        m_encoder = m_parts.encoderFactory ? m_parts.encoderFactory() : std::make_unique<FrameEncoder>();
        if (!m_encoder) {
            return StartResult::EncoderUnavailable;
        }
    }
    CaptureSource& source = *m_parts.source;
    m_colourDepth = colourDepth;
    // The clamped step, times 1000, is the audio encoder bit rate, from 1000 to 5000.
    m_bitRateStep = std::clamp(bitRateStep, 1, 5);
    m_fps = normaliseFramesPerSecond(framesPerSecond);
    // Composition is switched off before capture starts, so every failure path below restores it.
    if (m_options.compositionOff) {
        source.compositionOff();
    }
    m_level = kStartQualityLevel;
    m_encoder->setLevel(m_level);

    CaptureOptions options;
    options.region = m_region;
    if (!source.start(options)) {
        if (m_options.compositionOff) {
            source.compositionRestore();
        }
        return StartResult::CaptureFailed;
    }
    // Both outputs get the worst-case size of one coded frame, so encoding a frame never
    // allocates.
    const std::size_t capacity = frameOutputCapacity(source.codedWidth(), source.codedHeight());
    m_deltaOutput.allocate(capacity);
    m_keyOutput.allocate(capacity);

    m_audioMode = false;
    if (withAudio && m_parts.audio) {
        // An audio encoder failure undoes everything done so far: capture, composition and both
        // buffers.
        if (!m_parts.audio->openEncoder(m_bitRateStep * 1000)) {
            source.stop();
            if (m_options.compositionOff) {
                source.compositionRestore();
            }
            m_deltaOutput.release();
            m_keyOutput.release();
            return StartResult::AudioEncoderFailed;
        }
        // A missing microphone is only logged; sharing continues in audio mode.
        if (!m_parts.audio->openMicrophone()) {
            log("no audio input device");
        }
        m_audioMode = true;
    }

    m_encoder->setColourDepth(m_colourDepth);
    std::optional<AudioFormat> audioFormat;
    if (m_audioMode) {
        audioFormat = m_parts.audio->format();
    }
    const StreamInfo info =
        buildSharerStreamInfo(source.imageHeader(), m_encoder->colourDepth(), m_fps, audioFormat);
    // An empty result fails the size check below, which then retries without audio.
    m_streamInfo = buildStreamInfo(info).value_or(PacketBytes{});
    if (m_streamInfo.size() < kEnvelopeSize + kStreamInfoSize) {
        // An audio format too large for a packet: announce the picture without sound.
        StreamInfo silent = info;
        silent.audio.reset();
        m_streamInfo = *buildStreamInfo(silent);
        audioFormat.reset();
    }

    RecordingSetup setup;
    setup.directory = recordDirectory;
    setup.frameRate = uint8_t(m_fps);
    setup.width = uint32_t(source.codedWidth());
    setup.height = uint32_t(source.codedHeight());
    // The writer gets the session description that follows the packet envelope.
    std::copy_n(m_streamInfo.begin() + kEnvelopeSize, kSessionDescriptionSize, setup.streamInfo.begin());
    if (audioFormat) {
        setup.soundFormat = serialiseAudioFormat(*audioFormat);
    }
    // If the writer rejects the sound format, it is configured once more for picture only.
    if (!m_recording.configure(setup)) {
        setup.soundFormat.clear();
        m_recording.configure(setup);
    }
    m_recording.setCoderTables(jpeg::headerTablesMessage());
    m_recording.setAutomatic(m_recordWhileSharing);
    m_recordDirectory = recordDirectory;

    if (m_parts.cursor) {
        m_parts.cursor->setRegion(source.region());
    }
    // All per-run counters are reset before the state becomes Running and the worker starts, so no
    // value from an earlier run reaches the first frame.
    m_parts.frameLog->reset(true);
    m_framesDone = 0;
    m_framesSinceKey = 0;
    m_bytesSinceKey = 0;
    m_framesSkipped = 0;
    m_keyFrames = 0;
    m_firstFrame = true;
    m_logNeedsKey = false;
    m_noticeShown = false;
    m_wholeDirty = false;
    m_desktopAttached = true;
    m_lastDesktopCheck.reset();
    m_keyFrameRequested = false;
    m_lastElapsedSeconds.reset();
    m_cursorImage.clear();
    m_mediaMs = 0;
    m_autoRecording = false;

    const uint32_t now = m_parts.clock->nowMs();
    // With the start tick at now, media time begins at 0.
    m_startTick = now;
    m_state = ShareState::Running;
    if (m_recordWhileSharing) {
        startAutomaticRecording();
    }
    if (m_parts.listener) {
        m_parts.listener->streamInfoChanged(m_streamInfo);
        m_parts.listener->stateChanged(ShareState::Running);
    }
    // Without runWorker, no thread is started; the caller drives workerRound() or stepFrame()
    // itself.
    if (m_options.runWorker) {
        m_pacer.emplace(m_fps, now);
        {
            std::lock_guard lock(m_workerMutex);
            // The flag is set under the lock before the thread exists, so joinWorker()'s predicate
            // cannot see a stale false.
            m_workerRunning = true;
        }
        m_worker = std::thread([this] { workerMain(); });
    }
    return StartResult::Ok;
}

void SharingController::stopCapture(bool notifyViewers) {
    if (!isSharing()) {
        return;
    }
    // Setting Stopped first makes the worker leave its loop at its next round. Joining before
    // teardown keeps the source and recording from closing under a frame in progress.
    m_state = ShareState::Stopped;
    joinWorker();
    {
        // The source, audio and recording are torn down under m_stateLock.
        std::lock_guard lock(m_stateLock);
        m_parts.source->stop();
        if (m_audioMode && m_parts.audio) {
            m_parts.audio->close();
        }
        m_audioMode = false;
        m_recording.unconfigure();
        m_autoRecording = false;
        if (m_options.compositionOff) {
            m_parts.source->compositionRestore();
        }
        if (m_parts.listener) {
            m_parts.listener->statusText(kStoppedStatus);
            if (notifyViewers) {
                const PacketBytes stop = buildSharerText(kStopText);
                m_parts.listener->sendToViewers(stop);
            }
        }
    }
    // The encoder and buffers go only after the worker has ended. The next start builds a new
    // encoder.
    m_encoder.reset();
    m_deltaOutput.release();
    m_keyOutput.release();
    m_pacer.reset();
    if (m_parts.listener) {
        m_parts.listener->stateChanged(ShareState::Stopped);
    }
}

bool SharingController::pause() {
    if (state() != ShareState::Running) {
        return false;
    }
    // The worker keeps running while paused but sleeps instead of stepping frames.
    m_state = ShareState::Paused;
    if (m_parts.listener) {
        m_parts.listener->stateChanged(ShareState::Paused);
    }
    return true;
}

bool SharingController::resume() {
    if (state() != ShareState::Paused) {
        return false;
    }
    // The media clock continues where it stopped: no frames are owed for the pause.
    const uint64_t doneMs = uint64_t{m_framesDone.load()} * 1000 / uint32_t(m_fps);
    m_startTick = m_parts.clock->nowMs() - uint32_t(doneMs);
    m_state = ShareState::Running;
    if (m_parts.listener) {
        m_parts.listener->stateChanged(ShareState::Running);
    }
    return true;
}

bool SharingController::toggleScreenPaused() {
    // Returns the new value. While it is true, captureStep shows the pause notice instead of
    // capturing.
    const bool paused = !m_screenPaused.load();
    m_screenPaused = paused;
    return paused;
}

uint32_t SharingController::elapsedSeconds() const {
    // Elapsed time counts frame slots, not wall time. At 4 fps, 10 frames give 2500 ms, which is 2
    // seconds.
    return uint32_t(uint64_t{m_framesDone.load()} * 1000 / uint32_t(m_fps) / 1000);
}

void SharingController::tickElapsed() {
    if (!isSharing()) {
        return;
    }
    const uint32_t seconds = elapsedSeconds();
    // m_lastElapsedSeconds is reset at start, so the first tick of a run always notifies, and
    // later ticks only when the second changes.
    if (m_lastElapsedSeconds == seconds) {
        return;
    }
    m_lastElapsedSeconds = seconds;
    if (m_parts.listener) {
        m_parts.listener->elapsedTime(formatElapsedTime(seconds), seconds);
    }
}

void SharingController::alignToAudioClock(uint32_t audioClockMs) {
    // Afterwards the tick-based media time equals audioClockMs at this instant.
    m_startTick = m_parts.clock->nowMs() - audioClockMs;
}

uint32_t SharingController::mediaTimeMs(uint32_t nowMs) const {
    if (m_audioMode && m_parts.audio) {
        const uint32_t audio = m_parts.audio->audioClockMs();
        if (audio != 0) {
            // The audio clock leads by one frame period: at 4 fps, 250 ms. An audio clock of 0
            // falls back to the tick clock.
            return audio + 1000u / uint32_t(m_fps);
        }
    }
    return nowMs - m_startTick.load();
}

// ---- Worker ---------------------------------------------------------------------------------

void SharingController::workerMain() {
    // Runs rounds until workerRound() sees Stopped.
    while (workerRound()) {
    }
    if (m_parts.listener) {
        m_parts.listener->workerEnded();
    }
    // The flag is cleared and the waiters woken under the mutex that joinWorker() waits on.
    std::lock_guard lock(m_workerMutex);
    m_workerRunning = false;
    m_workerDone.notify_all();
}

bool SharingController::workerRound() {
    const ShareState s = state();
    if (s == ShareState::Stopped) {
        return false;
    }
    if (!m_pacer) {
        // Creates a pacer when none exists, as when rounds are driven without the worker that
        // startCapture() sets up.
        m_pacer.emplace(m_fps, m_parts.clock->nowMs());
    }
    // roundDue() runs before the pause test. A paused round still moves the pacer's reference, so
    // resuming does not bring a burst of due rounds.
    if (!m_pacer->roundDue(m_parts.clock->nowMs()) || s == ShareState::Paused) {
        m_parts.clock->sleepMs(kWorkerIdleSleepMs);
        return true;
    }
    stepFrame();
    return true;
}

void SharingController::joinWorker() {
    if (!m_worker.joinable()) {
        return;
    }
    {
        std::unique_lock lock(m_workerMutex);
        // After kWorkerStopWaitMs the delay is logged, and join() below still blocks until the
        // thread ends.
        if (!m_workerDone.wait_for(lock, std::chrono::milliseconds(kWorkerStopWaitMs),
                                   [this] { return !m_workerRunning; })) {
            // Killing the thread mid-frame would leave the log, the recording and the capture
            // source half-written; it is waited for instead, and the delay is logged.
            log("capture worker did not end within 10000 ms");
        }
    }
    m_worker.join();
}

void SharingController::checkDesktop(uint32_t nowMs) {
    if (!m_parts.desktopGuard) {
        return;
    }
    // The first call always checks, since no previous check is stored. After that, the guard is
    // asked at most once per kDesktopCheckEveryMs.
    if (m_lastDesktopCheck && nowMs - *m_lastDesktopCheck <= kDesktopCheckEveryMs) {
        return;
    }
    m_lastDesktopCheck = nowMs;
    const bool attached = m_parts.desktopGuard->attached();
    if (attached != m_desktopAttached) {
        // Only changes are logged. The run starts as attached, so the first unreachable check logs
        // once.
        log(attached ? "desktop reachable again" : "desktop not reachable");
    }
    m_desktopAttached = attached;
}

void SharingController::stepFrame() {
    if (state() != ShareState::Running || !m_encoder) {
        return;
    }
    const uint32_t now = m_parts.clock->nowMs();
    checkDesktop(now);
    const uint32_t t = mediaTimeMs(now);
    m_mediaMs = t;
    const uint32_t fps = uint32_t(m_fps);
    // Frames due are media time times the rate, rounded to nearest: 1130 ms at 4 fps gives (4520 +
    // 500) / 1000 = 5.
    const uint64_t due = (uint64_t{t} * fps + 500) / 1000;
    const uint32_t done = m_framesDone.load();
    if (due <= done) {
        return;
    }
    uint64_t owed = due - done;
    // Far behind, the debt is capped and the bandwidth check is skipped.
    if (owed > uint64_t{fps} * kCatchUpSeconds) {
        owed = std::min(fps * kCatchUpSeconds, kMaxCatchUpFrames);
    } else {
        // Bytes since the last key frame over the time those frames and the owed ones cover, in
        // bytes per ms. With a budget of 100, 600,000 bytes over 20 frames at 4 fps (5000 ms) is
        // 120, so the step is skipped and the level raised. m_framesDone does not advance, so the
        // window grows by the next step. A negative budget counts as 0.
        const uint64_t windowMs = (uint64_t{m_framesSinceKey} + owed) * 1000 / fps;
        if (windowMs > 0 && m_bytesSinceKey / windowMs > uint64_t(std::max(m_budget, 0))) {
            if (m_level < kMaxQualityLevel) {
                ++m_level;
                m_encoder->setLevel(m_level);
            }
            ++m_framesSkipped;
            return;
        }
    }
    const uint32_t n = uint32_t(owed);
    // The owed count, capped at 255 to fit a byte, is handed to the encoder as the frame's end
    // marker.
    const uint8_t endMarker = uint8_t(std::min<uint32_t>(n, 255));

    // exchange() consumes a pending request even when no key frame follows from it in this step.
    const bool keyWanted = m_keyFrameRequested.exchange(false) || m_logNeedsKey || recordingRotationDue();
    // Without a picture at the viewers there is nothing to send a delta against.
    const bool keyOnly = m_framesSinceKey == 0 || m_encoder->keyFramePending();
    // Zeroing m_framesSinceKey here also sends this step down the key-frame path below.
    if (keyOnly) {
        m_framesSinceKey = 0;
        m_bytesSinceKey = 0;
    }
    captureStep(keyOnly);
    updateCursor();

    bool deltaMade = false;
    bool keyDone = false;
    if (!keyOnly) {
        const FrameSummary summary = encodeInto(m_deltaOutput, false, endMarker);
        // A level of 0 means the summary has no level, and the current one is kept.
        m_level = summary.level > 0 ? summary.level : m_level;
        if (summary.keyFrame) {
            // The encoder needed a full picture after all (new geometry); it goes out as the key frame.
            publishKey(m_deltaOutput);
            m_framesSinceKey = 0;
            m_bytesSinceKey = 0;
            keyDone = true;
        } else if (m_deltaOutput.overflowed()) {
            // An incomplete delta would corrupt every viewer: the key frame below replaces it.
            m_framesSinceKey = 0;
            m_bytesSinceKey = 0;
        } else if (summary.messages > 0) {
            deltaMade = true;
            m_bytesSinceKey = saturatingAdd(m_bytesSinceKey, m_deltaOutput.bytes().size());
        }
    }
    if (!keyDone) {
        // A key frame is forced on request, on the byte or age limits, or at the check interval
        // when the span since the last key frame is idle (no bytes) or busy.
        const bool forced = keyWanted || m_bytesSinceKey > kKeyFrameAfterBytes ||
                            m_framesSinceKey >= fps * kKeyFrameEverySeconds ||
                            ((m_bytesSinceKey == 0 || m_bytesSinceKey > kKeyFrameBusyBytes) &&
                             m_framesSinceKey >= fps * kKeyFrameCheckSeconds);
        if (forced) {
            m_framesSinceKey = 0;
            m_bytesSinceKey = 0;
        }
        // The delta brings live viewers up to this picture; the key frame that may follow shows the
        // same picture to those who start or resynchronise, so no change is lost for either.
        if (deltaMade) {
            // When a key frame follows, the delta goes only to the log. The recording gets the key
            // frame instead.
            publishDelta(m_framesSinceKey == 0);
        }
        if (m_framesSinceKey == 0) {
            const FrameSummary key = encodeInto(m_keyOutput, true, endMarker);
            m_level = key.level > 0 ? key.level : m_level;
            publishKey(m_keyOutput);
            // The key frame's bytes count toward the budget window only on the run's first frame.
            if (m_firstFrame) {
                m_bytesSinceKey = saturatingAdd(m_bytesSinceKey, m_keyOutput.bytes().size());
            }
        }
    }
    m_firstFrame = false;
    // The frame counters advance by every owed slot, although one picture is produced for them.
    m_framesDone += n;
    m_framesSinceKey += n;
}

void SharingController::showNotice(std::string_view text) {
    CaptureSource& source = *m_parts.source;
    // The picture the viewers hold is the current frame: make it the encoder's reference before
    // the notice goes over it, so every block the notice changes is sent.
    FrameView current = source.frameBuffer();
    FrameView previous = source.previousFrameBuffer();
    if (current.bits && previous.bits && current.stride == previous.stride &&
        current.height == previous.height) {
        // stride × height bytes are copied from row(height - 1) on, which treats that row as the
        // start of the buffer.
        std::memcpy(previous.row(previous.height - 1), current.row(current.height - 1),
                    std::size_t(current.stride) * std::size_t(current.height));
    }
    source.drawNotice(text);
    m_noticeShown = true;
    // captureStep() cleared m_wholeDirty before this call, so only the frame that first shows the
    // notice sends the whole region. Later frames send nothing while it stays.
    m_wholeDirty = true;
}

void SharingController::captureStep(bool keyFrame) {
    CaptureSource& source = *m_parts.source;
    m_wholeDirty = false;
    if (m_screenPaused) {
        if (!m_noticeShown) {
            showNotice(kScreenPausedNotice);
        }
    } else if (!m_desktopAttached) {
        if (!m_noticeShown) {
            showNotice(kNoDesktopNoticeText);
        }
    } else {
        // Leaving a notice: drawNotice() left the whole region pending, so this capture re-reads it.
        m_noticeShown = false;
        if (keyFrame) {
            // For a key frame, the whole region is marked dirty so the capture reads all of it.
            source.markAllDirty();
        }
        source.captureFrame();
    }
    collectDirty();
}

void SharingController::collectDirty() {
    m_dirty.clear();
    const CaptureSource& source = *m_parts.source;
    if (m_wholeDirty) {
        // Right and bottom are inclusive, hence width - 1 and height - 1.
        m_dirty.push_back(Rect{0, 0, source.codedWidth() - 1, source.codedHeight() - 1});
        return;
    }
    if (m_noticeShown) {
        return; // frozen picture: nothing changed
    }
    for (int i = 0; i < source.zoneCount(); ++i) {
        const Rect& r = source.dirtyRect(i);
        if (!r.empty()) {
            m_dirty.push_back(r);
        }
    }
}

void SharingController::updateCursor() {
    m_cursorMessage.clear();
    // No cursor is sent over a notice; m_cursorMessage stays empty, so appendCursor adds nothing.
    if (!m_parts.cursor || m_noticeShown) {
        return;
    }
    m_parts.cursor->update();
    if (!m_parts.cursor->buildMessage(m_cursorMessage)) {
        m_cursorMessage.clear();
        return;
    }
    // A message carrying the cursor image refreshes the cache that appendCursor() uses for key
    // frames.
    if (m_parts.cursor->tracker().imageByteCount() > 0) {
        if (const auto packet = parsePacket(m_cursorMessage)) {
            if (const auto cursor = parseCursor(*packet); cursor && !cursor->image.empty()) {
                m_cursorImage.assign(cursor->image.begin(), cursor->image.end());
            }
        }
    }
    // The square around the cursor and the caret are read again with the next frame.
    m_parts.cursor->markDirtyAreas(*m_parts.source);
}

FrameSummary SharingController::encodeInto(FrameOutput& out, bool keyFrame, uint8_t endMarker) {
    out.clear();
    CaptureSource& source = *m_parts.source;
    if (keyFrame) {
        // The key-frame request must come before encodeFrame() so the encoder emits a full
        // picture.
        m_encoder->requestKeyFrame();
    }
    const EncodeStatus status =
        m_encoder->encodeFrame(source.frameBuffer(), source.previousFrameBuffer(), m_dirty);
    if (status != EncodeStatus::Encoded) {
        log("frame encoder refused the frame geometry");
        // An empty summary has no messages and level 0, and the output stays cleared.
        return FrameSummary{};
    }
    FrameSummary summary = m_encoder->produceMessages(out, endMarker);
    // The cursor follows the encoder's messages in the same output and counts against its
    // capacity.
    appendCursor(out, summary.keyFrame);
    return summary;
}

void SharingController::appendCursor(FrameOutput& out, bool keyFrame) {
    if (m_cursorMessage.empty()) {
        return;
    }
    const auto packet = parsePacket(m_cursorMessage);
    const auto cursor = packet ? parseCursor(*packet) : std::nullopt;
    // If a key frame's cursor message has position only, it is rebuilt with the cached image. If
    // that fails, the original message is sent.
    if (keyFrame && cursor && cursor->image.empty() && !m_cursorImage.empty()) {
        // Viewers that start at this key frame have never seen the shape.
        if (const auto full = buildCursor(cursor->x, cursor->y, m_cursorImage)) {
            out.message(*full);
            return;
        }
    }
    out.message(m_cursorMessage);
}

void SharingController::publishDelta(bool keyFollows) {
    FrameLog& log = *m_parts.frameLog;
    for (std::size_t i = 0; i < m_deltaOutput.messageCount(); ++i) {
        // Messages are appended one by one; the first refusal stops the rest, and a key frame is
        // requested.
        const FrameLog::AppendResult result = log.append(m_deltaOutput.messageAt(i));
        if (result != FrameLog::AppendResult::Appended) {
            // The log is sealed until the next generation: only a key frame helps the viewers.
            m_logNeedsKey = true;
            break;
        }
    }
    if (!keyFollows) {
        recordFrame(m_deltaOutput.bytes(), false);
    }
    if (m_parts.listener) {
        m_parts.listener->framesAvailable();
    }
}

void SharingController::publishKey(const FrameOutput& out) {
    if (out.overflowed()) {
        // Never hand out a partial full picture; the next frame tries again.
        m_logNeedsKey = true;
        log("key frame did not fit the output buffer");
        return;
    }
    const FrameLog::AppendResult result = m_parts.frameLog->appendAll(out.bytes(), true);
    // The flag follows each key-frame append. While it is set, stepFrame forces another key frame.
    m_logNeedsKey = result != FrameLog::AppendResult::Appended;
    if (result != FrameLog::AppendResult::Appended) {
        log("key frame did not fit the frame log");
    }
    // Counted even when the log refused the frame.
    ++m_keyFrames;
    // Recording reopens at a key frame, so the frame written next is the file's first.
    if (m_recordWhileSharing && !m_recording.isOpen()) {
        startAutomaticRecording();
    }
    recordFrame(out.bytes(), true);
    if (m_parts.listener) {
        m_parts.listener->framesAvailable();
    }
}

void SharingController::recordFrame(std::span<const uint8_t> bytes, bool keyFrame) {
    if (!m_recording.isOpen()) {
        return;
    }
    m_recording.addFrame(bytes, keyFrame);
    // A recording started automatically stops after its next frame once record-while-sharing has
    // been switched off.
    if (m_autoRecording && !m_recordWhileSharing) {
        m_recording.stop();
        m_autoRecording = false;
    }
}

bool SharingController::recordingRotationDue() const {
    // Once the file covers more than kRecordingRotationMs of media time, stepFrame asks for a key
    // frame.
    return m_recording.isOpen() && m_mediaMs.load() - m_recordingStartMediaMs.load() > kRecordingRotationMs;
}

void SharingController::startAutomaticRecording() {
    std::error_code error;
    // A directory error is ignored here; a failure shows up as the start status below.
    std::filesystem::create_directories(m_recordDirectory, error);
    m_suppressKeyRequest = true;
    const RecordingStartStatus status =
        m_recording.start(automaticRecordingName(m_parts.wallClock->localTime()));
    m_suppressKeyRequest = false;
    if (status == RecordingStartStatus::Started) {
        m_autoRecording = true;
        return;
    }
    // A failed file creation leaves recording off until the user switches it on again.
    m_recordWhileSharing = false;
    m_recording.setAutomatic(false);
    log("recording could not be started in " + m_recordDirectory.string());
}

} // namespace zv
