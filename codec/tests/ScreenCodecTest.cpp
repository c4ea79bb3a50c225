// Reader tests on hand-built payloads: every wire type, raw runs, references and damaged input.
#include "codec/ScreenCodec.h"

#include "codec/JpegCoder.h"
#include "codec/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>
#include <numeric>

namespace zv {
namespace {

using test::appendU16;
using test::appendU32;
using test::bgra;
using test::buildPayload;
using test::HandDeflater;
using test::PayloadParts;
using test::TestCanvas;

// Blocks are 16 x 16 pixels throughout, so the tests name blocks by column 0..3 and row 0..1, and
// a band given to apply counts block rows: firstRow 1 with rowCount 1 covers picture rows 16..31.
constexpr int kWidth = 64;  // 4 block columns
constexpr int kHeight = 32; // 2 block rows

// Every pixel of the canvas is different: B = x, G = picture row, R = 0; the previous frame has R = 0x55.
uint32_t canvasPattern(int x, int y) {
    // x stays below 64 and y below 32, so each fits its own byte and no two pixels share a value:
    // (3, 5) gives 0xFF000503.
    return 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
}
uint32_t previousPattern(int x, int y) {
    // Same layout with 0x55 in the third byte, so (3, 5) gives 0xFF550503 and every pixel copied
    // from the previous frame differs from any canvas pixel.
    return 0xFF550000u | uint32_t(y) << 8 | uint32_t(x);
}

// Raw pixel bytes R,G,B,A for a 16 x 16 area, top row first, each pixel distinct.
std::vector<uint8_t> rawBlock(uint8_t seed) {
    // 16 x 16 pixels of 4 bytes make 1024 bytes, the size the raw-block cases and the run-out
    // cases below count with.
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The first byte wraps through uint8_t for large seeds; the third byte, constant
            // within a block, keeps blocks of different seeds apart, as the overlay test with
            // seeds 10 and 20 needs.
            bytes.insert(bytes.end(), {uint8_t(seed + x), uint8_t(y * 16), uint8_t(seed ^ 0x5A), 0xFF});
        }
    }
    return bytes;
}
uint32_t rawBlockPixel(uint8_t seed, int x, int y) {
    // Maps the bytes rawBlock writes for pixel (x, y) to the value the canvas must then hold,
    // using the same three byte expressions in the same order.
    return bgra(uint8_t(seed + x), uint8_t(y * 16), uint8_t(seed ^ 0x5A));
}

class ReaderTest : public ::testing::Test {
protected:
    // Fills both frames before every test; loops that need a fresh start call SetUp again by hand.
    void SetUp() override {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                m_canvas.at(x, y) = canvasPattern(x, y);
                m_canvas.previousAt(x, y) = previousPattern(x, y);
            }
        }
        // Reader and deflater are reset together because the deflater's history must match the
        // reader's inflate state; PayloadsShareTheStreamsUntilReset shows a payload being rejected
        // when only the reader is reset.
        m_reader->reset();
        m_deflater.reset();
    }

    int apply(const PayloadParts& parts, int firstRow, int rowCount) {
        // The payload is compressed with the fixture's deflater, so consecutive calls continue one
        // stream; the tests expect 1 when the reader accepts a payload and 0 when it rejects it.
        const std::vector<uint8_t> payload = buildPayload(parts, m_deflater);
        return m_reader->apply(payload.data(), payload.size(), m_canvas.view(), firstRow, rowCount);
    }

    // Every pixel outside block (column, row) still shows the canvas pattern.
    void expectOnlyBlockChanged(int column, int row) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // A column or row of -1 matches no block, so then every pixel of the canvas is
                // compared.
                if (x / 16 == column && y / 16 == row) {
                    continue;
                }
                ASSERT_EQ(m_canvas.at(x, y), canvasPattern(x, y)) << "x " << x << " y " << y;
            }
        }
    }
    void expectBlockUnchanged(int column, int row) {
        for (int y = 16 * row; y < 16 * row + 16; ++y) {
            for (int x = 16 * column; x < 16 * column + 16; ++x) {
                ASSERT_EQ(m_canvas.at(x, y), canvasPattern(x, y)) << "x " << x << " y " << y;
            }
        }
    }

    TestCanvas m_canvas{kWidth, kHeight};
    // 200000 is the bound that InflatedOutputExceedsWorkBuffer goes over with 300000 pixel bytes.
    std::unique_ptr<ScreenCodec> m_reader = ScreenCodec::createReader(200000);
    HandDeflater m_deflater;
};

TEST_F(ReaderTest, AllUnchangedPayloadChangesNothing) {
    // Two band rows of four unchanged blocks each: nothing may be painted.
    EXPECT_EQ(apply({"0000 0000", {}, {}, {}}, 0, 2), 1);
    expectOnlyBlockChanged(-1, -1);
}

TEST_F(ReaderTest, SolidColourFromParameters) {
    // Band of block row 1 only: block (1, 1) solid, colour bytes B, G, R.
    EXPECT_EQ(apply({"0 1000 0 0", {0x10, 0x20, 0x30}, {}, {}}, 1, 1), 1);
    for (int y = 16; y < 32; ++y) {
        for (int x = 16; x < 32; ++x) {
            ASSERT_EQ(m_canvas.at(x, y), bgra(0x30, 0x20, 0x10));
        }
    }
    expectOnlyBlockChanged(1, 1);
}

TEST_F(ReaderTest, RowColoursStartAtTheBottomRow) {
    std::vector<uint8_t> colours;
    for (int i = 0; i < 16; ++i) {
        colours.insert(colours.end(), {uint8_t(i), uint8_t(0x80 + i), uint8_t(0xF0 - i)});
    }
    // The 48 colour bytes go in the pixel part, not the parameters; the band is block row 1, so
    // block (0, 1) spans picture rows 16..31.
    EXPECT_EQ(apply({"1001 0 0 0", {}, colours, {}}, 1, 1), 1);
    for (int y = 16; y < 32; ++y) {
        const int i = 31 - y; // c0 on the bottom row (picture row 31), c15 on the top row
        for (int x = 0; x < 16; ++x) {
            // Row 16 takes colour 15 and row 31 takes colour 0; each colour's three bytes appear
            // in reverse order in the expected value.
            ASSERT_EQ(m_canvas.at(x, y), bgra(uint8_t(0xF0 - i), uint8_t(0x80 + i), uint8_t(i))) << y;
        }
    }
    expectOnlyBlockChanged(0, 1);
}

TEST_F(ReaderTest, ColumnColoursStartAtTheLeftColumn) {
    std::vector<uint8_t> colours;
    for (int i = 0; i < 16; ++i) {
        colours.insert(colours.end(), {uint8_t(i * 3), uint8_t(i), uint8_t(200)});
    }
    // Column colours for block (3, 0): colour i fills column 48 + i from top to bottom, so column
    // 50 takes the bytes 6, 2, 200.
    EXPECT_EQ(apply({"0 0 0 1010", {}, colours, {}}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 48; x < 64; ++x) {
            const int i = x - 48;
            ASSERT_EQ(m_canvas.at(x, y), bgra(200, uint8_t(i), uint8_t(i * 3)));
        }
    }
    expectOnlyBlockChanged(3, 0);
}

TEST_F(ReaderTest, SingleRawBlockIsPaintedWhenAnUnchangedBlockFollows) {
    // The unchanged block after the raw one ends the run, and the run's single block must be
    // painted before the payload ends.
    EXPECT_EQ(apply({"1110 0 0 0", {}, rawBlock(7), {}}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(m_canvas.at(x, y), rawBlockPixel(7, x, y));
        }
    }
    expectOnlyBlockChanged(0, 0);
}

TEST_F(ReaderTest, RawRunRowsAreInterleavedAcrossBlocks) {
    // Three raw blocks then a solid one: 16 rows of 48 pixels first, the solid colour from the parameters.
    std::vector<uint8_t> pixels;
    // Pixels are row-major over the whole 48-pixel width of the run, at offset (y * 48 + x) * 4,
    // so block 1's top-left pixel is the 16th pixel of row 0, not the 256th pixel of the data.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 48; ++x) {
            pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), 0xFF});
        }
    }
    // The solid block takes its colour bytes 1, 2, 3 from the parameters even though three raw
    // blocks came before it in the pixel part.
    EXPECT_EQ(apply({"1110 1110 1110 1000", {1, 2, 3}, pixels, {}}, 1, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 48; ++x) {
            ASSERT_EQ(m_canvas.at(x, 16 + y), bgra(uint8_t(x), uint8_t(y), uint8_t(x + y))) << x << "," << y;
        }
        for (int x = 48; x < 64; ++x) {
            ASSERT_EQ(m_canvas.at(x, 16 + y), bgra(3, 2, 1));
        }
    }
    // The band is block row 1, so picture rows 0..15 must keep the canvas pattern.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(m_canvas.at(x, y), canvasPattern(x, y));
        }
    }
}

TEST_F(ReaderTest, RunIsPaintedBeforeTheBlockThatEndsIt) {
    // Block 1 copies block 0 from the canvas: it must see the run's new pixels.
    std::vector<uint8_t> params;
    // Vector (16, 0) points 16 pixels left, onto block 0; block 1 can only find rawBlock(40) there
    // if the run was painted before the reference was decoded.
    appendU32(params, packVector(16, 0));
    // '1011 00' is a reference from the canvas and '1011 01' one from the previous frame, as the
    // next test shows.
    EXPECT_EQ(apply({"1110 1011 00 0 0", params, rawBlock(40), {}}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(m_canvas.at(x, y), rawBlockPixel(40, x, y));
            ASSERT_EQ(m_canvas.at(16 + x, y), rawBlockPixel(40, x, y));
        }
    }
}

TEST_F(ReaderTest, ReferenceCopiesFromCanvasOrPreviousFrame) {
    // Block (2, 1) from the canvas 16 up, 32 left; block (3, 1) from the previous frame at its own place.
    std::vector<uint8_t> params;
    appendU32(params, packVector(32, 16));
    // With a zero vector block (3, 1) reads its own position in the previous frame; a zero vector
    // from the canvas is refused instead (ZeroFromCanvas below).
    appendU32(params, 0);
    EXPECT_EQ(apply({"0 0 1011 00 1011 01", params, {}, {}}, 1, 1), 1);
    for (int y = 16; y < 32; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Canvas pixel (32 + x, y) comes from (x, y - 16): positive components point left and
            // up.
            ASSERT_EQ(m_canvas.at(32 + x, y), canvasPattern(x, y - 16));
            ASSERT_EQ(m_canvas.at(48 + x, y), previousPattern(48 + x, y));
        }
    }
}

TEST_F(ReaderTest, CanvasReferenceReadsRowsAlreadyCopied) {
    // Source 4 pixels left, overlapping: each row is copied left to right from what is there then,
    // so the four pixels left of the block repeat across it.
    std::vector<uint8_t> params;
    appendU32(params, packVector(4, 0));
    EXPECT_EQ(apply({"0 1011 00 0 0", params, {}, {}}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 32; ++x) {
            // Once x reaches 20 the source column x - 4 already holds copied pixels: x = 16..19
            // read columns 12..15, and x = 20 reads what x = 16 has just received, column 12's
            // value, so (x - 16) % 4 cycles.
            ASSERT_EQ(m_canvas.at(x, y), canvasPattern(12 + (x - 16) % 4, y)) << x << "," << y;
        }
    }
}

TEST_F(ReaderTest, VectorBeyondTheColumnIsRewrittenThroughTheRowBelow) {
    // (16, 0) at block (0, 0) names memory offset -16 from the anchor: the last 16 pixels of the
    // memory row before, i.e. columns 48..63 one picture row further down.
    for (uint32_t vector : {packVector(16, 0), packVector(16 - kWidth, -1)}) {
        // Restores both frames and resets both streams, so the second vector starts from the same
        // state as the first.
        SetUp();
        std::vector<uint8_t> params;
        appendU32(params, vector);
        EXPECT_EQ(apply({"1011 00 0 0 0", params, {}, {}}, 0, 1), 1);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(m_canvas.at(x, y), canvasPattern(48 + x, y + 1)) << x << "," << y;
            }
        }
    }
}

// One refused reference: the block it sits in, the source bit (0 canvas, 1 previous frame) and the
// packed vector; name becomes the test's name.
struct RejectedVector {
    const char* name;
    int column;
    int row;
    int mode;
    uint32_t vector;
};

class RejectedReferenceTest : public ReaderTest, public ::testing::WithParamInterface<RejectedVector> {};

TEST_P(RejectedReferenceTest, LeavesTheBlockAndConsumesTheVector) {
    const RejectedVector& c = GetParam();
    std::string flags;
    // One band row: the reference at c.column, a solid block at the next column (wrapping to 0
    // after 3) and unchanged blocks elsewhere.
    for (int column = 0; column < 4; ++column) {
        if (column == c.column) {
            flags += c.mode == 0 ? "1011 00 " : "1011 01 ";
        } else if (column == (c.column + 1) % 4) {
            flags += "1000 "; // a solid block whose colour follows the vector
        } else {
            flags += "0 ";
        }
    }
    // Parameters in flag order.
    const int solidColumn = (c.column + 1) % 4;
    std::vector<uint8_t> params;
    // Parameters follow flag order: for c.column 3 the solid block sits at column 0, so its colour
    // comes before the vector; in every other case it comes after.
    if (solidColumn < c.column) {
        params.insert(params.end(), {9, 8, 7});
    }
    appendU32(params, c.vector);
    if (solidColumn > c.column) {
        params.insert(params.end(), {9, 8, 7});
    }
    EXPECT_EQ(apply({flags, params, {}, {}}, c.row, 1), 1);
    // The refused block keeps its pixels, and the solid block showing 9, 8, 7 proves all four
    // vector bytes were consumed; otherwise its colour would be read from vector bytes.
    expectBlockUnchanged(c.column, c.row);
    EXPECT_EQ(m_canvas.at(solidColumn * 16 + 5, c.row * 16 + 5), bgra(7, 8, 9));
}

// Each case pairs a block with a vector whose source the reader must refuse; the last lambda names
// each instantiation after its name field.
INSTANTIATE_TEST_SUITE_P(
    Vectors, RejectedReferenceTest,
    ::testing::Values(
        // After the rewrite dx is still right of the block's column although the area is inside.
        RejectedVector{"ColumnCheck", 0, 0, 0, packVector(100, 0)},
        RejectedVector{"AboveThePicture", 1, 0, 0, packVector(0, 1)},
        RejectedVector{"BelowThePicture", 2, 1, 1, packVector(0, -1)},
        RejectedVector{"PastTheEnd", 3, 0, 1, packVector(-16, 0)},
        RejectedVector{"FarOutside", 1, 1, 0, packVector(-30000, -30000)},
        RejectedVector{"ZeroFromCanvas", 2, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ReferenceModesTwoAndThreeConsumeTheirParameters) {
    // Blocks 0 and 1 use source modes 10 and 11 and take the first three parameter bytes between
    // them, so the solid block in column 2 reads 1, 2, 3.
    EXPECT_EQ(apply({"1011 10 1011 11 1000 0", {0xAA, 0xBB, 0xCC, 1, 2, 3}, {}, {}}, 0, 1), 1);
    expectBlockUnchanged(0, 0);
    expectBlockUnchanged(1, 0);
    EXPECT_EQ(m_canvas.at(40, 8), bgra(3, 2, 1));
}

TEST_F(ReaderTest, PatchFillsThenPaintsTheRectangle) {
    std::vector<uint8_t> params;
    // The expectations read the rectangle as x0 2, y0 3, width 4, height 2: columns 2..5 of rows
    // 3..4, eight pixels of four bytes in the pixel part.
    appendU16(params, packBlockRect(2, 3, 4, 2));
    params.insert(params.end(), {0x11, 0x22, 0x33, 0xFF}); // background R, G, B, A
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 8; ++i) {
        pixels.insert(pixels.end(), {uint8_t(i), 0x40, 0x50, 0xFF});
    }
    EXPECT_EQ(apply({"0 1101 0 0", params, pixels, {}}, 1, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inRect = x >= 2 && x < 6 && y >= 3 && y < 5;
            // Rectangle pixels come row by row, so (4, 4) is pixel (4 - 3) * 4 + 4 - 2 = 6;
            // everything outside shows the background colour.
            const uint32_t expected =
                inRect ? bgra(uint8_t((y - 3) * 4 + x - 2), 0x40, 0x50) : bgra(0x11, 0x22, 0x33);
            ASSERT_EQ(m_canvas.at(16 + x, 16 + y), expected) << x << "," << y;
        }
    }
    expectOnlyBlockChanged(1, 1);
}

TEST_F(ReaderTest, PatchCoveringTheWholeBlockShowsOnlyItsPixels) {
    std::vector<uint8_t> params;
    appendU16(params, packBlockRect(0, 0, 16, 16));
    params.insert(params.end(), {0x11, 0x22, 0x33, 0xFF});
    // The full-block rectangle takes all 1024 pixel bytes, so no background pixel stays visible.
    EXPECT_EQ(apply({"1101 0 0 0", params, rawBlock(90), {}}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(m_canvas.at(x, y), rawBlockPixel(90, x, y));
        }
    }
}

TEST_F(ReaderTest, InvalidPatchRectangleSkipsItsPixelBytes) {
    // x0 14 with width 4 does not fit: fill only, skip 4 x 2 x 4 bytes; the row colours follow them.
    std::vector<uint8_t> params;
    appendU16(params, packBlockRect(14, 0, 4, 2));
    params.insert(params.end(), {0x11, 0x22, 0x33, 0xFF});
    // 32 skipped bytes (4 x 2 pixels of 4 bytes) come before the 48 colour bytes of block 1.
    std::vector<uint8_t> pixels(32, 0xEE);
    for (int i = 0; i < 16; ++i) {
        pixels.insert(pixels.end(), {1, 2, uint8_t(i)});
    }
    EXPECT_EQ(apply({"1101 1001 0 0", params, pixels, {}}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(m_canvas.at(x, y), bgra(0x11, 0x22, 0x33));
            // Colour i lands on row 15 - i because row colours start at the bottom.
            ASSERT_EQ(m_canvas.at(16 + x, y), bgra(uint8_t(15 - y), 2, 1));
        }
    }
}

// A JPEG section holding the given blocks (each 16 x 16 B,G,R,A, top row first) at a quality.
std::vector<uint8_t> jpegSection(const std::vector<std::vector<uint32_t>>& blocks, int quality) {
    // One leading quality byte, which the reader and decodeMcus take as section[0], then
    // kMaxMcuBytes per block and 64 spare bytes.
    std::vector<uint8_t> section(1 + blocks.size() * jpeg::BlockEncoder::kMaxMcuBytes + 64);
    section[0] = uint8_t(quality);
    jpeg::BlockEncoder encoder;
    encoder.beginSection(section.data() + 1, quality);
    for (const auto& block : blocks) {
        encoder.encodeBlock(reinterpret_cast<const uint8_t*>(block.data()), 64);
    }
    uint8_t* end = encoder.finishSection();
    // The trailer follows the last MCU, and the section is then cut to the bytes written.
    end += jpeg::writeSectionTrailer(end, int(blocks.size()));
    section.resize(std::size_t(end - section.data()));
    return section;
}

std::vector<uint32_t> gradientBlock(int seed) {
    std::vector<uint32_t> block(256);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Smooth gradients whose seed shifts the first channel, so blocks from seeds 0, 30 and
            // 100 differ.
            block[y * 16 + x] = bgra(uint8_t(seed + x * 8), uint8_t(y * 12), uint8_t(200 - x * 4 - y * 3));
        }
    }
    return block;
}

// What the MCU decoder makes of the i-th MCU of a section, decoded on its own.
std::vector<uint32_t> decodeMcus(const std::vector<uint8_t>& section, int count) {
    // JPEG is lossy, so the tests compare the canvas with this decoder's output for the same
    // section instead of with the source blocks.
    jpeg::BlockDecoder decoder;
    decoder.setQuality(section[0]);
    decoder.begin(section.data() + 1, section.size() - 1);
    std::vector<uint32_t> out(256 * std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // One decoder reads the MCUs in order, so out holds the i-th MCU at offset 256 * i.
        EXPECT_TRUE(decoder.decodeBlock(reinterpret_cast<uint8_t*>(out.data() + 256 * i), 64));
    }
    return out;
}

TEST_F(ReaderTest, JpegBlocksTakeTheirMcusInFlagOrder) {
    const std::vector<uint8_t> section = jpegSection({gradientBlock(0), gradientBlock(100)}, 75);
    const std::vector<uint32_t> expected = decodeMcus(section, 2);
    // JPEG blocks at columns 0 and 3 of band row 1: the first MCU goes to column 0 and the second
    // to column 3, and the unchanged blocks between them take none.
    EXPECT_EQ(apply({"1100 0 0 1100", {}, {}, section}, 1, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(m_canvas.at(x, 16 + y), expected[y * 16 + x]);
            ASSERT_EQ(m_canvas.at(48 + x, 16 + y), expected[256 + y * 16 + x]);
        }
    }
}

TEST_F(ReaderTest, UndecodableMcuLeavesTheBlock) {
    // Two JPEG blocks but one MCU: the second runs out of data. A marker ends the data likewise.
    const std::vector<uint8_t> section = jpegSection({gradientBlock(0)}, 90);
    EXPECT_EQ(apply({"1100 1100 0 0", {}, {}, section}, 0, 1), 1);
    expectBlockUnchanged(1, 0);
    // The first JPEG block still decoded and painted before the second ran out of data.
    EXPECT_NE(m_canvas.at(0, 0), canvasPattern(0, 0));

    // Quality byte 90 as in jpegSection, then the marker where the block's MCU data should start.
    const std::vector<uint8_t> marker = {90, 0xFF, 0xD9, 0, 0};
    EXPECT_EQ(apply({"0 0 1100 0", {}, {}, marker}, 1, 1), 1);
    expectBlockUnchanged(2, 1);
}

TEST_F(ReaderTest, OverlayReferenceCopiesTheRectangle) {
    // Block (1, 1): raw, then rectangle (3, 4, 8 x 7) from the previous frame 16 up (s = 1);
    // block (2, 1): raw, then the same rectangle from the canvas 16 left (s = 0), where block (1, 1)
    // has just been painted.
    const uint16_t rect = packBlockRect(3, 4, 8, 7);
    std::vector<uint8_t> params;
    appendU16(params, rect);
    appendU32(params, packVector(0, 16));
    appendU16(params, rect);
    appendU32(params, packVector(16, 0));
    std::vector<uint8_t> pixels = rawBlock(10);
    const std::vector<uint8_t> second = rawBlock(20);
    pixels.insert(pixels.end(), second.begin(), second.end());
    // The bit after each '1111 00' is the source s from the comment above; each of the two blocks
    // takes a rectangle and then a vector from the parameters, and 1024 raw bytes from the pixels.
    EXPECT_EQ(apply({"0 1111 00 1 1111 00 0 0", params, pixels, {}}, 1, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inRect = x >= 3 && x < 11 && y >= 4 && y < 11;
            // Previous frame 16 up from picture row 16 + y is row y.
            ASSERT_EQ(m_canvas.at(16 + x, 16 + y),
                      inRect ? previousPattern(16 + x, y) : rawBlockPixel(10, x, y));
            // The canvas source was painted by block (1, 1) in the same call, so its value is read
            // back from the canvas.
            ASSERT_EQ(m_canvas.at(32 + x, 16 + y),
                      inRect ? m_canvas.at(16 + x, 16 + y) : rawBlockPixel(20, x, y));
        }
    }
}

TEST_F(ReaderTest, OverlayJpegPaintsTheRectangleFromTheMcu) {
    const std::vector<uint8_t> section = jpegSection({gradientBlock(30)}, 85);
    const std::vector<uint32_t> decoded = decodeMcus(section, 1);
    std::vector<uint8_t> params;
    appendU16(params, packBlockRect(5, 0, 11, 9));
    // Mode 01 takes the rectangle's pixels from the block's JPEG MCU and needs no vector and no
    // source bit: only the rectangle follows in the parameters.
    EXPECT_EQ(apply({"0 0 0 1111 01", params, rawBlock(3), section}, 0, 1), 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // x0 5 with width 11 reaches column 15, height 9 covers rows 0..8; pixels inside take
            // the MCU value at the same place in the block.
            const bool inRect = x >= 5 && y < 9;
            ASSERT_EQ(m_canvas.at(48 + x, y), inRect ? decoded[y * 16 + x] : rawBlockPixel(3, x, y));
        }
    }
}

TEST_F(ReaderTest, OverlayModesTwoAndThreeShowTheRawBlock) {
    std::vector<uint8_t> params;
    appendU16(params, packBlockRect(0, 0, 8, 8));
    appendU16(params, packBlockRect(0, 0, 8, 8));
    params.insert(params.end(), {4, 5, 6});
    std::vector<uint8_t> pixels = rawBlock(1);
    const std::vector<uint8_t> second = rawBlock(2);
    pixels.insert(pixels.end(), second.begin(), second.end());
    // Each of modes 10 and 11 takes a rectangle and a raw block but leaves the raw pixels showing
    // even inside its rectangle; the solid block then reads 4, 5, 6.
    EXPECT_EQ(apply({"1111 10 1111 11 1000 0", params, pixels, {}}, 0, 1), 1);
    EXPECT_EQ(m_canvas.at(0, 0), rawBlockPixel(1, 0, 0));
    EXPECT_EQ(m_canvas.at(16, 0), rawBlockPixel(2, 0, 0));
    EXPECT_EQ(m_canvas.at(32, 0), bgra(6, 5, 4));
}

TEST_F(ReaderTest, PayloadsShareTheStreamsUntilReset) {
    // The second payload repeats the first one's pixels, which deflate sends as a back-reference
    // into the first chunk: only a reader that kept its stream can follow.
    const PayloadParts parts{"1110 0 0 0", {}, rawBlock(77), {}};
    EXPECT_EQ(apply(parts, 0, 1), 1);
    const std::vector<uint8_t> second = buildPayload(parts, m_deflater);
    // 1024 raw bytes can only fit in under 200 bytes through a back-reference into the first
    // chunk.
    ASSERT_LT(second.size(), 200u);
    // Clearing the canvas makes the following check depend on the second payload alone.
    std::fill(m_canvas.pixels.begin(), m_canvas.pixels.end(), 0u);
    EXPECT_EQ(m_reader->apply(second.data(), second.size(), m_canvas.view(), 1, 1), 1);
    // Band row 1 puts picture row 20 on row 4 of the block.
    EXPECT_EQ(m_canvas.at(5, 20), rawBlockPixel(77, 5, 4));

    const std::vector<uint8_t> third = buildPayload(parts, m_deflater);
    m_reader->reset();
    // The reader has dropped the history the deflater still refers to, so the third payload is
    // rejected.
    EXPECT_EQ(m_reader->apply(third.data(), third.size(), m_canvas.view(), 0, 1), 0);
    // Both ends reset: decoding works again.
    m_reader->reset();
    m_deflater.reset();
    const std::vector<uint8_t> fresh = buildPayload(parts, m_deflater);
    EXPECT_EQ(m_reader->apply(fresh.data(), fresh.size(), m_canvas.view(), 0, 1), 1);
}

// Damaged payloads: each is rejected without reading or writing outside any buffer.
struct DamagedPayload {
    const char* name;
    // Builds the payload with the fixture's deflater, fresh from SetUp; firstRow and rowCount are
    // the band given to apply.
    std::vector<uint8_t> (*make)(HandDeflater&);
    int firstRow;
    int rowCount;
};

std::vector<uint8_t> withJ(std::vector<uint8_t> payload, uint16_t j) {
    // Writes j into the first two bytes, low byte first.
    payload[0] = uint8_t(j);
    payload[1] = uint8_t(j >> 8);
    return payload;
}

const DamagedPayload kDamaged[] = {
    {"OneByte", [](HandDeflater&) { return std::vector<uint8_t>{0}; }, 0, 1},
    {"JBeyondPayload",
     [](HandDeflater& d) {
         // 500 is far more than this payload's length.
         return withJ(buildPayload({"0000", {}, {}, {}}, d), 500);
     },
     0, 1},
    {"DBeyondPayload",
     [](HandDeflater& d) {
         std::vector<uint8_t> p = buildPayload({"0000", {}, {}, {}}, d);
         p[2] = 0xFF;
         return p;
     },
     0, 1},
    {"EmptyStructureChunk",
     [](HandDeflater&) {
         // Two zero bytes and a zero 16-bit length, the layout FlagCountBeyondStream builds by
         // hand, so the structure chunk is empty.
         return std::vector<uint8_t>{0, 0, 0, 0};
     },
     0, 1},
    {"NotDeflate", [](HandDeflater&) { return std::vector<uint8_t>{0, 0, 4, 0, 0x12, 0x34, 0x56, 0x78}; }, 0,
     1},
    {"FlagCountBeyondStream",
     [](HandDeflater& d) {
         std::vector<uint8_t> structure = {0xFF, 0x00, 0x80};
         // Built by hand so the structure chunk holds exactly these three bytes: two zero bytes,
         // the chunk's 16-bit length, then the chunk.
         std::vector<uint8_t> p = {0, 0};
         const std::vector<uint8_t> a = d.chunk(0, structure);
         appendU16(p, uint32_t(a.size()));
         p.insert(p.end(), a.begin(), a.end());
         return p;
     },
     0, 1},
    {"FlagsRunOut",
     [](HandDeflater& d) {
         // No flags at all, though the band has four blocks.
         return buildPayload({"", {}, {}, {}}, d);
     },
     0, 1},
    {"ParametersRunOut",
     [](HandDeflater& d) {
         // A solid block needs three colour bytes; only two are given.
         return buildPayload({"1000 0 0 0", {1, 2}, {}, {}}, d);
     },
     0, 1},
    {"VectorRunsOut",
     [](HandDeflater& d) {
         // A reference needs a four-byte vector; only three bytes are given.
         return buildPayload({"1011 00 0 0 0", {1, 2, 3}, {}, {}}, d);
     },
     0, 1},
    {"PixelsRunOut",
     [](HandDeflater& d) {
         // Two raw blocks need 2048 bytes; 1500 are given.
         return buildPayload({"1110 1110 0 0", {}, std::vector<uint8_t>(1500, 1), {}}, d);
     },
     0, 1},
    {"PatchPixelsRunOut",
     [](HandDeflater& d) {
         std::vector<uint8_t> params;
         appendU16(params, packBlockRect(0, 0, 16, 16));
         params.insert(params.end(), {1, 2, 3, 4});
         // A full-block patch needs 1024 pixel bytes after its fill colour; 1000 are given.
         return buildPayload({"1101 0 0 0", params, std::vector<uint8_t>(1000, 1), {}}, d);
     },
     0, 1},
    {"PixelChunkInflatesToNothing",
     [](HandDeflater& d) {
         std::vector<uint8_t> p = buildPayload({"0000", {}, {}, {}}, d);
         // A further chunk after a complete payload, one that inflates to no bytes.
         const std::vector<uint8_t> flushOnly = d.chunk(1, {});
         p.insert(p.end(), flushOnly.begin(), flushOnly.end());
         return p;
     },
     0, 1},
    {"BandBeyondCanvas",
     [](HandDeflater& d) {
         // Two block rows from row 1 end past the canvas's two block rows.
         return buildPayload({"0000 0000", {}, {}, {}}, d);
     },
     1, 2},
    {"NegativeBand",
     [](HandDeflater& d) {
         // A band starting at row -1.
         return buildPayload({"0000", {}, {}, {}}, d);
     },
     -1, 1},
    {"InvalidOverlayRectangle",
     [](HandDeflater& d) {
         std::vector<uint8_t> params;
         // x0 12 plus width 8 exceeds 16: where a bad patch rectangle only skips its pixels, a bad
         // overlay rectangle rejects the payload.
         appendU16(params, packBlockRect(12, 0, 8, 8));
         return buildPayload({"1111 00 0 0 0", params, rawBlock(1), {}}, d);
     },
     0, 1},
    {"InflatedOutputExceedsWorkBuffer",
     [](HandDeflater& d) {
         // 300000 inflated bytes exceed the 200000 the reader was created with.
         return buildPayload({"0000", {}, std::vector<uint8_t>(300000, 0), {}}, d);
     },
     0, 1},
};

class DamagedPayloadTest : public ReaderTest, public ::testing::WithParamInterface<DamagedPayload> {};

TEST_P(DamagedPayloadTest, IsRejected) {
    const std::vector<uint8_t> payload = GetParam().make(m_deflater);
    // An exact-size copy lets the address sanitizer see any read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size()]);
    std::copy(payload.begin(), payload.end(), exact.get());
    EXPECT_EQ(m_reader->apply(exact.get(), payload.size(), m_canvas.view(), GetParam().firstRow,
                              GetParam().rowCount),
              0);
}

INSTANTIATE_TEST_SUITE_P(Payloads, DamagedPayloadTest, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, RejectedPayloadKeepsBlocksAlreadyPainted) {
    // Block 0 solid, then a raw block whose pixels run out.
    EXPECT_EQ(apply({"1000 1110 0 0", {9, 9, 9}, std::vector<uint8_t>(100, 0), {}}, 0, 1), 0);
    // The solid block painted before the raw block found only 100 of its 1024 bytes stays on the
    // canvas.
    EXPECT_EQ(m_canvas.at(3, 3), bgra(9, 9, 9));
    expectBlockUnchanged(1, 0);
}

} // namespace
} // namespace zv
