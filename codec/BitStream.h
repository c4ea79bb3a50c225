// Flag bit stream of the update payload: bits most significant first within each byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Reads a bounded flag stream; every read reports whether the bits were there.
class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t* data, std::size_t bytes) : m_data(data), m_bitsLeft(bytes * 8) {}

    bool readBit(uint32_t& bit) {
        if (m_bitsLeft == 0) {
            return false;
        }
        bit = (m_data[m_position >> 3] >> (7 - (m_position & 7))) & 1u;
        ++m_position;
        --m_bitsLeft;
        return true;
    }

    // count 1..24 bits, the first read bit ending up most significant.
    bool readBits(int count, uint32_t& value) {
        if (m_bitsLeft < std::size_t(count)) {
            return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            v = v << 1 | ((m_data[m_position >> 3] >> (7 - (m_position & 7))) & 1u);
            ++m_position;
        }
        m_bitsLeft -= std::size_t(count);
        value = v;
        return true;
    }

    std::size_t bitPosition() const { return m_position; }

private:
    const uint8_t* m_data = nullptr;
    std::size_t m_position = 0;
    std::size_t m_bitsLeft = 0;
};

// Writes flag bits into a caller-owned area; the caller sizes the area for the worst case, so the
// writer does no bounds checks of its own. Unused bits of the last byte are 0.
class BitWriter {
public:
    void begin(uint8_t* area) {
        m_area = area;
        m_position = 0;
    }

    void putBits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            const std::size_t byte = m_position >> 3;
            const int shift = 7 - int(m_position & 7);
            if (shift == 7) {
                m_area[byte] = 0;
            }
            m_area[byte] = uint8_t(m_area[byte] | ((value >> i) & 1u) << shift);
            ++m_position;
        }
    }

    // Takes back every bit written after position (an earlier bitPosition()).
    void rewind(std::size_t position) {
        m_position = position;
        if ((m_position & 7) != 0) {
            m_area[m_position >> 3] &= uint8_t(0xFF << (8 - (m_position & 7)));
        }
    }

    std::size_t bitPosition() const { return m_position; }
    std::size_t bytes() const { return (m_position + 7) >> 3; }

private:
    uint8_t* m_area = nullptr;
    std::size_t m_position = 0;
};

} // namespace zv
