// Pacing, pause and seek of recording playback.
#include "monitor/client/PlaybackEngine.h"

#include <cstdio>

namespace zv {

void PlaybackControl::setPaused(bool paused) {
    m_paused = paused;
    m_wakeup.signal();
}

void PlaybackControl::seek(uint32_t targetMs) {
    uint64_t current = m_target.load();
    uint64_t next = 0;
    do {
        const uint32_t serial = static_cast<uint32_t>(current >> 32) + 1;
        next = (static_cast<uint64_t>(serial) << 32) | targetMs;
    } while (!m_target.compare_exchange_weak(current, next));
    m_paused = false;
    m_wakeup.signal();
}

PlaybackControl::SeekTarget PlaybackControl::seekTarget() const {
    const uint64_t value = m_target.load();
    return SeekTarget{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

std::string playbackTimeText(uint64_t ms) {
    const uint64_t hours = std::min<uint64_t>(ms / 3600000, 99);
    const uint64_t secondsOfHour = (ms / 1000) % 3600;
    char text[32];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(hours),
                      static_cast<int>(secondsOfHour / 60), static_cast<int>(secondsOfHour % 60));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(secondsOfHour / 60),
                      static_cast<int>(secondsOfHour % 60));
    }
    return text;
}

PlaybackEngine::PlaybackEngine(RecordingReader& reader, PlaybackControl& control, const PlaybackClock& clock)
    : m_reader(reader), m_control(control), m_clock(clock) {}

void PlaybackEngine::seekTo(uint32_t targetMs, int64_t now) {
    const SeekPoint point = m_reader.seekToTime(targetMs);
    m_frameTicks = point.frameTicks;
    m_nextDueMs = point.entryTimeMs;
    m_wallStart = now - static_cast<int64_t>(point.catchUpMs) - static_cast<int64_t>(point.entryTimeMs);
}

PlaybackEngine::Step PlaybackEngine::step() {
    Step step;
    const int64_t now = m_clock.nowMs();
    if (!m_started) {
        // A file whose index was never written still plays: from the first record.
        m_reader.rewind();
        m_wallStart = now;
        m_started = true;
    }
    if (m_control.paused()) {
        if (!m_pauseStart) {
            m_pauseStart = now;
        }
        step.kind = StepKind::Paused;
        return step;
    }
    if (m_pauseStart) {
        m_wallStart += now - *m_pauseStart;
        m_pauseStart.reset();
    }
    const PlaybackControl::SeekTarget target = m_control.seekTarget();
    if (m_honouredSerial != target.serial) {
        seekTo(target.ms, now);
        m_honouredSerial = target.serial;
        step.position = m_nextDueMs;
    }
    const int64_t elapsed = now - m_wallStart;
    if (elapsed < static_cast<int64_t>(m_nextDueMs)) {
        step.kind = StepKind::Wait;
        step.waitMs = static_cast<uint32_t>(static_cast<int64_t>(m_nextDueMs) - elapsed);
        return step;
    }
    if (m_reader.next(step.record) != RecordStatus::Record) {
        m_control.setPaused(true);
        m_honouredSerial.reset();
        step.kind = StepKind::Ended;
        return step;
    }
    const auto bytes = step.record.bytes;
    if (bytes.size() >= 8 && bytes[1] == 'z' && bytes[7] != 0) {
        m_frameTicks += bytes[7];
        const uint32_t due = ticksToMs(m_frameTicks, m_reader.frameRate());
        if (due != m_nextDueMs) {
            m_nextDueMs = due;
            step.position = due;
        }
    }
    step.kind = StepKind::Record;
    return step;
}

} // namespace zv
