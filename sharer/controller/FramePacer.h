// When the capture worker's next round is due: a fixed period that absorbs small lateness.
#pragma once

#include <cstdint>

namespace zv {

inline constexpr uint32_t kMinFramePeriodMs = 40;
inline constexpr int kMaxFramesPerSecond = 12;
// What a requested rate of 0 becomes.
inline constexpr int kFallbackFramesPerSecond = 4;

// 0 becomes 4, the rest is clamped to 1..12.
int normaliseFramesPerSecond(int requested);

// Used by the capture worker only. A round that comes late shortens the next period by the same
// amount as long as the lateness is under half a period, so the average rate holds; a round that
// comes later than that restarts the rhythm at the round's tick.
class FramePacer {
  public:
    // period = 1000 / fps, at least 40 ms; the first round is due one period after startMs.
    FramePacer(int framesPerSecond, uint32_t startMs);

    // True when a round is due at nowMs; the round's tick then becomes the reference.
    bool roundDue(uint32_t nowMs);

    uint32_t basePeriod() const { return m_base; }
    uint32_t currentPeriod() const { return m_period; }

  private:
    uint32_t m_base;
    uint32_t m_period;
    uint32_t m_last;
};

} // namespace zv
