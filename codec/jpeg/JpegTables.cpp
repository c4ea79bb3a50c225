// Annex K tables, quality scaling and the derived Huffman code tables.
#include "codec/jpeg/JpegTables.h"

#include "codec/JpegCoder.h"

#include <algorithm>

namespace zv::jpeg {

// Entries 64 to 79 all map to 63, so a zigzag index up to 79 still lands inside the 64-coefficient
// block.
const uint8_t kZigzagToNatural[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, //
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// Row-major base values; makeQuantTables scales each one by the quality factor.
const uint8_t kLumaQuantBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  //
    12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  //
    14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  //
    24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, //
    72, 92, 95, 98, 112, 100, 103, 99,
};

const uint8_t kChromaQuantBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, //
    18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, //
    47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99,
};

namespace {

// Both DC definitions share these 12 symbols.
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const uint8_t kLumaAcValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

const uint8_t kChromaAcValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// Code lengths in order of the values (T.81 C.1, HUFFSIZE) and the codes (C.2, HUFFCODE).
int generateCodes(const HuffmanDefinition& definition, uint8_t* sizes, uint16_t* codes) {
    // First pass (HUFFSIZE): k counts the symbols, and each one gets its code length. For luma DC,
    // counts {0,1,5,1,...} give sizes 2,3,3,3,3,3,4,5,...
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < definition.counts[length - 1]; ++i) {
            sizes[k++] = uint8_t(length);
        }
    }
    // Canonical codes: codes of one length are consecutive, and moving to the next length appends
    // a zero bit. Luma DC: length 2 gives 00; code becomes 1, shifted to 010; length 3 gives
    // 010..110; then 7 shifted to 1110 for length 4.
    uint32_t code = 0;
    int length = sizes[0];
    // A length with no codes still passes through the shift below, so the gap widens the next
    // codes.
    for (int i = 0; i < k;) {
        while (i < k && sizes[i] == length) {
            codes[i++] = uint16_t(code++);
        }
        code <<= 1;
        ++length;
    }
    return k;
}

// The table is indexed by symbol value, not by code order; symbols the definition lacks keep
// length 0.
void buildCodeTable(const HuffmanDefinition& definition, HuffmanCodeTable& table) {
    uint8_t sizes[256];
    uint16_t codes[256];
    const int count = generateCodes(definition, sizes, codes);
    std::fill(std::begin(table.code), std::end(table.code), uint16_t(0));
    std::fill(std::begin(table.length), std::end(table.length), uint8_t(0));
    for (int i = 0; i < count; ++i) {
        table.code[definition.values[i]] = codes[i];
        table.length[definition.values[i]] = sizes[i];
    }
}

// Builds two decoding paths: per-length bounds for the bit-by-bit search, and a direct lookup for
// short codes.
void buildDecodeTable(const HuffmanDefinition& definition, HuffmanDecodeTable& table) {
    uint8_t sizes[256];
    uint16_t codes[256];
    const int count = generateCodes(definition, sizes, codes);
    std::fill(std::begin(table.lookup), std::end(table.lookup), uint16_t(0));
    std::fill(std::begin(table.values), std::end(table.values), uint8_t(0));
    std::copy(definition.values, definition.values + count, table.values);
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = definition.counts[length - 1];
        if (n == 0) {
            // -1 is below every code, so no code of a length that has none can match.
            table.maxCode[length] = -1;
            table.valueOffset[length] = 0;
            continue;
        }
        // The value index of a code is code + valueOffset[length]. Luma DC length 3: the first
        // code 2 sits at index 1, so the offset is -1 and code 3 maps to values[2].
        table.valueOffset[length] = index - codes[index];
        table.maxCode[length] = codes[index + n - 1];
        index += n;
    }
    // Length 0 is never a real code length; it gets the same "no match" setting.
    table.maxCode[0] = -1;
    table.valueOffset[0] = 0;
    constexpr int kBits = HuffmanDecodeTable::kLookupBits;
    // Each code up to kBits long fills every kBits-bit prefix that starts with it, storing length
    // << 8 | value. Luma DC value 0 (code 00) fills the first quarter of the lookup. Entries left
    // 0 (length 0) mark prefixes of longer codes.
    for (int i = 0; i < count; ++i) {
        if (sizes[i] > kBits) {
            continue;
        }
        const int shift = kBits - sizes[i];
        const int first = codes[i] << shift;
        for (int j = 0; j < (1 << shift); ++j) {
            table.lookup[first + j] = uint16_t(sizes[i] << 8 | definition.values[i]);
        }
    }
}

} // namespace

// Counts per code length 1..16, then the values in code order. The counts sum to the value count:
// 12 for each DC table, 162 for each AC table.
const HuffmanDefinition kLumaDcHuffman = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcValues, 12};
const HuffmanDefinition kChromaDcHuffman = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcValues, 12};
const HuffmanDefinition kLumaAcHuffman = {
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kLumaAcValues, 162};
const HuffmanDefinition kChromaAcHuffman = {
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kChromaAcValues, 162};

// Quality 50 gives 100, the base tables unchanged. 75 gives 50 and 25 gives 200. Zero or below
// gives 5000, the same as quality 1. 100 gives 0, which makeQuantTables clamps to 1.
int qualityScale(int quality) {
    if (quality <= 0) {
        return 5000;
    }
    quality = std::min(quality, 100);
    return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

QuantTables makeQuantTables(int quality) {
    const int scale = qualityScale(quality);
    QuantTables tables{};
    for (int i = 0; i < 64; ++i) {
        // Rounded percentage of the base value. Luma[0] at scale 50: (16*50 + 50) / 100 = 8. The
        // clamp keeps entries in 1..255, so no entry is zero and each fits a baseline 8-bit table.
        tables.luma[i] = uint16_t(std::clamp((kLumaQuantBase[i] * scale + 50) / 100, 1, 255));
        tables.chroma[i] = uint16_t(std::clamp((kChromaQuantBase[i] * scale + 50) / 100, 1, 255));
    }
    return tables;
}

// Built once on first call; C++ makes initialising the function-local static safe when threads
// race. Index 0 holds the luma tables and index 1 the chroma tables.
const EncodeTables& encodeTables() {
    static const EncodeTables tables = [] {
        EncodeTables t{};
        buildCodeTable(kLumaDcHuffman, t.dc[0]);
        buildCodeTable(kChromaDcHuffman, t.dc[1]);
        buildCodeTable(kLumaAcHuffman, t.ac[0]);
        buildCodeTable(kChromaAcHuffman, t.ac[1]);
        return t;
    }();
    return tables;
}

// Same once-only construction and the same luma/chroma indexing as encodeTables, using the decode
// form.
const DecodeTables& decodeTables() {
    static const DecodeTables tables = [] {
        DecodeTables t{};
        buildDecodeTable(kLumaDcHuffman, t.dc[0]);
        buildDecodeTable(kChromaDcHuffman, t.dc[1]);
        buildDecodeTable(kLumaAcHuffman, t.ac[0]);
        buildDecodeTable(kChromaAcHuffman, t.ac[1]);
        return t;
    }();
    return tables;
}

} // namespace zv::jpeg
