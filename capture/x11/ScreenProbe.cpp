// Probe image comparison and the adaptive probe interval.
#include "capture/x11/ScreenProbe.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

// Maps a sample index to the pixel it was taken at; for example, sample 3 gives 3 * 8 + 4 = 28.
int sampleCentre(int sample) {
    return sample * kProbeScale + kProbeSampleOffset;
}

} // namespace

int compareProbeImages(const uint8_t* previous, const uint8_t* current, int samplesWide, int rows, int depth,
                       const std::function<void(const Rect&)>& mark) {
    const std::ptrdiff_t stride = probeStride(samplesWide, depth);
    const int bytesPerSample = FrameView::bytesPerPixel(depth);
    const std::ptrdiff_t usedBytes = static_cast<std::ptrdiff_t>(samplesWide) * bytesPerSample;
    int differing = 0;
    for (int j = 0; j < rows; ++j) {
        const uint8_t* a = previous + j * stride;
        const uint8_t* b = current + j * stride;
        // Rows whose used bytes match are skipped whole, and padding bytes beyond usedBytes are
        // never compared here.
        if (std::memcmp(a, b, static_cast<std::size_t>(usedBytes)) == 0)
            continue;
        // The band covers 16 rows around the sample; for example, row j = 2 has its centre at 20
        // and gives rows 12 to 27.
        const int top = sampleCentre(j) - 8;
        const int bottom = sampleCentre(j) + 7;
        for (std::ptrdiff_t offset = 0; offset < usedBytes; offset += 4) {
            uint32_t wa, wb;
            std::memcpy(&wa, a + offset, 4);
            std::memcpy(&wb, b + offset, 4);
            if (wa == wb)
                continue;
            ++differing;
            if (bytesPerSample == 2) {
                for (int half = 0; half < 2; ++half) {
                    const int shift = 16 * half;
                    if (((wa >> shift) & 0xFFFF) == ((wb >> shift) & 0xFFFF))
                        continue;
                    // A word holds two 16-bit samples. At offset 8, half 1 is sample 5, centred on
                    // 44, which marks columns 38 to 49.
                    const int x = sampleCentre(static_cast<int>(offset / 2) + half);
                    mark(Rect{x - 6, top, x + 5, bottom});
                }
            } else if (bytesPerSample == 4) {
                const int x = sampleCentre(static_cast<int>(offset / 4));
                mark(Rect{x - 8, top, x + 7, bottom});
            } else {
                // A 24-bit word touches the sample its first byte belongs to and the next one.
                const int first = static_cast<int>(offset / 3);
                const int last = std::min(static_cast<int>((offset + 3) / 3), samplesWide - 1);
                mark(Rect{sampleCentre(first) - 6, top, sampleCentre(last) + 5, bottom});
            }
        }
    }
    return differing;
}

// The time is recorded in any case. The threshold is 16 ms for regions at least 1,024 wide and 10
// ms otherwise. For example, a 12 ms probe of an 800-wide region is slow and moves an interval of
// 200 to 300.
bool ProbeSchedule::probed(int64_t nowMs, int64_t durationMs, int regionWidth) {
    m_lastMs = nowMs;
    const int limit = regionWidth >= kWideRegion ? kFastProbeWideMs : kFastProbeMs;
    if (durationMs <= limit) {
        m_intervalMs = std::max(0, m_intervalMs - kStepMs);
        return true;
    }
    m_intervalMs = std::min(kMaxIntervalMs, m_intervalMs + kStepMs);
    return false;
}

// A failed probe sets the interval to 500 ms whatever it was, and the next probe is timed from
// nowMs.
void ProbeSchedule::failed(int64_t nowMs) {
    m_lastMs = nowMs;
    m_intervalMs = kAfterFailureMs;
}

} // namespace zv
