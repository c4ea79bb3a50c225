// Progress texts of file transfers and their 1024 ms rate limit.
#include "community/TransferProgress.h"

#include <cinttypes>
#include <cstdio>

namespace zv {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kGiB = 1024 * kMiB;
// Clears the low ten bits. nowMs 5000 and 5119 both give 4096, and 5120 starts the next bucket.
constexpr uint64_t kBucketMask = ~uint64_t{1023};
constexpr int kComplete = 100;

} // namespace

std::string transferProgressText(TransferDirection direction, int percent, uint64_t bytes) {
    const char* verb = direction == TransferDirection::Receive ? "接收文件" : "下载文件";
    char text[96];
    // Up to and including exactly 1 MiB, the count is shown in bytes, so 1048576 prints
    // "1048576B".
    if (bytes <= kMiB) {
        std::snprintf(text, sizeof text, "%s%d%%\r\n%" PRIu64 "B", verb, percent, bytes);
    } else if (bytes <= kGiB) {
        // 1572864 bytes gives 1 whole MiB and 524288 / 1024 = 512 KiB, shown as "1.512M".
        std::snprintf(text, sizeof text, "%s%d%%\r\n%" PRIu64 ".%03" PRIu64 "M", verb, percent, bytes / kMiB,
                      (bytes % kMiB) / kKiB);
    } else {
        std::snprintf(text, sizeof text, "%s%d%%\r\n%" PRIu64 ".%03" PRIu64 "G", verb, percent, bytes / kGiB,
                      (bytes % kGiB) / kMiB);
    }
    return text;
}

TransferProgress::TransferProgress(TransferDirection direction, const MillisecondClock& clock)
    : m_direction(direction), m_clock(clock) {}

std::optional<std::string> TransferProgress::update(uint64_t bytes, int percent) {
    const uint64_t bucket = m_clock.nowMs() & kBucketMask;
    // m_lastBucket starts empty, so the first update always yields text. 100 % skips the check so
    // the final state is never swallowed.
    if (percent != kComplete && m_lastBucket == bucket) {
        return std::nullopt;
    }
    m_lastBucket = bucket;
    return transferProgressText(m_direction, percent, bytes);
}

} // namespace zv
