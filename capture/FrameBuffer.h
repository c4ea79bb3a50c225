// An owned bottom-up bitmap of coded size and source depth, and the header that describes it.
#pragma once

#include "common/Frame.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zv {

// The grey that parts of a frame no copy has covered show (red, green and blue 0x59).
constexpr uint32_t kUncoveredGrey = 0x595959;

// The 40-byte bitmap information header sent to viewers in the stream-info message.
struct BitmapInfoHeader {
    static constexpr uint32_t kSize = 40;

    uint32_t size = kSize;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0; // 0: plain RGB; the 5-6-5 fields are implied by 16 bits
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;

    // Image size is bytes per pixel x width x height (2 bytes for 15 and 16 bits).
    static BitmapInfoHeader describe(int width, int height, int depth);
    // Little-endian wire layout.
    std::array<uint8_t, kSize> serialize() const;
};

class FrameBuffer {
  public:
    // Creates a width x height buffer of the given depth filled with grey; 24-bit buffers carry one
    // extra row after the top picture row so that 4-byte reads of the last pixel stay inside.
    // Returns false (and stays empty) when the memory cannot be had.
    bool create(int width, int height, int depth);
    void release();

    bool valid() const { return !m_bytes.empty(); }
    FrameView view() { return FrameView{m_bytes.data(), m_width, m_height, m_depth, m_stride}; }
    FrameView view() const {
        return FrameView{const_cast<uint8_t*>(m_bytes.data()), m_width, m_height, m_depth, m_stride};
    }
    std::size_t byteCount() const { return m_bytes.size(); }

  private:
    std::vector<uint8_t> m_bytes;
    int m_width = 0;
    int m_height = 0;
    int m_depth = 32;
    std::ptrdiff_t m_stride = 0;
};

} // namespace zv
