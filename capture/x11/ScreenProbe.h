// The change probe used when the X server has no DAMAGE: 1/8 x 1/8 samples of the region compared
// with the previous probe, with an interval that adapts to how long a probe takes.
#pragma once

#include "common/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace zv {

// A probe sample (i, j) stands for the 8 x 8 cell at (8i, 8j) and is taken at (8i + 4, 8j + 4),
// region coordinates.
constexpr int kProbeScale = 8;
constexpr int kProbeSampleOffset = 4;

inline int probeSamples(int length) {
    return (length + kProbeScale - 1) / kProbeScale;
}
// Bytes per probe row for the given number of samples and source depth (4-byte aligned).
inline std::ptrdiff_t probeStride(int samples, int depth) {
    return ((static_cast<std::ptrdiff_t>(samples) * FrameView::bytesPerPixel(depth) + 3) / 4) * 4;
}

// Compares two probe images (top row first, probeStride() bytes per row, source depth) word by word
// and calls mark with the region area around every differing 32-bit word: 16 rows (8 above and 8
// below the sampled row, the sampled row counted below) and, by depth, 16 columns around a 32-bit
// sample, 12 around each differing half of 16-bit samples, 20 around the two 24-bit samples a word
// touches. Returns the number of differing words.
int compareProbeImages(const uint8_t* previous, const uint8_t* current, int samplesWide, int rows, int depth,
                       const std::function<void(const Rect&)>& mark);

// The adaptive probe interval: 0..3,000 ms in steps of 100 ms.
class ProbeSchedule {
  public:
    static constexpr int kStepMs = 100;
    static constexpr int kMaxIntervalMs = 3000;
    static constexpr int kAfterFailureMs = 500;
    static constexpr int kFastProbeMs = 10;
    static constexpr int kFastProbeWideMs = 16; // regions at least 1,024 pixels wide
    static constexpr int kWideRegion = 1024;

    void reset() {
        m_intervalMs = 0;
        m_lastMs.reset();
    }
    bool due(int64_t nowMs) const { return !m_lastMs || nowMs - *m_lastMs >= m_intervalMs; }
    // A probe finished at nowMs after durationMs. Returns true when it counted as fast (the interval
    // shrank and the cursor area is to be marked).
    bool probed(int64_t nowMs, int64_t durationMs, int regionWidth);
    void failed(int64_t nowMs);
    int intervalMs() const { return m_intervalMs; }

  private:
    int m_intervalMs = 0;
    std::optional<int64_t> m_lastMs;
};

} // namespace zv
