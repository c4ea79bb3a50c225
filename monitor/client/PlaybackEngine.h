// Recording playback: paces the records of a recording file by the recording's own time base
// against a wall clock, with pause, seek through the index and an end-of-file stop.
#pragma once

#include "monitor/client/WakeupFd.h"
#include "recording/RecordingReader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zv {

// Milliseconds of a monotonic clock; injected so that tests can move time by hand.
class PlaybackClock {
  public:
    virtual ~PlaybackClock() = default;
    virtual int64_t nowMs() const = 0;
};

class SteadyPlaybackClock final : public PlaybackClock {
  public:
    int64_t nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// The play/pause flag and the seek target, written by the window thread and read by the playback
// thread without a lock. Every change wakes the playback thread through wakeup().
//
// A seek carries a serial number besides its target, so that a second seek to the same time
// (the slider released twice at one place) is honoured as well.
class PlaybackControl {
  public:
    bool paused() const { return m_paused; }
    void setPaused(bool paused);
    void togglePause() { setPaused(!paused()); }
    // Releasing the slider: plays on from targetMs.
    void seek(uint32_t targetMs);

    struct SeekTarget {
        uint32_t ms = 0;
        uint32_t serial = 0;
    };
    SeekTarget seekTarget() const;

    const WakeupFd& wakeup() const { return m_wakeup; }

  private:
    std::atomic<bool> m_paused{false};
    std::atomic<uint64_t> m_target{0}; // serial << 32 | ms
    WakeupFd m_wakeup;
};

// "%d:%02d:%02d" with hours (at most 99), else "%02d:%02d".
std::string playbackTimeText(uint64_t ms);

// Single-threaded: one step() per pass of the playback thread.
class PlaybackEngine {
  public:
    enum class StepKind {
        Record, // a record is due: hand it to the packet handling
        Wait,   // nothing due for waitMs
        Paused, // paused (or ended): wait for the control to change
        Ended,  // the end of the recording was reached just now: the pause flag is set
    };

    struct Step {
        StepKind kind = StepKind::Wait;
        uint32_t waitMs = 0;
        RecordView record;
        std::optional<uint32_t> position; // a new position (ms) to show
    };

    PlaybackEngine(RecordingReader& reader, PlaybackControl& control, const PlaybackClock& clock);

    Step step();

    uint32_t positionMs() const { return m_nextDueMs; }
    uint64_t frameTicks() const { return m_frameTicks; }
    uint8_t frameRate() const { return m_reader.frameRate(); }

  private:
    void seekTo(uint32_t targetMs, int64_t now);

    RecordingReader& m_reader;
    PlaybackControl& m_control;
    const PlaybackClock& m_clock;
    bool m_started = false;
    int64_t m_wallStart = 0; // clock time at which recording time 0 would have been
    std::optional<int64_t> m_pauseStart;
    // Serial of the seek last honoured; empty after the end of the file, so that play seeks
    // again to the last target.
    std::optional<uint32_t> m_honouredSerial{0};
    uint64_t m_frameTicks = 0;
    uint32_t m_nextDueMs = 0;
};

} // namespace zv
