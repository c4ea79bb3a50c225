// MCU decoder: reads one 4:2:0 MCU at a time from a section's entropy data (Huffman decoding,
// dequantisation, inverse DCT, chroma replication, YCbCr to RGB) straight into a B,G,R,A picture.
#include "codec/JpegCoder.h"
#include "codec/jpeg/Dct.h"
#include "codec/jpeg/JpegTables.h"

#include <algorithm>
#include <cstring>

namespace zv::jpeg {

namespace {

// DC predictors far outside what an 8-bit baseline encoder can produce mean corrupt data.
constexpr int kMaxDcPredictor = 1 << 16;

// YCbCr to RGB (JFIF) in 16-bit fixed point with rounding.
constexpr int kColourBits = 16;
constexpr int32_t kHalf = 1 << (kColourBits - 1);
constexpr int32_t fix(double x) {
    return int32_t(x * (1 << kColourBits) + 0.5);
}

struct ColourTables {
    int32_t crToR[256];
    int32_t cbToB[256];
    int32_t crToG[256];
    int32_t cbToG[256]; // includes the rounding half
};

const ColourTables& colourTables() {
    static const ColourTables tables = [] {
        ColourTables t{};
        for (int i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            t.crToR[i] = (fix(1.40200) * x + kHalf) >> kColourBits;
            t.cbToB[i] = (fix(1.77200) * x + kHalf) >> kColourBits;
            t.crToG[i] = -fix(0.71414) * x;
            t.cbToG[i] = -fix(0.34414) * x + kHalf;
        }
        return t;
    }();
    return tables;
}

inline uint8_t clampSample(int32_t v) {
    return uint8_t(std::clamp(v, 0, 255));
}

} // namespace

BlockDecoder::BlockDecoder() : m_tables(&decodeTables()) {
    colourTables();
}

void BlockDecoder::setQuality(int quality) {
    if (quality == m_quality) {
        return;
    }
    m_quality = quality;
    const QuantTables tables = makeQuantTables(quality);
    for (int i = 0; i < 64; ++i) {
        m_dequant[0][i] = tables.luma[i];
        m_dequant[1][i] = tables.chroma[i];
    }
}

void BlockDecoder::begin(const uint8_t* data, std::size_t length) {
    m_reader = BitReader{};
    m_reader.next = data;
    m_reader.end = data + length;
    m_reader.stopped = data == nullptr || length == 0;
    m_dcPredictor[0] = m_dcPredictor[1] = m_dcPredictor[2] = 0;
}

inline void BlockDecoder::fill() {
    // Loads whole bytes while at least 8 bits of room are left; a stuffed 0xFF 0x00 is one data byte
    // 0xFF, and 0xFF followed by anything else is a marker that ends the entropy data (T.81 F.1.2.3).
    BitReader& r = m_reader;
    while (r.bitCount <= 56 && !r.stopped) {
        if (r.next >= r.end) {
            r.stopped = true;
            break;
        }
        uint8_t byte = *r.next;
        if (byte == 0xFF) {
            if (r.next + 1 >= r.end || r.next[1] != 0) {
                r.stopped = true;
                break;
            }
            r.next += 2;
        } else {
            ++r.next;
        }
        r.buffer |= uint64_t(byte) << (56 - r.bitCount);
        r.bitCount += 8;
    }
}

inline int BlockDecoder::decodeSymbol(int tableClass, int table) {
    // T.81 F.2.2.3 DECODE, with a direct look-up for the short codes.
    const HuffmanDecodeTable& t = tableClass == 0 ? m_tables->dc[table] : m_tables->ac[table];
    BitReader& r = m_reader;
    if (r.bitCount < 16) {
        fill();
    }
    constexpr int kBits = HuffmanDecodeTable::kLookupBits;
    const uint16_t entry = t.lookup[r.buffer >> (64 - kBits)];
    int length;
    int symbol;
    if (entry != 0) {
        length = entry >> 8;
        symbol = entry & 0xFF;
    } else {
        const uint32_t peek = uint32_t(r.buffer >> 48);
        length = kBits + 1;
        int32_t code = int32_t(peek >> (16 - length));
        while (code > t.maxCode[length]) {
            if (++length > 16) {
                return -1; // no code of the table starts with these 16 bits
            }
            code = int32_t(peek >> (16 - length));
        }
        symbol = t.values[code + t.valueOffset[length]];
    }
    if (length > r.bitCount) {
        return -1;
    }
    r.buffer <<= length;
    r.bitCount -= length;
    return symbol;
}

inline bool BlockDecoder::receiveExtend(int size, int& value) {
    // T.81 F.2.2.1 RECEIVE and EXTEND.
    value = 0;
    if (size == 0) {
        return true;
    }
    BitReader& r = m_reader;
    if (r.bitCount < size) {
        fill();
        if (r.bitCount < size) {
            return false;
        }
    }
    const int bits = int(r.buffer >> (64 - size));
    r.buffer <<= size;
    r.bitCount -= size;
    value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    return true;
}

bool BlockDecoder::decodeCoefficients(int32_t (*coefficients)[64]) {
    // T.81 F.2.2: six data units Y1..Y4, Cb, Cr; coefficients dequantised into natural order.
    for (int unit = 0; unit < 6; ++unit) {
        const int component = unit < 4 ? 0 : unit - 3;
        const int table = component == 0 ? 0 : 1;
        const int32_t* dequant = m_dequant[table];
        int32_t* block = coefficients[unit];

        const int dcSize = decodeSymbol(0, table);
        int difference;
        if (dcSize < 0 || dcSize > 11 || !receiveExtend(dcSize, difference)) {
            return false;
        }
        const int predictor = m_dcPredictor[component] + difference;
        if (predictor > kMaxDcPredictor || predictor < -kMaxDcPredictor) {
            return false;
        }
        m_dcPredictor[component] = predictor;
        block[0] = predictor * dequant[0];

        for (int k = 1; k < 64;) {
            const int rs = decodeSymbol(1, table);
            if (rs < 0) {
                return false;
            }
            const int run = rs >> 4;
            const int size = rs & 15;
            if (size == 0) {
                if (run != 15) {
                    break; // EOB
                }
                k += 16; // ZRL
                continue;
            }
            k += run;
            int value;
            if (k > 63 || !receiveExtend(size, value)) {
                return false;
            }
            const int n = kZigzagToNatural[k];
            block[n] = value * dequant[n];
            ++k;
        }
    }
    return true;
}

bool BlockDecoder::decodeBlock(uint8_t* topLeft, std::ptrdiff_t rowStride) {
    const BitReader savedReader = m_reader;
    int savedPredictor[3];
    std::memcpy(savedPredictor, m_dcPredictor, sizeof savedPredictor);

    int32_t coefficients[6][64];
    std::memset(coefficients, 0, sizeof coefficients);
    if (!decodeCoefficients(coefficients)) {
        m_reader = savedReader;
        std::memcpy(m_dcPredictor, savedPredictor, sizeof savedPredictor);
        return false;
    }

    uint8_t samples[6][64];
    for (int unit = 0; unit < 6; ++unit) {
        inverseDct(coefficients[unit], samples[unit]);
    }

    // Chroma is replicated over each 2 x 2 group; colour conversion as JFIF.
    const ColourTables& ct = colourTables();
    for (int y = 0; y < 16; ++y) {
        uint8_t* row = topLeft + y * rowStride;
        const uint8_t* lumaRow = samples[(y >> 3) * 2] + (y & 7) * 8;
        const uint8_t* cbRow = samples[4] + (y >> 1) * 8;
        const uint8_t* crRow = samples[5] + (y >> 1) * 8;
        for (int x = 0; x < 16; ++x) {
            const int32_t luma = lumaRow[(x >> 3) * 64 + (x & 7)];
            const int cb = cbRow[x >> 1];
            const int cr = crRow[x >> 1];
            row[x * 4 + 0] = clampSample(luma + ct.cbToB[cb]);
            row[x * 4 + 1] = clampSample(luma + ((ct.cbToG[cb] + ct.crToG[cr]) >> kColourBits));
            row[x * 4 + 2] = clampSample(luma + ct.crToR[cr]);
            row[x * 4 + 3] = 255;
        }
    }
    return true;
}

} // namespace zv::jpeg
