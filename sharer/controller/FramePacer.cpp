// Frame pacing of the capture worker.
#include "sharer/controller/FramePacer.h"

#include <algorithm>

namespace zv {

int normaliseFramesPerSecond(int requested) {
    if (requested == 0) {
        return kFallbackFramesPerSecond;
    }
    return std::clamp(requested, 1, kMaxFramesPerSecond);
}

// At 12 fps the period is 1000 / 12 = 83 ms; a requested 30 fps is clamped to 12 first.
FramePacer::FramePacer(int framesPerSecond, uint32_t startMs)
    : m_base(std::max<uint32_t>(1000u / static_cast<uint32_t>(normaliseFramesPerSecond(framesPerSecond)),
                                kMinFramePeriodMs)),
      m_period(m_base), m_last(startMs) {}

bool FramePacer::roundDue(uint32_t nowMs) {
    // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond counter.
    const uint32_t elapsed = nowMs - m_last;
    if (elapsed < m_period) {
        return false;
    }
    const uint32_t lateness = elapsed - m_period;
    // With a base of 83 ms, a round 30 ms late gives a next period of 53 ms (60 < 83). A round 50
    // ms late gives 83 ms again (100 ≥ 83). The 64-bit product keeps the doubling from
    // overflowing.
    m_period = uint64_t{lateness} * 2 < m_base ? m_base - lateness : m_base;
    m_last = nowMs;
    return true;
}

} // namespace zv
