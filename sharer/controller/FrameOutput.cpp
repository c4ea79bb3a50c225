// Frame output buffer of the capture worker.
#include "sharer/controller/FrameOutput.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {
constexpr std::size_t kMinFrameOutputBytes = 640000;
constexpr std::size_t kFrameOutputSlack = 30000;
} // namespace

// Negative sizes count as zero. For example, 640×480 gives 921,600 bytes, above the minimum, plus
// slack: 951,600; a 0×0 size gives 640,000 + 30,000 = 670,000.
std::size_t frameOutputCapacity(int width, int height) {
    const std::size_t pixels = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    return std::max(pixels * 3, kMinFrameOutputBytes) + kFrameOutputSlack;
}

void FrameOutput::allocate(std::size_t capacity) {
    // The zero-filled size of m_bytes is the capacity that message() checks against. clear() keeps
    // it, so later frames reuse the same storage.
    m_bytes.assign(capacity, 0);
    m_ends.clear();
    // Reserving the per-frame message limit lets push_back in message() run without reallocating.
    m_ends.reserve(kMaxMessagesPerFrame);
    m_size = 0;
    m_overflow = false;
}

void FrameOutput::release() {
    // Swapping in empty vectors frees the storage. Until the next allocate(), every non-empty
    // message marks overflow because no room is left.
    m_bytes = {};
    m_ends = {};
    m_size = 0;
    m_overflow = false;
}

void FrameOutput::clear() {
    m_ends.clear();
    m_size = 0;
    m_overflow = false;
}

void FrameOutput::message(std::span<const uint8_t> packet) {
    if (packet.empty()) {
        return;
    }
    // m_size never exceeds m_bytes.size(), so the remaining-space subtraction cannot wrap. The
    // overflow flag stays set until clear() or allocate().
    if (packet.size() > m_bytes.size() - m_size || m_ends.size() >= kMaxMessagesPerFrame) {
        m_overflow = true;
        return;
    }
    std::memcpy(m_bytes.data() + m_size, packet.data(), packet.size());
    m_size += packet.size();
    // m_ends stores end offsets, so each message starts where the one before it ends.
    m_ends.push_back(m_size);
}

std::span<const uint8_t> FrameOutput::messageAt(std::size_t i) const {
    // No bounds check: i must be below messageCount(). With ends {10, 25}, message 1 is bytes
    // 10..24, 15 bytes long.
    const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return {m_bytes.data() + begin, m_ends[i] - begin};
}

} // namespace zv
