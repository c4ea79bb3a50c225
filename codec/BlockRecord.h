// One record per 16 x 16 block of the screen: what the frame encoder found, what the writer sends.
#pragma once

#include <cstdint>

namespace zv {

// Record types as the encoder classifies blocks (not the wire types; the writer maps them).
enum RecordType : uint8_t {
    kRecordUnchanged = 0,
    kRecordSolid = 1,
    kRecordRowColours = 2,
    kRecordColumnColours = 3,
    kRecordBlockReference = 4,
    kRecordSolidWithPatch = 5,
    kRecordRaw = 6,
    kRecordPhotographic = 7,
};

enum OverlayMethod : uint8_t {
    kOverlayNone = 0,
    kOverlayReference = 4,
    kOverlayExaminingPatch = 5,
    kOverlayJpeg = 7,
};

// Rectangle inside one block packed in 16 bits: x0 | y0 << 4 | (w - 1) << 8 | (h - 1) << 12.
inline uint16_t packBlockRect(int x0, int y0, int width, int height) {
    return uint16_t((x0 & 15) | (y0 & 15) << 4 | ((width - 1) & 15) << 8 | ((height - 1) & 15) << 12);
}
inline int blockRectX(uint16_t r) { return r & 15; }
inline int blockRectY(uint16_t r) { return (r >> 4) & 15; }
inline int blockRectWidth(uint16_t r) { return ((r >> 8) & 15) + 1; }
inline int blockRectHeight(uint16_t r) { return ((r >> 12) & 15) + 1; }
inline bool blockRectValid(uint16_t r) {
    return blockRectX(r) + blockRectWidth(r) <= 16 && blockRectY(r) + blockRectHeight(r) <= 16;
}

// Reference vector: dx in the low 16 bits, dy in the high 16 bits, both signed.
inline uint32_t packVector(int dx, int dy) { return uint32_t(uint16_t(int16_t(dx))) | uint32_t(uint16_t(int16_t(dy))) << 16; }
inline int vectorDx(uint32_t v) { return int16_t(v & 0xFFFF); }
inline int vectorDy(uint32_t v) { return int16_t(v >> 16); }

struct BlockRecord {
    uint8_t type = kRecordUnchanged;
    uint8_t overlayMethod = kOverlayNone;
    uint16_t overlayRect = 0;
    uint32_t vector = 0;  // for kRecordSolid: the block's colour as the source pixel value
    uint8_t source = 0;   // 0: vector refers to the current frame, 1: to the previous frame
    uint8_t rowSignatures[16] = {};
    uint8_t columnSignatures[16] = {};
    uint32_t variation = 0;    // V: folded OR of every neighbour difference, 0..255
    uint32_t transitions = 0;  // T: adjacent pixel pairs that differ, 0..480
    const uint8_t* pixels = nullptr;  // the block's top-left pixel in the frame buffer
    uint16_t x = 0;
    uint16_t y = 0;
};

} // namespace zv
