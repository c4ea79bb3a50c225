// Baseline JPEG coder for single 16 x 16 blocks (one 4:2:0 MCU each) and the ready-made headers
// that let whole-image decoders read a payload's JPEG section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::jpeg {

constexpr int kHeaderBytes = 623;
constexpr int kHeaderHeightOffset = 163;  // u16 big-endian
constexpr int kHeaderWidthOffset = 165;   // u16 big-endian
constexpr uint8_t kPaddingMcu[4] = {0x28, 0xA2, 0x8A, 0x00};

// Quantisation tables for a quality, in natural (row-major) order.
struct QuantTables {
    uint16_t luma[64];
    uint16_t chroma[64];
};
QuantTables makeQuantTables(int quality);

// Appends MCUs to one payload's JPEG section. Usage per section:
// beginSection(), encodeBlock() once per JPEG-coded block, finishSection().
// Never allocates; the caller guarantees room (a block needs at most kMaxMcuBytes).
class BlockEncoder {
public:
    static constexpr std::size_t kMaxMcuBytes = 2048;

    void beginSection(uint8_t* out, int quality);
    // topLeft points at the block's top-left pixel in B,G,R,A byte order; rowStride is the byte
    // distance from one picture row to the next one down (negative for bottom-up buffers).
    // Returns the number of bytes this call appended.
    std::size_t encodeBlock(const uint8_t* topLeft, std::ptrdiff_t rowStride);
    // Flushes the bit accumulator (0-bit padding, 0xFF stuffing); returns the end of the data.
    uint8_t* finishSection();
    int blocksEncoded() const;
    // ...private state: quality's tables, three DC predictors, accumulator, output position.
};

// Decodes MCUs one after another from a section's entropy data.
class BlockDecoder {
public:
    // Rebuilds the dequantisation tables only when the quality changes.
    void setQuality(int quality);
    // Points the bit reader at the entropy data and resets the three DC predictors.
    void begin(const uint8_t* data, std::size_t length);
    // Decodes the next MCU into 16 x 16 pixels B,G,R,255 at topLeft (rowStride as above).
    // Returns false, writing nothing, when the data runs out or a marker is met.
    bool decodeBlock(uint8_t* topLeft, std::ptrdiff_t rowStride);
};

// Writes one 623-byte JFIF header for an image of the given size and quality; returns its length.
std::size_t buildHeader(int width, int height, int quality, uint8_t* out);

// The header-tables packet (28, 'b', u16 length, deflated headers for qualities 20..90 step 5),
// built once on first use and kept for the program's lifetime; thread-safe.
const std::vector<uint8_t>& headerTablesMessage();

} // namespace zv::jpeg
