// Fixed tables of the block JPEG coder: Annex K quantisation and Huffman tables, zig-zag order,
// and the code tables derived from them for the encoder and the decoder.
#pragma once

#include <cstdint>

namespace zv::jpeg {

// kZigzagToNatural[k] is the row-major index of the k-th coefficient in zig-zag order (T.81 Figure 5).
// Entries 64..79 repeat 63 so that a corrupt run-length that overshoots stays inside a block.
extern const uint8_t kZigzagToNatural[80];

// ITU T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance), row-major.
extern const uint8_t kLumaQuantBase[64];
extern const uint8_t kChromaQuantBase[64];

// Percentage applied to the base tables for a quality.
int qualityScale(int quality);

// A Huffman table as carried in a DHT segment (T.81 B.2.4.2): code counts per length and the values.
struct HuffmanDefinition {
    uint8_t counts[16]; // counts[i]: number of codes of length i + 1
    const uint8_t* values;
    int valueCount;
};

// Tables K.3 (luminance DC), K.4 (chrominance DC), K.5 (luminance AC), K.6 (chrominance AC).
extern const HuffmanDefinition kLumaDcHuffman;
extern const HuffmanDefinition kChromaDcHuffman;
extern const HuffmanDefinition kLumaAcHuffman;
extern const HuffmanDefinition kChromaAcHuffman;

// Encoder side: code and length per symbol (T.81 C.2, EHUFCO/EHUFSI).
struct HuffmanCodeTable {
    uint16_t code[256];
    uint8_t length[256]; // 0: symbol not in the table
};

// Decoder side (T.81 F.2.2.3): a direct look-up for codes of up to kLookupBits bits, MAXCODE/VALPTR
// for the longer ones.
struct HuffmanDecodeTable {
    static constexpr int kLookupBits = 9;
    uint16_t lookup[1 << kLookupBits]; // length << 8 | symbol; 0 when the code is longer
    int32_t maxCode[17];               // largest code of each length, -1 if none
    int32_t valueOffset[17];           // values index of a code = code + valueOffset[length]
    uint8_t values[256];
};

// Index 0: luminance, 1: chrominance.
struct EncodeTables {
    HuffmanCodeTable dc[2];
    HuffmanCodeTable ac[2];
};
struct DecodeTables {
    HuffmanDecodeTable dc[2];
    HuffmanDecodeTable ac[2];
};

// Built once on first use; thread-safe.
const EncodeTables& encodeTables();
const DecodeTables& decodeTables();

} // namespace zv::jpeg
