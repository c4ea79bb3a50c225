// Block encoder: colour conversion, forward DCT, quantisation and Huffman coding of one 4:2:0 MCU
// per 16 x 16 block, appended to a payload's JPEG section.
#include "codec/JpegCoder.h"
#include "codec/jpeg/Dct.h"
#include "codec/jpeg/JpegTables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace zv::jpeg {

namespace {

// JFIF colour conversion coefficients scaled by 2^16 (BT.601, full range).
constexpr int32_t kYr = 19595, kYg = 38470, kYb = 7471;
constexpr int32_t kCbR = -11059, kCbG = -21709, kCbB = 32768;
constexpr int32_t kCrR = 32768, kCrG = -27439, kCrB = -5329;

// Baseline limits (T.81 F.1.2): DC differences fit 11 bits, AC values 10 bits.
constexpr int kMaxDcDifference = 2047;
constexpr int kMaxAcValue = 1023;

// Number of bits needed for |value| (the magnitude category SSSS of T.81 F.1.2.1.1).
inline int magnitudeBits(int value) {
    return std::bit_width(unsigned(std::abs(value)));
}

} // namespace

BlockEncoder::BlockEncoder() : m_tables(&encodeTables()) {}

void BlockEncoder::setQuality(int quality) {
    if (quality == m_quality) {
        return;
    }
    m_quality = quality;
    const QuantTables tables = makeQuantTables(quality);
    for (int i = 0; i < 64; ++i) {
        const uint32_t divisors[2] = {uint32_t(tables.luma[i]) * 8, uint32_t(tables.chroma[i]) * 8};
        for (int c = 0; c < 2; ++c) {
            const uint64_t d = divisors[c];
            m_reciprocal[c][i] = uint32_t(((uint64_t(1) << 32) + d - 1) / d);
            m_halfDivisor[c][i] = uint16_t(d / 2);
        }
    }
}

void BlockEncoder::beginSection(uint8_t* out, int quality) {
    setQuality(quality);
    m_out = out;
    m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 0;
    m_bitBuffer = 0;
    m_bitCount = 0;
    m_blocks = 0;
}

inline void BlockEncoder::putBits(uint32_t bits, int count) {
    // At most 31 bits are pending on entry and a call adds at most 27 (16-bit code + 11 bits).
    m_bitBuffer = (m_bitBuffer << count) | bits;
    m_bitCount += count;
    if (m_bitCount >= 32) {
        flushBytes();
    }
}

void BlockEncoder::flushBytes() {
    // T.81 B.1.1.5: a 0xFF byte in entropy-coded data is followed by a stuffed 0x00.
    while (m_bitCount >= 8) {
        m_bitCount -= 8;
        const uint8_t byte = uint8_t(m_bitBuffer >> m_bitCount);
        *m_out++ = byte;
        if (byte == 0xFF) {
            *m_out++ = 0;
        }
    }
}

void BlockEncoder::encodeDataUnit(const int32_t* samples, int component) {
    int32_t coefficients[64];
    forwardDct(samples, coefficients);

    const int table = component == 0 ? 0 : 1;
    const uint32_t* reciprocal = m_reciprocal[table];
    const uint16_t* halfDivisor = m_halfDivisor[table];

    // Quantise in zig-zag order (T.81 A.3.4, A.3.6).
    int16_t zigzag[64];
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const int32_t c = coefficients[n];
        const uint32_t magnitude = uint32_t(c < 0 ? -c : c) + halfDivisor[n];
        const int32_t q = int32_t((uint64_t(magnitude) * reciprocal[n]) >> 32);
        zigzag[k] = int16_t(c < 0 ? -q : q);
    }

    const HuffmanCodeTable& dcCodes = m_tables->dc[table];
    const HuffmanCodeTable& acCodes = m_tables->ac[table];

    // DC difference (T.81 F.1.2.1): category code, then the low bits of the difference (minus one
    // when negative).
    int dc = zigzag[0];
    int difference = std::clamp(dc - m_dcPredictor[component], -kMaxDcDifference, kMaxDcDifference);
    m_dcPredictor[component] += difference;
    int size = magnitudeBits(difference);
    uint32_t extra = uint32_t(difference < 0 ? difference - 1 : difference) & ((1u << size) - 1);
    putBits(uint32_t(dcCodes.code[size]) << size | extra, dcCodes.length[size] + size);

    // AC coefficients (T.81 F.1.2.2): runs of zeros, ZRL for 16 zeros, EOB after the last non-zero.
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        int value = zigzag[k];
        if (value == 0) {
            ++run;
            continue;
        }
        while (run >= 16) {
            putBits(acCodes.code[0xF0], acCodes.length[0xF0]);
            run -= 16;
        }
        value = std::clamp(value, -kMaxAcValue, kMaxAcValue);
        size = magnitudeBits(value);
        extra = uint32_t(value < 0 ? value - 1 : value) & ((1u << size) - 1);
        const int symbol = run << 4 | size;
        putBits(uint32_t(acCodes.code[symbol]) << size | extra, acCodes.length[symbol] + size);
        run = 0;
    }
    if (run > 0) {
        putBits(acCodes.code[0x00], acCodes.length[0x00]);
    }
}

std::size_t BlockEncoder::encodeBlock(const uint8_t* topLeft, std::ptrdiff_t rowStride) {
    uint8_t* const start = m_out;

    // Colour conversion (JFIF): luma for every pixel into four 8 x 8 blocks TL, TR, BL, BR; chroma
    // from the top-left pixel of every 2 x 2 group.
    int32_t luma[4][64];
    int32_t cb[64];
    int32_t cr[64];
    for (int y = 0; y < 16; ++y) {
        const uint8_t* row = topLeft + y * rowStride;
        int32_t* lumaRow = luma[(y >> 3) * 2] + (y & 7) * 8;
        for (int x = 0; x < 16; ++x) {
            const int32_t b = row[x * 4 + 0], g = row[x * 4 + 1], r = row[x * 4 + 2];
            lumaRow[(x >> 3) * 64 + (x & 7)] = ((kYr * r + kYg * g + kYb * b) >> 16) - 128;
        }
        if ((y & 1) == 0) {
            int32_t* cbRow = cb + (y >> 1) * 8;
            int32_t* crRow = cr + (y >> 1) * 8;
            for (int x = 0; x < 8; ++x) {
                const int32_t b = row[x * 8 + 0], g = row[x * 8 + 1], r = row[x * 8 + 2];
                // Already centred on 0: the +128 offset of JFIF and the level shift cancel.
                cbRow[x] = (kCbR * r + kCbG * g + kCbB * b) >> 16;
                crRow[x] = (kCrR * r + kCrG * g + kCrB * b) >> 16;
            }
        }
    }

    for (int i = 0; i < 4; ++i) {
        encodeDataUnit(luma[i], 0);
    }
    encodeDataUnit(cb, 1);
    encodeDataUnit(cr, 2);
    flushBytes();
    ++m_blocks;
    return std::size_t(m_out - start);
}

uint8_t* BlockEncoder::finishSection() {
    const int partial = m_bitCount & 7;
    if (partial != 0) {
        putBits(0, 8 - partial);
    }
    flushBytes();
    m_bitBuffer = 0;
    m_bitCount = 0;
    return m_out;
}

} // namespace zv::jpeg
