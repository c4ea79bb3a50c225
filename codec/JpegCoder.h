// Baseline JPEG coder for single 16 x 16 blocks (one 4:2:0 MCU each) and the ready-made headers
// that let whole-image decoders read a payload's JPEG section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::jpeg {

struct EncodeTables;
struct DecodeTables;

constexpr int kHeaderBytes = 623;
constexpr int kHeaderHeightOffset = 163; // u16 big-endian
constexpr int kHeaderWidthOffset = 165;  // u16 big-endian
constexpr uint8_t kPaddingMcu[4] = {0x28, 0xA2, 0x8A, 0x00};
// Widest image row a section is laid out as: 180 MCUs, 2,880 pixels.
constexpr int kMaxMcusPerSectionRow = 180;

// Qualities that have a header in the header-tables message: 20, 25, ..., 90.
constexpr int kTableFirstQuality = 20;
constexpr int kTableQualityStep = 5;
constexpr int kTableHeaderCount = 15;

// Quantisation tables for a quality, in natural (row-major) order.
struct QuantTables {
    uint16_t luma[64];
    uint16_t chroma[64];
};
QuantTables makeQuantTables(int quality);

// Appends MCUs to one payload's JPEG section. Usage per section:
// beginSection(), encodeBlock() once per JPEG-coded block, finishSection().
// Never allocates; the caller guarantees room (a block needs at most kMaxMcuBytes).
// One encoder per writer; not thread-safe.
class BlockEncoder {
  public:
    // Worst case of six blocks of 11-bit DC and 63 16+10-bit AC codes, every byte stuffed.
    static constexpr std::size_t kMaxMcuBytes = 2560;

    BlockEncoder();

    // Resets the three DC predictors and the bit accumulator; rebuilds the quantisation tables only
    // when the quality changes. The quality byte itself is the payload writer's.
    void beginSection(uint8_t* out, int quality);
    // topLeft points at the block's top-left pixel in B,G,R,A byte order; rowStride is the byte
    // distance from one picture row to the next one down (negative for bottom-up buffers).
    // Returns the number of bytes this call appended.
    std::size_t encodeBlock(const uint8_t* topLeft, std::ptrdiff_t rowStride);
    // Flushes the bit accumulator (0-bit padding, 0xFF stuffing); returns the end of the data.
    uint8_t* finishSection();
    int blocksEncoded() const { return m_blocks; }
    int quality() const { return m_quality; }

  private:
    void setQuality(int quality);
    void encodeDataUnit(const int32_t* samples, int component);
    inline void putBits(uint32_t bits, int count);
    void flushBytes();

    const EncodeTables* m_tables;
    int m_quality = -1;
    // Quantisation by multiplication (T.81 A.3.4, rounded to nearest): q = (|c| + d/2) * m >> 32 with
    // d = 8 x table entry (the DCT output is scaled by 8) and m = ceil(2^32 / d); exact for |c| < 2^17.
    uint32_t m_reciprocal[2][64] = {};
    uint16_t m_halfDivisor[2][64] = {};
    int m_dcPredictor[3] = {};
    uint64_t m_bitBuffer = 0; // the last m_bitCount bits are pending, most significant first
    int m_bitCount = 0;
    uint8_t* m_out = nullptr;
    int m_blocks = 0;
};

// Decodes MCUs one after another from a section's entropy data. One decoder per reader.
class BlockDecoder {
  public:
    BlockDecoder();

    // Rebuilds the dequantisation tables only when the quality changes.
    void setQuality(int quality);
    // Points the bit reader at the entropy data and resets the three DC predictors.
    void begin(const uint8_t* data, std::size_t length);
    // Decodes the next MCU into 16 x 16 pixels B,G,R,255 at topLeft (rowStride as above).
    // Returns false, writing nothing and leaving the reader where it was, when the data runs out,
    // a marker is met or the data is not a valid MCU.
    bool decodeBlock(uint8_t* topLeft, std::ptrdiff_t rowStride);
    int quality() const { return m_quality; }

  private:
    struct BitReader {
        const uint8_t* next = nullptr;
        const uint8_t* end = nullptr;
        uint64_t buffer = 0; // the next bits, most significant first; zeros past bitCount
        int bitCount = 0;
        bool stopped = false; // end of data or a marker reached: no more bytes are loaded
    };
    bool decodeCoefficients(int32_t (*coefficients)[64]);
    inline void fill();
    inline int decodeSymbol(int tableClass, int table); // -1 when the data cannot be decoded
    inline bool receiveExtend(int size, int& value);

    const DecodeTables* m_tables;
    int m_quality = -1;
    int32_t m_dequant[2][64] = {}; // natural order
    BitReader m_reader;
    int m_dcPredictor[3] = {};
};

// Rows k = ceil(n / 180) of the image a section with n MCUs is laid out as (0 for n <= 0).
int sectionRows(int mcuCount);
// Padding MCUs p = ceil(n / k) x k - n that complete the last row.
int sectionPaddingMcus(int mcuCount);
// Bytes writeSectionTrailer() writes for n MCUs: 4p + 2.
std::size_t sectionTrailerBytes(int mcuCount);
// Writes the padding MCUs and the u16 little-endian count n + p behind a finished section's entropy
// data; returns the bytes written. For n = 0 only the count 0 is written.
std::size_t writeSectionTrailer(uint8_t* out, int mcuCount);

// Writes one 623-byte JFIF header for an image of the given size and quality; returns its length.
std::size_t buildHeader(int width, int height, int quality, uint8_t* out);

// The header-tables packet (28, 'b', u16 length, deflated headers for qualities 20..90 step 5),
// built once on first use and kept for the program's lifetime; thread-safe.
const std::vector<uint8_t>& headerTablesMessage();

} // namespace zv::jpeg
