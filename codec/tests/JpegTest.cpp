// Tests of the block JPEG coder: tables, encoder, MCU decoder, headers and section trailer, with
// libjpeg-turbo as an independent decoder of whole sections.
#include "codec/JpegCoder.h"
#include "codec/jpeg/Dct.h"
#include "codec/jpeg/JpegTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <vector>
#include <zlib.h>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace zv::jpeg {
namespace {

// A 16 x 16 block is one MCU: four 8 x 8 luma units and one unit each of Cb and Cr. Rows are 64
// bytes of 4-byte B, G, R, A pixels.
constexpr int kBlock = 16;
constexpr std::ptrdiff_t kBlockStride = kBlock * 4;

// One 16 x 16 block of B,G,R,A pixels, top row first.
using Block = std::array<uint8_t, kBlock * kBlock * 4>;

// Alpha is set to 255 because the decoder's output is checked for an alpha of 255 and
// maxChannelDifference compares alpha too.
Block uniformBlock(uint8_t r, uint8_t g, uint8_t b) {
    Block block;
    for (int i = 0; i < kBlock * kBlock; ++i) {
        block[i * 4 + 0] = b;
        block[i * 4 + 1] = g;
        block[i * 4 + 2] = r;
        block[i * 4 + 3] = 255;
    }
    return block;
}

// Smooth gradients and a soft edge with a little sensor-like noise, as in a photo on the desktop.
Block photographicBlock(uint32_t seed) {
    // The block is fully determined by the seed. Base[0] is red, because channel c is stored at
    // byte 2 - c. The gradients are under 2 levels per pixel, the diagonal wave reaches up to 30
    // levels at full strength in green and 0.6 of it in red and blue, and the grain is shared by
    // all three channels.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 2.0);
    const double base[3] = {40 + 150 * unit(rng), 40 + 150 * unit(rng), 40 + 150 * unit(rng)};
    const double gx = 4 * unit(rng) - 2, gy = 4 * unit(rng) - 2;
    const double freq = 0.2 + 0.4 * unit(rng), phase = 6.28 * unit(rng), amp = 30 * unit(rng);
    Block block;
    for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < kBlock; ++x) {
            const double wave = amp * std::sin(freq * (x + 0.7 * y) + phase);
            const double grain = noise(rng); // mostly in brightness, as in real photographs
            for (int c = 0; c < 3; ++c) {
                const double v =
                    base[c] + gx * x + gy * y + wave * (c == 1 ? 1.0 : 0.6) + grain + 0.5 * noise(rng);
                // Values are rounded and then clamped to 0..255 before narrowing, so wave peaks
                // cannot wrap.
                block[(y * kBlock + x) * 4 + 2 - c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
            block[(y * kBlock + x) * 4 + 3] = 255;
        }
    }
    return block;
}

// Each colour byte is independent, keeping the low eight bits of one generator draw; alpha stays
// 255.
Block noiseBlock(uint32_t seed) {
    std::mt19937 rng(seed);
    Block block;
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = i % 4 == 3 ? 255 : uint8_t(rng());
    }
    return block;
}

// Alpha bytes are skipped, so the mean is over 768 colour samples. Identical blocks give 99
// instead of dividing by zero.
double psnr(const Block& a, const Block& b) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) {
            continue;
        }
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / count));
}

// Compares every byte given, alpha included, and returns the largest absolute difference.
int maxChannelDifference(const uint8_t* a, const uint8_t* b, std::size_t bytes) {
    int worst = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

// A whole JPEG section body: entropy data of the blocks, finished; the trailer is not included.
std::vector<uint8_t> encodeSection(const std::vector<Block>& blocks, int quality) {
    // The buffer allows the worst case per MCU plus 16 bytes. The returned end can lie past the
    // sum of encodeBlock's lengths because finishing flushes the last partial byte.
    std::vector<uint8_t> out(blocks.size() * BlockEncoder::kMaxMcuBytes + 16);
    BlockEncoder encoder;
    encoder.beginSection(out.data(), quality);
    std::size_t total = 0;
    for (const Block& block : blocks) {
        total += encoder.encodeBlock(block.data(), kBlockStride);
    }
    uint8_t* end = encoder.finishSection();
    EXPECT_GE(std::size_t(end - out.data()), total);
    EXPECT_EQ(encoder.blocksEncoded(), int(blocks.size()));
    // Trimmed to the bytes actually written.
    out.resize(std::size_t(end - out.data()));
    return out;
}

// Decodes every block of a section with our MCU decoder.
std::vector<Block> decodeSection(const std::vector<uint8_t>& data, int quality, int count) {
    // The decoder's quality must equal the encoder's, or it dequantises with other tables. Begin
    // resets the DC predictors, so blocks must be decoded in the order they were encoded.
    BlockDecoder decoder;
    decoder.setQuality(quality);
    decoder.begin(data.data(), data.size());
    auto blocks = std::vector<Block>(std::size_t(count));
    for (Block& block : blocks) {
        EXPECT_TRUE(decoder.decodeBlock(block.data(), kBlockStride));
    }
    return blocks;
}

// A single Z_FINISH call into 64 KiB. The EXPECT on Z_STREAM_END fails if the output does not fit,
// which the 9345 header bytes do.
std::vector<uint8_t> inflateAll(const uint8_t* data, std::size_t length) {
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    std::vector<uint8_t> out(1 << 16);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(length);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

// The message starts with four bytes: type 28, 0x62 and a little-endian length of the rest, all
// checked below. Only the zlib stream after them is inflated.
std::vector<uint8_t> inflatedHeaderTables() {
    const std::vector<uint8_t>& message = headerTablesMessage();
    return inflateAll(message.data() + 4, message.size() - 4);
}

// --- libjpeg-turbo as an independent reference -----------------------------------------------

struct LibjpegError {
    // The manager must be the first member, because libjpegErrorExit treats the err pointer as the
    // address of the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void libjpegErrorExit(j_common_ptr cinfo) {
    // Jumps back to the caller's setjmp. libjpeg's default error_exit would end the process.
    std::longjmp(reinterpret_cast<LibjpegError*>(cinfo->err)->jump, 1);
}
void libjpegQuiet(j_common_ptr, int) {}

// Owns a decompressor; errors come back as a longjmp to the caller's setjmp.
struct Libjpeg {
    jpeg_decompress_struct cinfo{};
    LibjpegError error{};
    // The error manager must be in place before jpeg_create_decompress, which can itself report
    // errors.
    Libjpeg() {
        cinfo.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = libjpegErrorExit;
        // The 0-bit padding before the padding MCUs makes them garbage to a whole-image decoder; its
        // warnings about them are expected.
        error.manager.emit_message = libjpegQuiet;
        jpeg_create_decompress(&cinfo);
    }
    ~Libjpeg() { jpeg_destroy_decompress(&cinfo); }
};

// Decodes a JPEG file to B,G,R,A as a browser would, but with plain chroma replication.
bool libjpegDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& bgra, int& width, int& height) {
    Libjpeg jpeg;
    // A nonzero return means libjpeg hit an error after this point. The Libjpeg object still goes
    // out of scope normally on the return.
    if (setjmp(jpeg.error.jump)) {
        return false;
    }
    jpeg_mem_src(&jpeg.cinfo, file.data(), (unsigned long)file.size());
    if (jpeg_read_header(&jpeg.cinfo, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    // BGRA output matches the Block layout; it is a libjpeg-turbo extension. ISLOW selects the
    // accurate integer IDCT.
    jpeg.cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg.cinfo.do_fancy_upsampling = FALSE;
    jpeg.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&jpeg.cinfo);
    width = int(jpeg.cinfo.output_width);
    height = int(jpeg.cinfo.output_height);
    bgra.assign(std::size_t(width) * height * 4, 0);
    // One scanline per call, written into its own row, top row first.
    while (jpeg.cinfo.output_scanline < jpeg.cinfo.output_height) {
        JSAMPROW row = bgra.data() + std::size_t(jpeg.cinfo.output_scanline) * width * 4;
        jpeg_read_scanlines(&jpeg.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&jpeg.cinfo);
    return true;
}

// Quantised coefficients (natural order) of every data unit in MCU order, Y1..Y4, Cb, Cr per MCU, as
// libjpeg reads them from a one-row image.
using UnitCoefficients = std::array<int, 64>;
// Reads quantised coefficients without decoding pixels. The luma width in blocks is halved because
// each MCU is two luma units wide. The placement gives component, block row and block column: for
// m = 1, luma at columns 2 and 3 of rows 0 and 1, and Cb and Cr at column 1. Only the first MCU
// row is read.
bool libjpegCoefficients(const std::vector<uint8_t>& file, std::vector<UnitCoefficients>& units) {
    Libjpeg jpeg;
    if (setjmp(jpeg.error.jump)) {
        return false;
    }
    jpeg_mem_src(&jpeg.cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&jpeg.cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&jpeg.cinfo);
    const int mcus = int(jpeg.cinfo.comp_info[0].width_in_blocks) / 2;
    for (int m = 0; m < mcus; ++m) {
        const int placement[6][3] = {{0, 0, 2 * m},     {0, 0, 2 * m + 1}, {0, 1, 2 * m},
                                     {0, 1, 2 * m + 1}, {1, 0, m},         {2, 0, m}};
        for (const auto& p : placement) {
            JBLOCKARRAY rows = (*jpeg.cinfo.mem->access_virt_barray)((j_common_ptr)&jpeg.cinfo, arrays[p[0]],
                                                                     JDIMENSION(p[1]), 1, FALSE);
            UnitCoefficients unit;
            // libjpeg keeps the coefficients of a block in natural order, the same order as
            // QuantTables.
            std::copy(rows[0][p[2]], rows[0][p[2]] + 64, unit.begin());
            units.push_back(unit);
        }
    }
    jpeg_finish_decompress(&jpeg.cinfo);
    return true;
}

// The header for the quality from the header-tables message, sized for a section of n MCUs, then the
// entropy data, the padding MCUs (not the count) and EOI.
std::vector<uint8_t> wholeImage(const std::vector<uint8_t>& entropy, int quality, int mcuCount) {
    // Header i of the tables message is built for quality 20 + 5i, as checked below. A quality is
    // mapped to its header by integer division, so quality 75 takes header 11.
    const std::vector<uint8_t> headers = inflatedHeaderTables();
    const int index = (quality - kTableFirstQuality) / kTableQualityStep;
    std::vector<uint8_t> file(headers.begin() + index * kHeaderBytes,
                              headers.begin() + (index + 1) * kHeaderBytes);
    const int rows = sectionRows(mcuCount);
    // For 181 MCUs this gives 2 rows and 1 padding MCU, so 91 MCUs per row: width 1456 and height
    // 32, both written big-endian into the copied header.
    const int width = kBlock * (mcuCount + sectionPaddingMcus(mcuCount)) / rows;
    file[kHeaderHeightOffset] = uint8_t((kBlock * rows) >> 8);
    file[kHeaderHeightOffset + 1] = uint8_t(kBlock * rows);
    file[kHeaderWidthOffset] = uint8_t(width >> 8);
    file[kHeaderWidthOffset + 1] = uint8_t(width);
    file.insert(file.end(), entropy.begin(), entropy.end());
    std::vector<uint8_t> trailer(sectionTrailerBytes(mcuCount));
    EXPECT_EQ(writeSectionTrailer(trailer.data(), mcuCount), trailer.size());
    // The trailer's last two bytes are the MCU count, which is not part of a JPEG file, so they
    // are dropped and EOI is appended after the padding MCUs.
    file.insert(file.end(), trailer.begin(), trailer.end() - 2);
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

// --- Quantisation and Huffman tables ------------------------------------------------------------

TEST(JpegTables, Quality50IsAnnexKUnscaled) {
    // Quality 50 means a scale of 100, so each entry is (base * 100 + 50) / 100, which equals the
    // base itself.
    const QuantTables tables = makeQuantTables(50);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(tables.luma[i], kLumaQuantBase[i]) << i;
        EXPECT_EQ(tables.chroma[i], kChromaQuantBase[i]) << i;
    }
    EXPECT_EQ(tables.luma[0], 16);
    EXPECT_EQ(tables.luma[63], 99);
    EXPECT_EQ(tables.chroma[0], 17);
}

struct QuantCase {
    int quality;
    // Natural order, row by row, not zig-zag order.
    int index; // natural order
    int luma;
    int chroma;
};

// Gives the parameterised cases readable names in gtest output.
void PrintTo(const QuantCase& c, std::ostream* os) {
    *os << "q" << c.quality << " index " << c.index;
}

class JpegQuantScaling : public testing::TestWithParam<QuantCase> {};

TEST_P(JpegQuantScaling, ScalesRoundsAndClamps) {
    const QuantCase c = GetParam();
    const QuantTables tables = makeQuantTables(c.quality);
    EXPECT_EQ(tables.luma[c.index], c.luma);
    EXPECT_EQ(tables.chroma[c.index], c.chroma);
}

// The rule the cases trace is libjpeg's: quality is clamped to 1..100; the scale is 5000 / q below
// 50 and 200 - 2q from 50 up; each entry is (base * scale + 50) / 100, clamped to 1..255.
INSTANTIATE_TEST_SUITE_P(
    Qualities, JpegQuantScaling,
    testing::Values(QuantCase{1, 2, 255, 255},   // 10 x 5000: clamped to 255
                    QuantCase{0, 2, 255, 255},   // q <= 0 behaves as scale 5000
                    QuantCase{-7, 0, 255, 255},  //
                    QuantCase{100, 63, 1, 1},    // scale 0 rounds to 0, clamped to 1
                    QuantCase{150, 30, 1, 1},    // q > 100 behaves as 100
                    QuantCase{70, 1, 7, 11},     // 11 x 60 + 50 = 710 -> 7; 18 x 60 + 50 = 1130 -> 11
                    QuantCase{70, 0, 10, 10},    // 9.6 and 10.2 rounded to nearest
                    QuantCase{30, 0, 27, 28},    // scale 166: 26.56 -> 27, 28.22 -> 28
                    QuantCase{20, 63, 248, 248}, // scale 250: 247.5 -> 248
                    QuantCase{90, 12, 5, 20},    // scale 20: 26 x 20 -> 5.2 -> 5, 99 x 20 -> 19.8 -> 20
                    QuantCase{49, 5, 41, 101})); // scale 102 (5000 / 49)

// libjpeg's own quality scaling of the same Annex K tables, over every quality.
TEST(JpegTables, QuantTablesMatchLibjpegForEveryQuality) {
    // jpeg_set_defaults needs in_color_space set first. Passing TRUE to jpeg_set_quality limits
    // entries to 255, as makeQuantTables does. The range -3..103 covers clamping at both ends.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    for (int quality = -3; quality <= 103; ++quality) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        const QuantTables tables = makeQuantTables(quality);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(tables.luma[i], cinfo.quant_tbl_ptrs[0]->quantval[i]) << "q " << quality << " i " << i;
            ASSERT_EQ(tables.chroma[i], cinfo.quant_tbl_ptrs[1]->quantval[i])
                << "q " << quality << " i " << i;
        }
    }
    jpeg_destroy_compress(&cinfo);
}

// The standard tables that jpeg_set_defaults installs.
TEST(JpegTables, HuffmanTablesMatchLibjpegStandardTables) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    const std::pair<const HuffmanDefinition*, JHUFF_TBL*> pairs[] = {
        {&kLumaDcHuffman, cinfo.dc_huff_tbl_ptrs[0]},
        {&kChromaDcHuffman, cinfo.dc_huff_tbl_ptrs[1]},
        {&kLumaAcHuffman, cinfo.ac_huff_tbl_ptrs[0]},
        {&kChromaAcHuffman, cinfo.ac_huff_tbl_ptrs[1]},
    };
    for (const auto& [ours, theirs] : pairs) {
        int total = 0;
        for (int i = 0; i < 16; ++i) {
            // libjpeg's bits array is indexed from 1 by code length, so counts[i], the number of
            // codes of length i + 1, is compared with bits[i + 1].
            EXPECT_EQ(ours->counts[i], theirs->bits[i + 1]);
            total += ours->counts[i];
        }
        // The counts must add up to the number of values before the values themselves are
        // compared.
        ASSERT_EQ(total, ours->valueCount);
        for (int i = 0; i < total; ++i) {
            EXPECT_EQ(ours->values[i], theirs->huffval[i]) << i;
        }
    }
    jpeg_destroy_compress(&cinfo);
}

// --- DCT --------------------------------------------------------------------------------------------

TEST(JpegDct, MatchesTheDefiningFormulas) {
    // Random level-shifted samples in -128..127. The tolerance of 2 allows for the integer
    // transform's rounding.
    std::mt19937 rng(7);
    int32_t samples[64];
    for (int32_t& s : samples) {
        s = int32_t(rng() % 256) - 128;
    }
    int32_t coefficients[64];
    forwardDct(samples, coefficients);
    // T.81 A.3.3, scaled by 8.
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    sum += samples[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
                }
            }
            const double cu = u == 0 ? M_SQRT1_2 : 1.0, cv = v == 0 ? M_SQRT1_2 : 1.0;
            EXPECT_NEAR(coefficients[v * 8 + u], 8 * 0.25 * cu * cv * sum, 2.0) << u << "," << v;
        }
    }
    // The inverse of the unscaled coefficients gives the samples back (+128) within rounding.
    int32_t unscaled[64];
    for (int i = 0; i < 64; ++i) {
        unscaled[i] = int32_t(std::lround(coefficients[i] / 8.0));
    }
    uint8_t back[64];
    inverseDct(unscaled, back);
    for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(back[i], samples[i] + 128, 1) << i;
    }
}

// --- Encoder ------------------------------------------------------------------------------------

// Mid grey has Y = Cb = Cr = 0 after the level shift: six zero DC differences and six EOBs, which
// under the standard tables is exactly the padding MCU.
TEST(JpegEncoder, MidGreyBlockIsThePaddingMcu) {
    // With the standard tables, each zero DC difference takes 2 bits, a luma EOB 4 bits and a
    // chroma EOB 2 bits: 4 * (2 + 4) + 2 * (2 + 2) = 32 bits, exactly 4 bytes.
    const std::vector<uint8_t> data = encodeSection({uniformBlock(128, 128, 128)}, 75);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(0, std::memcmp(data.data(), kPaddingMcu, 4));
}

// DC values are coded as differences from the previous unit of the same component, so repeated
// blocks cost only the minimal MCU. 32 extra bits move the final byte padding by exactly four
// bytes, wherever the bit position was.
TEST(JpegEncoder, IdenticalUniformBlocksGiveZeroDcDifferences) {
    const Block block = uniformBlock(200, 30, 90);
    const std::vector<uint8_t> one = encodeSection({block}, 50);
    const std::vector<uint8_t> two = encodeSection({block, block}, 50);
    const std::vector<uint8_t> three = encodeSection({block, block, block}, 50);
    // Every MCU after the first costs exactly the 32 bits of six zero differences with EOB, the
    // shortest MCU there is.
    EXPECT_EQ(two.size(), one.size() + 4);
    EXPECT_EQ(three.size(), two.size() + 4);

    // And libjpeg reads the same DC value for every unit of a component and no AC coefficients.
    std::vector<UnitCoefficients> units;
    // Two MCUs give 12 units: 0 to 3 are MCU 0's luma, 4 and 5 its Cb and Cr, and 6 to 11 the same
    // for MCU 1.
    ASSERT_TRUE(libjpegCoefficients(wholeImage(two, 50, 2), units));
    ASSERT_EQ(units.size(), 12u);
    for (const UnitCoefficients& unit : units) {
        EXPECT_TRUE(std::all_of(unit.begin() + 1, unit.end(), [](int v) { return v == 0; }));
    }
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(units[i][0], units[0][0]);
    }
    // The colour is not grey, so the luma DC must differ from the level-shifted zero.
    EXPECT_NE(units[0][0], 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(units[6 + i][0], units[i][0]) << "unit " << i;
    }
}

// The coefficients libjpeg reads are the exact DCT (T.81 A.3.3) of the fixed-point JFIF samples,
// divided by the quantiser and rounded to nearest: within half a step plus the integer DCT's error
// (quantising by truncation fails this).
TEST(JpegEncoder, QuantisesTheDctRoundedToNearest) {
    // Quality 85 on one photographic block; libjpeg reads the coefficients back.
    const Block block = photographicBlock(41);
    constexpr int kQuality = 85;
    std::vector<UnitCoefficients> units;
    ASSERT_TRUE(libjpegCoefficients(wholeImage(encodeSection({block}, kQuality), kQuality, 1), units));
    ASSERT_EQ(units.size(), 6u);

    // Luma uses the fixed-point JFIF weights times 65536 and is level-shifted by 128. The unit
    // index (y / 8) * 2 + x / 8 puts Y1 and Y2 on top. Cb and Cr come from the top-left pixel of
    // each 2 x 2 and are already centred on 0.
    double samples[6][64];
    for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < kBlock; ++x) {
            const uint8_t* p = block.data() + y * kBlockStride + x * 4;
            const int b = p[0], g = p[1], r = p[2];
            samples[(y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8] =
                ((19595 * r + 38470 * g + 7471 * b) >> 16) - 128;
            if (y % 2 == 0 && x % 2 == 0) {
                samples[4][(y / 2) * 8 + x / 2] = (-11059 * r - 21709 * g + 32768 * b) >> 16;
                samples[5][(y / 2) * 8 + x / 2] = (32768 * r - 27439 * g - 5329 * b) >> 16;
            }
        }
    }
    const QuantTables tables = makeQuantTables(kQuality);
    for (int unit = 0; unit < 6; ++unit) {
        const uint16_t* quant = unit < 4 ? tables.luma : tables.chroma;
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        sum += samples[unit][y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                }
                const double cu = u == 0 ? M_SQRT1_2 : 1.0, cv = v == 0 ? M_SQRT1_2 : 1.0;
                // The exact coefficient divided by its quantiser. The tolerance is half a step
                // plus 0.3 of a coefficient unit for the integer DCT, so a quantiser of 1 allows
                // 0.8.
                const double exact = 0.25 * cu * cv * sum / quant[v * 8 + u];
                EXPECT_NEAR(units[unit][v * 8 + u], exact, 0.5 + 0.3 / quant[v * 8 + u])
                    << "unit " << unit << " u " << u << " v " << v;
            }
        }
    }
}

// Every 0xFF in entropy data must be followed by a stuffed 0x00; the loop skips that zero. The
// count check proves some 0xFF bytes were produced, and the final check that the worst-case size
// held.
TEST(JpegEncoder, StuffsEveryFfByte) {
    // Noise at quality 100 produces long codes, many of them all ones.
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 20; ++i) {
        blocks.push_back(noiseBlock(i));
    }
    const std::vector<uint8_t> data = encodeSection(blocks, 100);
    int ffCount = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == 0xFF) {
            ASSERT_LT(i + 1, data.size());
            EXPECT_EQ(data[i + 1], 0) << i;
            ++i;
            ++ffCount;
        }
    }
    EXPECT_GT(ffCount, 0);
    EXPECT_LE(data.size(), blocks.size() * BlockEncoder::kMaxMcuBytes);
}

// A negative stride starts at the last stored row, which is the picture's top row. beginSection
// restarts the predictors, so both codings begin from the same state.
TEST(JpegEncoder, FollowsTheRowStrideOfBottomUpBuffers) {
    // The same block stored bottom row first and read with a negative stride codes identically.
    const Block block = photographicBlock(3);
    Block flipped;
    for (int y = 0; y < kBlock; ++y) {
        std::memcpy(flipped.data() + (kBlock - 1 - y) * kBlockStride, block.data() + y * kBlockStride,
                    kBlockStride);
    }
    std::vector<uint8_t> a(BlockEncoder::kMaxMcuBytes), b(BlockEncoder::kMaxMcuBytes);
    BlockEncoder encoder;
    encoder.beginSection(a.data(), 80);
    const std::size_t lengthA = encoder.encodeBlock(block.data(), kBlockStride);
    encoder.beginSection(b.data(), 80);
    const std::size_t lengthB =
        encoder.encodeBlock(flipped.data() + (kBlock - 1) * kBlockStride, -kBlockStride);
    ASSERT_EQ(lengthA, lengthB);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), lengthA));
}

// --- Round trips through our decoder ----------------------------------------------------------------

struct UniformCase {
    uint8_t r, g, b;
    int quality;
};

void PrintTo(const UniformCase& c, std::ostream* os) {
    *os << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ") q" << c.quality;
}

class JpegUniformRoundTrip : public testing::TestWithParam<UniformCase> {};

// Two blocks, so the second is decoded through DC prediction. The tolerance is 2 levels, and alpha
// must come back as 255.
TEST_P(JpegUniformRoundTrip, WithinTwoLevels) {
    const UniformCase c = GetParam();
    const Block block = uniformBlock(c.r, c.g, c.b);
    const std::vector<uint8_t> data = encodeSection({block, block}, c.quality);
    const std::vector<Block> decoded = decodeSection(data, c.quality, 2);
    for (const Block& out : decoded) {
        EXPECT_LE(maxChannelDifference(out.data(), block.data(), out.size()), 2);
        for (int i = 3; i < int(out.size()); i += 4) {
            ASSERT_EQ(out[i], 255);
        }
    }
}

// Black, white, mid grey, saturated primaries and a near-grey colour, at several qualities.
INSTANTIATE_TEST_SUITE_P(Colours, JpegUniformRoundTrip,
                         testing::Values(UniformCase{0, 0, 0, 75}, UniformCase{255, 255, 255, 75},
                                         UniformCase{128, 128, 128, 50}, UniformCase{200, 30, 90, 90},
                                         UniformCase{12, 180, 240, 75}, UniformCase{255, 0, 0, 100},
                                         UniformCase{0, 0, 255, 90}, UniformCase{100, 101, 99, 75}));

struct PsnrCase {
    const char* content;
    int quality;
    double minPsnr; // measured value less a margin
};

void PrintTo(const PsnrCase& c, std::ostream* os) {
    *os << c.content << " q" << c.quality;
}

class JpegQuality : public testing::TestWithParam<PsnrCase> {};

TEST_P(JpegQuality, DecodedBlocksReachThePsnr) {
    const PsnrCase c = GetParam();
    // The content string chooses the generator; all 24 blocks go into one section with seeds from
    // 100.
    const bool photo = std::strcmp(c.content, "photo") == 0;
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 24; ++i) {
        blocks.push_back(photo ? photographicBlock(100 + i) : noiseBlock(100 + i));
    }
    const std::vector<uint8_t> data = encodeSection(blocks, c.quality);
    const std::vector<Block> decoded = decodeSection(data, c.quality, int(blocks.size()));
    double worst = 99;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        worst = std::min(worst, psnr(blocks[i], decoded[i]));
    }
    // The worst value is printed to support the measured figures noted below.
    std::printf("%s q%d: worst block PSNR %.2f dB\n", c.content, c.quality, worst);
    EXPECT_GE(worst, c.minPsnr) << c.content << " q" << c.quality;
}

// Measured worst blocks: photo 33.97 / 34.43 / 35.42 dB, noise about 10.2 dB; the limit is mostly the
// chroma taken from one pixel of four, which no quality recovers (noise keeps no chroma at all).
INSTANTIATE_TEST_SUITE_P(Contents, JpegQuality,
                         testing::Values(PsnrCase{"photo", 45, 32.5}, PsnrCase{"photo", 75, 33.0},
                                         PsnrCase{"photo", 90, 34.0}, PsnrCase{"noise", 90, 9.0},
                                         PsnrCase{"noise", 100, 9.0}));

// --- Decoder on damaged data ---------------------------------------------------------------------

TEST(JpegDecoder, TruncatedDataFailsWithoutWriting) {
    // Every shorter prefix must fail and leave the output untouched; the full length must then
    // succeed. The same decoder is reused, relying on begin to reset its state.
    const Block block = photographicBlock(11);
    const std::vector<uint8_t> data = encodeSection({block}, 75);
    ASSERT_GT(data.size(), 8u);
    BlockDecoder decoder;
    decoder.setQuality(75);
    for (std::size_t length = 0; length < data.size(); ++length) {
        Block out;
        out.fill(0x5A);
        decoder.begin(data.data(), length);
        EXPECT_FALSE(decoder.decodeBlock(out.data(), kBlockStride)) << length;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x5A; })) << length;
    }
    Block out;
    decoder.begin(data.data(), data.size());
    EXPECT_TRUE(decoder.decodeBlock(out.data(), kBlockStride));
}

TEST(JpegDecoder, StopsAtAMarkerWithoutWriting) {
    const std::vector<uint8_t> first = encodeSection({photographicBlock(21)}, 60);
    std::vector<uint8_t> data = encodeSection({photographicBlock(21), photographicBlock(22)}, 60);
    // Cut the second MCU with a marker in its middle; the rest of its bytes follow the marker.
    const std::size_t cut = first.size() + (data.size() - first.size()) / 2;
    const uint8_t marker[2] = {0xFF, 0xD0};
    data.insert(data.begin() + std::ptrdiff_t(cut), marker, marker + 2);

    BlockDecoder decoder;
    decoder.setQuality(60);
    decoder.begin(data.data(), data.size());
    Block out;
    // The first MCU decodes; the second meets the marker and must fail without writing.
    EXPECT_TRUE(decoder.decodeBlock(out.data(), kBlockStride));
    out.fill(0x33);
    EXPECT_FALSE(decoder.decodeBlock(out.data(), kBlockStride));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x33; }));
    // The reader stays at the marker.
    EXPECT_FALSE(decoder.decodeBlock(out.data(), kBlockStride));

    // Data that opens with EOI fails at once, even though bytes follow it.
    const uint8_t onlyMarker[] = {0xFF, 0xD9, 0x00, 0x00, 0x00, 0x00};
    decoder.begin(onlyMarker, sizeof onlyMarker);
    EXPECT_FALSE(decoder.decodeBlock(out.data(), kBlockStride));
}

// Without the reset, decoding again would predict DC from the second block and give a different
// first block.
TEST(JpegDecoder, BeginResetsThePredictors) {
    const std::vector<Block> blocks = {photographicBlock(31), photographicBlock(32)};
    const std::vector<uint8_t> data = encodeSection(blocks, 80);
    BlockDecoder decoder;
    decoder.setQuality(80);
    Block a, b;
    decoder.begin(data.data(), data.size());
    ASSERT_TRUE(decoder.decodeBlock(a.data(), kBlockStride));
    ASSERT_TRUE(decoder.decodeBlock(b.data(), kBlockStride));
    Block again;
    decoder.begin(data.data(), data.size());
    ASSERT_TRUE(decoder.decodeBlock(again.data(), kBlockStride));
    EXPECT_EQ(again, a);
}

// 300 trials of 1 to 300 random bytes, up to 8 blocks each. A failure must leave the block
// untouched, and a success must give alpha 255. The final check shows that some random data did
// decode.
TEST(JpegDecoder, RandomDataNeverWritesPartially) {
    BlockDecoder decoder;
    decoder.setQuality(50);
    std::mt19937 rng(5);
    int decodedCount = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> data(1 + rng() % 300);
        for (uint8_t& v : data) {
            v = uint8_t(rng());
        }
        decoder.begin(data.data(), data.size());
        for (int i = 0; i < 8; ++i) {
            Block out;
            out.fill(0x77);
            if (!decoder.decodeBlock(out.data(), kBlockStride)) {
                ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x77; }));
                break;
            }
            ++decodedCount;
            for (int p = 3; p < int(out.size()); p += 4) {
                ASSERT_EQ(out[p], 255);
            }
        }
    }
    EXPECT_GT(decodedCount, 0);
}

// --- Section trailer --------------------------------------------------------------------------------

struct TrailerCase {
    // MCUs in the section before padding.
    int n;
    int rows;
    int padding;
    // MCU count written in the trailer, padding included.
    int count;
};

void PrintTo(const TrailerCase& c, std::ostream* os) {
    *os << "n=" << c.n;
}

class JpegTrailer : public testing::TestWithParam<TrailerCase> {};

TEST_P(JpegTrailer, PadsToWholeRows) {
    const TrailerCase c = GetParam();
    EXPECT_EQ(sectionRows(c.n), c.rows);
    EXPECT_EQ(sectionPaddingMcus(c.n), c.padding);
    // Eight spare 0xEE bytes detect any write past the trailer. The trailer is 4 bytes per padding
    // MCU plus a 2-byte little-endian count.
    std::vector<uint8_t> out(4 * std::size_t(c.padding) + 2 + 8, 0xEE);
    const std::size_t written = writeSectionTrailer(out.data(), c.n);
    ASSERT_EQ(written, 4 * std::size_t(c.padding) + 2);
    EXPECT_EQ(written, sectionTrailerBytes(c.n));
    for (int i = 0; i < c.padding; ++i) {
        EXPECT_EQ(0, std::memcmp(out.data() + 4 * i, kPaddingMcu, 4)) << i;
    }
    EXPECT_EQ(out[written - 2] | out[written - 1] << 8, c.count);
    EXPECT_EQ(out[written], 0xEE);
    if (c.rows > 0) {
        EXPECT_EQ(c.count % c.rows, 0);
        EXPECT_LE(c.count / c.rows, kMaxMcusPerSectionRow);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, JpegTrailer,
                         testing::Values(TrailerCase{181, 2, 1, 182}, TrailerCase{180, 1, 0, 180},
                                         TrailerCase{1, 1, 0, 1}, TrailerCase{0, 0, 0, 0},
                                         TrailerCase{361, 3, 2, 363}, TrailerCase{360, 2, 0, 360},
                                         TrailerCase{1000, 6, 2, 1002}));

// --- Headers and the header-tables message -------------------------------------------------------

TEST(JpegHeader, LayoutOfSegments) {
    // Each segment starts 2 + length bytes after the one before: 2 + 2 + 16 = 20, then 20 + 69 =
    // 89, then 89 + 69 = 158, and so on down to SOS at 609.
    std::array<uint8_t, kHeaderBytes + 16> out{};
    ASSERT_EQ(buildHeader(2880, 32, 50, out.data()), std::size_t(kHeaderBytes));
    // Marker and length of each segment, at its offset.
    const struct {
        int offset;
        int marker;
        int length;
    } segments[] = {{2, 0xFFE0, 16},   {20, 0xFFDB, 67},   {89, 0xFFDB, 67},
                    {158, 0xFFC0, 17}, {177, 0xFFC4, 31},  {210, 0xFFC4, 181},
                    {393, 0xFFC4, 31}, {426, 0xFFC4, 181}, {609, 0xFFDA, 12}};
    EXPECT_EQ(out[0] << 8 | out[1], 0xFFD8);
    for (const auto& s : segments) {
        EXPECT_EQ(out[s.offset] << 8 | out[s.offset + 1], s.marker) << s.offset;
        EXPECT_EQ(out[s.offset + 2] << 8 | out[s.offset + 3], s.length) << s.offset;
    }
    // JFIF identifier, version 1.01, density in dots per inch at 300 by 300, and no thumbnail.
    EXPECT_EQ(0, std::memcmp(out.data() + 6, "JFIF\0\x01\x01\x01\x01\x2c\x01\x2c\x00\x00", 14));
    EXPECT_EQ(out[kHeaderHeightOffset] << 8 | out[kHeaderHeightOffset + 1], 32);
    EXPECT_EQ(out[kHeaderWidthOffset] << 8 | out[kHeaderWidthOffset + 1], 2880);
    // Table ids and classes.
    EXPECT_EQ(out[24], 0x00);
    EXPECT_EQ(out[93], 0x01);
    EXPECT_EQ(out[181], 0x00);
    EXPECT_EQ(out[214], 0x10);
    EXPECT_EQ(out[397], 0x01);
    EXPECT_EQ(out[430], 0x11);
    // SOF0 body: 8-bit precision, height 32, width 2880, and three components. Component 1 is
    // sampled 2 x 2 with table 0; components 2 and 3 are 1 x 1 with table 1.
    const uint8_t sof[] = {8, 0, 32, 0x0B, 0x40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(0, std::memcmp(out.data() + 162, sof, sizeof sof));
    // SOS: three components with DC/AC tables 0/0, 1/1 and 1/1, spectral range 0 to 63 and no
    // successive approximation, which is baseline sequential.
    const uint8_t sos[] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    EXPECT_EQ(0, std::memcmp(out.data() + 613, sos, sizeof sos));
    // Quality 50: the Annex K tables, in zig-zag order.
    for (int k = 0; k < 64; ++k) {
        // DQT entries are stored in zig-zag order, so entry k holds natural index
        // kZigzagToNatural[k].
        EXPECT_EQ(out[25 + k], kLumaQuantBase[kZigzagToNatural[k]]) << k;
        EXPECT_EQ(out[94 + k], kChromaQuantBase[kZigzagToNatural[k]]) << k;
    }
    EXPECT_EQ(out[25 + 1], 11); // zig-zag position 1 is row 0, column 1
    EXPECT_EQ(out[25 + 2], 12); // position 2 is row 1, column 0
}

TEST(JpegHeader, TablesMessageHoldsFifteenHeaders) {
    // The message is built once and cached: every call returns the same object.
    const std::vector<uint8_t>& message = headerTablesMessage();
    ASSERT_GT(message.size(), 4u);
    EXPECT_EQ(message[0], 28);
    EXPECT_EQ(message[1], 0x62);
    EXPECT_EQ(std::size_t(message[2] | message[3] << 8), message.size() - 4);
    EXPECT_EQ(&message, &headerTablesMessage());

    const std::vector<uint8_t> headers = inflatedHeaderTables();
    // 9345 bytes is fifteen headers of 623 bytes, the SOS start at 609 plus 2 + 12.
    ASSERT_EQ(headers.size(), 9345u);
    for (int i = 0; i < kTableHeaderCount; ++i) {
        std::array<uint8_t, kHeaderBytes> expected{};
        // Every stored header carries a size of 16 x 16; wholeImage patches the real size in.
        buildHeader(16, 16, 20 + 5 * i, expected.data());
        EXPECT_EQ(0, std::memcmp(headers.data() + i * kHeaderBytes, expected.data(), kHeaderBytes)) << i;
        const uint8_t* h = headers.data() + i * kHeaderBytes;
        EXPECT_EQ(h[0] << 8 | h[1], 0xFFD8);
        EXPECT_EQ(h[158] << 8 | h[159], 0xFFC0);
        EXPECT_EQ(h[kHeaderHeightOffset] << 8 | h[kHeaderHeightOffset + 1], 16);
        EXPECT_EQ(h[kHeaderWidthOffset] << 8 | h[kHeaderWidthOffset + 1], 16);
        EXPECT_EQ(h[609] << 8 | h[610], 0xFFDA);
    }
    // The message is a fresh zlib stream with default level, 15-bit window and memory level 9.
    z_stream stream{};
    // Compressing the headers again with the same zlib parameters must reproduce the stored stream
    // byte for byte.
    ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> again(deflateBound(&stream, uLong(headers.size())));
    stream.next_in = const_cast<Bytef*>(headers.data());
    stream.avail_in = uInt(headers.size());
    stream.next_out = again.data();
    stream.avail_out = uInt(again.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    again.resize(again.size() - stream.avail_out);
    deflateEnd(&stream);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), message.begin() + 4, message.end()));
    EXPECT_EQ(again.size(), message.size() - 4);
}

// --- Whole sections through libjpeg-turbo ------------------------------------------------------------

// Sections of one row, of several rows, with 1 to 3 padding MCUs (181, 361, 545) and without.
struct WholeImageCase {
    int quality;
    int mcuCount;
};

void PrintTo(const WholeImageCase& c, std::ostream* os) {
    *os << "q" << c.quality << " n=" << c.mcuCount;
}

class JpegWholeImage : public testing::TestWithParam<WholeImageCase> {};

TEST_P(JpegWholeImage, LibjpegDecodesLikeTheMcuDecoder) {
    const WholeImageCase c = GetParam();
    std::vector<Block> blocks;
    // Contents cycle by i % 5: uniform blocks, noise, and photographic blocks for the other three.
    for (int i = 0; i < c.mcuCount; ++i) {
        switch (i % 5) {
        case 0:
            blocks.push_back(uniformBlock(uint8_t(i * 7), 90, uint8_t(255 - i)));
            break;
        case 1:
            blocks.push_back(noiseBlock(uint32_t(i)));
            break;
        default:
            blocks.push_back(photographicBlock(uint32_t(1000 + i)));
            break;
        }
    }
    const std::vector<uint8_t> entropy = encodeSection(blocks, c.quality);
    const std::vector<Block> ours = decodeSection(entropy, c.quality, c.mcuCount);

    std::vector<uint8_t> image;
    int width = 0, height = 0;
    // libjpeg decodes the section as one image, padding MCUs included. Only the real MCUs are
    // compared with our decoder, within 2 levels.
    ASSERT_TRUE(libjpegDecode(wholeImage(entropy, c.quality, c.mcuCount), image, width, height));
    const int rows = sectionRows(c.mcuCount);
    const int perRow = (c.mcuCount + sectionPaddingMcus(c.mcuCount)) / rows;
    ASSERT_EQ(height, kBlock * rows);
    ASSERT_EQ(width, kBlock * perRow);

    int worst = 0;
    for (int i = 0; i < c.mcuCount; ++i) {
        // MCUs run left to right, then down. With 91 per row, MCU 100 sits at x 144, y 16.
        const int x0 = (i % perRow) * kBlock, y0 = (i / perRow) * kBlock;
        for (int y = 0; y < kBlock; ++y) {
            const uint8_t* theirs = image.data() + (std::size_t(y0 + y) * width + x0) * 4;
            worst = std::max(worst,
                             maxChannelDifference(theirs, ours[i].data() + y * kBlockStride, kBlockStride));
        }
    }
    std::printf("q%d n%d: largest difference to libjpeg %d\n", c.quality, c.mcuCount, worst);
    EXPECT_LE(worst, 2) << "q" << c.quality << " n" << c.mcuCount;
}

INSTANTIATE_TEST_SUITE_P(Sections, JpegWholeImage,
                         testing::Values(WholeImageCase{20, 1}, WholeImageCase{45, 7},
                                         WholeImageCase{75, 181}, WholeImageCase{90, 361},
                                         WholeImageCase{55, 545}, WholeImageCase{85, 180},
                                         WholeImageCase{65, 200}));

} // namespace
} // namespace zv::jpeg
