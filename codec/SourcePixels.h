// Pixel access for the encoder's source depths (15, 16, 24, 32 bits): loading a pixel as a word
// and folding neighbour differences into one signature byte.
#pragma once

#include "common/ByteOrder.h"

#include <cstdint>

namespace zv::source {

// Each format loads a pixel as an integer holding only its colour bits, so XOR of two loads is
// the neighbour difference, and fold() left-aligns each channel's bits in a byte and ORs them.
struct Pixel32 {
    static constexpr int kDepth = 32;
    static constexpr int kBytes = 4;
    static uint32_t load(const uint8_t* p) { return loadLe32(p) & 0xFFFFFFu; }
    static uint8_t fold(uint32_t d) { return uint8_t(d | d >> 8 | d >> 16); }
};

struct Pixel24 {
    static constexpr int kDepth = 24;
    static constexpr int kBytes = 3;
    static uint32_t load(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
    static uint8_t fold(uint32_t d) { return uint8_t(d | d >> 8 | d >> 16); }
};

// 5-6-5: blue bits 0-4, green 5-10, red 11-15.
struct Pixel16 {
    static constexpr int kDepth = 16;
    static constexpr int kBytes = 2;
    static uint32_t load(const uint8_t* p) { return loadLe16(p); }
    static uint8_t fold(uint32_t d) {
        return uint8_t((d & 0x1F) << 3 | ((d >> 5) & 0x3F) << 2 | ((d >> 11) & 0x1F) << 3);
    }
};

// 5-5-5: blue bits 0-4, green 5-9, red 10-14; bit 15 unused.
struct Pixel15 {
    static constexpr int kDepth = 15;
    static constexpr int kBytes = 2;
    static uint32_t load(const uint8_t* p) { return loadLe16(p) & 0x7FFFu; }
    static uint8_t fold(uint32_t d) {
        return uint8_t((d & 0x1F) << 3 | ((d >> 5) & 0x1F) << 3 | ((d >> 10) & 0x1F) << 3);
    }
};

} // namespace zv::source
