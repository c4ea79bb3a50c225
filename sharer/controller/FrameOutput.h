// One frame's encoded messages, collected back to back in a buffer sized once per sharing run.
#pragma once

#include "codec/FrameEncoder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv {

// Worst case of one frame: three bytes per pixel (at least 640,000 bytes) plus room for headers.
std::size_t frameOutputCapacity(int width, int height);

// Receives the encoder's messages (and the cursor message) for one frame. Capacity is fixed by
// allocate(), so collecting a frame never allocates; a message that would not fit marks the frame
// overflowed and is dropped, and the caller answers with a key frame.
class FrameOutput final : public MessageSink {
  public:
    static constexpr std::size_t kMaxMessagesPerFrame = 1024;

    void allocate(std::size_t capacity);
    void release();
    void clear();

    void message(std::span<const uint8_t> packet) override;

    std::span<const uint8_t> bytes() const { return {m_bytes.data(), m_size}; }
    std::size_t messageCount() const { return m_ends.size(); }
    std::span<const uint8_t> messageAt(std::size_t i) const;
    bool overflowed() const { return m_overflow; }
    bool empty() const { return m_size == 0; }

  private:
    std::vector<uint8_t> m_bytes;
    std::vector<std::size_t> m_ends;
    std::size_t m_size = 0;
    bool m_overflow = false;
};

} // namespace zv
