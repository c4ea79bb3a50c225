// Writer to reader round trips over random block records, slicing rules and damaged writer output.
#include "codec/JpegCoder.h"
#include "codec/ScreenCodec.h"
#include "codec/tests/PayloadTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

namespace zv {
namespace {

using test::bgra;
using test::TestCanvas;

// A capture frame buffer in a source depth, bottom row first, addressed by picture coordinates.
class SourceFrame {
public:
    // The stride is the width times the bytes per pixel, with no row padding, and the vector
    // starts zero-filled. For example, depth 16 at width 160 gives a stride of 320 bytes and
    // 30,720 bytes for 96 rows.
    SourceFrame(int depth, int width, int height)
        : m_depth(depth), m_width(width), m_height(height),
          m_stride(std::ptrdiff_t(width) * FrameView::bytesPerPixel(depth)),
          m_bytes(std::size_t(m_stride) * height) {}

    uint8_t* pixel(int x, int y) {
        // Rows are stored bottom first, so picture row y lives in storage row height − 1 − y. With
        // height 96, picture row 0 starts at 95 strides into the buffer.
        return m_bytes.data() + (m_height - 1 - y) * m_stride + x * FrameView::bytesPerPixel(m_depth);
    }

    // Packs 8-bit channels into the source depth. Depths 32 and 24 store B, G, R. Depth 16 packs
    // 5-6-5 with red in the top bits, little-endian, so pure red gives the word 0xF800 and the
    // bytes 0x00, 0xF8.
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = pixel(x, y);
        switch (m_depth) {
        case 32:
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0; // captures leave alpha 0
            break;
        case 24:
            p[0] = b, p[1] = g, p[2] = r;
            break;
        case 16: {
            // The shifts drop the low 3, 2 and 3 bits of each channel, so reading the pixel back
            // loses them.
            const int v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
            break;
        }
        default: {
            // Every depth other than 32, 24 and 16 (15 in the scenarios) is packed 5-5-5, with the
            // top bit left 0.
            const int v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
            break;
        }
        }
    }

    // The pixel as 8-bit channels: 5- and 6-bit channels moved up, low bits 0.
    void channels(int x, int y, int& r, int& g, int& b) {
        const uint8_t* p = pixel(x, y);
        // Depths 24 and 32 read the first three bytes as they are; the alpha byte of depth 32 is
        // ignored.
        if (m_depth >= 24) {
            b = p[0], g = p[1], r = p[2];
            return;
        }
        // The two bytes form one little-endian word, matching the order that set() writes.
        const int v = p[0] | p[1] << 8;
        if (m_depth == 16) {
            // The shift back leaves the low bits 0, so red 255 stored at depth 16 reads back as 31
            // << 3 = 248.
            r = (v >> 11) << 3, g = ((v >> 5) & 63) << 2, b = (v & 31) << 3;
        } else {
            r = ((v >> 10) & 31) << 3, g = ((v >> 5) & 31) << 3, b = (v & 31) << 3;
        }
    }

    // Copies h rows of w pixels one picture row at a time, using this frame's depth for both
    // frames. memmove allows the source to be this same frame, as the current-frame reference
    // cases do.
    void copyArea(SourceFrame& from, int sx, int sy, int dx, int dy, int w, int h) {
        const int bpp = FrameView::bytesPerPixel(m_depth);
        for (int i = 0; i < h; ++i) {
            std::memmove(pixel(dx, dy + i), from.pixel(sx, sy + i), std::size_t(w) * bpp);
        }
    }

    // Exposes the raw buffer, size, depth and stride to the writer. The pointer is taken on each
    // call, so it reflects the current storage of m_bytes.
    FrameView view() { return FrameView{m_bytes.data(), m_width, m_height, m_depth, m_stride}; }
    // runFrame assigns through this to snapshot the whole frame as the previous one.
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    int m_depth;
    int m_width;
    int m_height;
    std::ptrdiff_t m_stride;
    std::vector<uint8_t> m_bytes;
};

// The channel masks of a colour depth, R, G, B.
void masksFor(int colourDepth, int masks[3]) {
    // Table rows serve, in order: depths above 16, depth 16, depth 8, and anything else (4 in the
    // scenarios). For depth 16, 0xF8 keeps the top 5 bits of red and blue and 0xFC keeps 6 bits of
    // green.
    const int table[4][3] = {{0xFF, 0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}, {0xE0, 0xC0, 0xE0}, {0x80, 0xC0, 0x80}};
    const int index = colourDepth > 16 ? 0 : colourDepth == 16 ? 1 : colourDepth == 8 ? 2 : 3;
    for (int i = 0; i < 3; ++i) {
        masks[i] = table[index][i];
    }
}

// Masks each channel, then rescales so the largest masked value becomes 255. At depth 16, red 200
// masks to 200 and gives 200·255/248 = 205. At depth 4, red is 255 when the channel is at least
// 128 and 0 otherwise. Above 16 the mask is 0xFF, so the value is unchanged.
uint32_t sentColour(int r, int g, int b, int colourDepth) {
    int m[3];
    masksFor(colourDepth, m);
    return bgra(uint8_t((r & m[0]) * 255 / m[0]), uint8_t((g & m[1]) * 255 / m[1]),
                uint8_t((b & m[2]) * 255 / m[2]));
}

// sourceDepth is the capture buffer depth, colourDepth the depth handed to the writer, and seed
// starts the block and pixel random stream.
struct Scenario {
    int sourceDepth;
    int colourDepth;
    int level;
    unsigned seed;
};

// Builds a unique parameter name from every field. For example, source 32, depth 24, level 6, seed
// 192 gives "Source32Depth24Level6Seed192".
std::string scenarioName(const ::testing::TestParamInfo<Scenario>& info) {
    const Scenario& s = info.param;
    return "Source" + std::to_string(s.sourceDepth) + "Depth" + std::to_string(s.colourDepth) + "Level" +
           std::to_string(s.level) + "Seed" + std::to_string(s.seed);
}

// Drives a writer and a reader over a sequence of frames and keeps an independent model of what the
// reader's canvas must show: exact everywhere except JPEG-coded pixels, which are taken from the
// canvas once measured against the frame.
class RoundTrip {
public:
    // The picture is a grid of 10 by 6 blocks of 16 by 16 pixels.
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 96;
    static constexpr int kColumns = kWidth / 16;
    static constexpr int kRows = kHeight / 16;

    // The writer and reader come from member initialisers before this body runs. They get level
    // and colour depth first, then both are reset. The model starts all zero, which matches the
    // canvas before anything is applied.
    explicit RoundTrip(const Scenario& s)
        : m_scenario(s), m_random(s.seed), m_frame(s.sourceDepth, kWidth, kHeight),
          m_previousFrame(s.sourceDepth, kWidth, kHeight), m_records(kColumns * kRows),
          m_model(kWidth * kHeight, 0), m_modelPrevious(kWidth * kHeight, 0), m_approx(kWidth * kHeight, 0),
          m_blockApprox(kColumns * kRows, 0) {
        m_writer->setLevel(s.level);
        m_writer->setColourDepth(s.colourDepth);
        m_writer->reset();
        m_reader->reset();
    }

    // Resets writer and reader together so their streams restart in step between frames.
    void resetBothEnds() {
        m_writer->reset();
        m_reader->reset();
    }

    // One frame: random records, every slice applied, the canvas compared with the model.
    void runFrame() {
        // Snapshots the frame and model before any block is rebuilt. Previous-frame references and
        // unchanged blocks read these copies while m_frame and m_model are rewritten.
        m_previousFrame.bytes() = m_frame.bytes();
        m_modelPrevious = m_model;
        // JPEG marks are per frame; blocks not rebuilt as JPEG this frame must be exact again.
        std::fill(m_approx.begin(), m_approx.end(), 0);
        std::fill(m_blockApprox.begin(), m_blockApprox.end(), 0);
        // Blocks are built in row-major order, so every block with a lower index is final when
        // exactEarlierBlock picks it.
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                makeBlock(c, r);
            }
        }
        encodeAndApply();
        // JPEG-marked pixels take their expected value from the canvas, measured ones adding to
        // the PSNR first. The assertion therefore checks only exact pixels, while the adopted
        // values feed later reference blocks.
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t i = std::size_t(y) * kWidth + x;
                if (m_approx[i]) {
                    if (m_approx[i] == kMeasured) {
                        measure(x, y, m_canvas.at(x, y));
                    }
                    m_model[i] = m_canvas.at(x, y);
                }
                ASSERT_EQ(m_canvas.at(x, y), m_model[i]) << "pixel " << x << "," << y;
            }
        }
        // Keeps the reader's previous-canvas buffer equal to what the next frame's previous-frame
        // references expect, the same state m_modelPrevious holds.
        m_canvas.previous = m_canvas.pixels;
    }

    // Returns 10·log10(255²/MSE) over all measured channel samples, or 99 when there are none or
    // the error is zero. An MSE of 20 gives about 35.1 dB.
    double jpegPsnr() const {
        if (m_errorSamples == 0) {
            return 99.0;
        }
        const double mse = m_squaredError / double(m_errorSamples);
        return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }
    // Each measured pixel contributes three channel samples.
    long jpegPixels() const { return m_errorSamples / 3; }
    int payloads() const { return m_payloads; }

private:
    // These are the test's own content choices, several of which share a record type. For example,
    // kRawRef becomes a raw or photographic record with a reference overlay.
    enum Kind {
        kUnchanged,
        kSolid,
        kRows_,
        kColumns_,
        kRefPrevious,
        kRefCurrent,
        kPatch,
        kRaw,
        kPhoto,
        kRawRef,
        kRawJpeg
    };

    // Returns a value in [0, n); n must be positive.
    int pick(int n) { return int(m_random() % unsigned(n)); }
    // Keeps the low 8 bits of one draw.
    uint8_t byte() { return uint8_t(m_random()); }

    // The colour the reader should show: the source pixel as stored at its depth, then passed
    // through the colour-depth masks.
    uint32_t sent(int x, int y) {
        int r, g, b;
        m_frame.channels(x, y, r, g, b);
        return sentColour(r, g, b, m_scenario.colourDepth);
    }
    // The model is indexed picture row first, top down, like the canvas.
    uint32_t& model(int x, int y) { return m_model[std::size_t(y) * kWidth + x]; }
    void modelFromFrame(int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                model(x, y) = sent(x, y);
            }
        }
    }
    // JPEG-coded pixels; only those of photographic content count towards the PSNR.
    static constexpr uint8_t kApproximate = 1;
    // kMeasured pixels count towards the PSNR; kApproximate ones are only taken from the canvas.
    static constexpr uint8_t kMeasured = 2;
    // Also flags the whole block as inexact, so exactEarlierBlock never offers it as a copy
    // source. Its model values are known only after decoding.
    void markApprox(int x0, int y0, int w, int h, int column, int row, uint8_t kind = kMeasured) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                m_approx[std::size_t(y) * kWidth + x] = kind;
            }
        }
        m_blockApprox[row * kColumns + column] = 1;
    }
    // Compares with the unmasked source channels, which matches the sent colour only when the
    // masks are 0xFF; measured pixels occur only at depths above 16. The shifts read the canvas
    // value as ...RRGGBB.
    void measure(int x, int y, uint32_t got) {
        int r, g, b;
        m_frame.channels(x, y, r, g, b);
        const int d[3] = {r - int((got >> 16) & 255), g - int((got >> 8) & 255), b - int(got & 255)};
        for (int v : d) {
            m_squaredError += double(v) * v;
        }
        m_errorSamples += 3;
    }

    // In two-colour mode, each pixel takes colour a with probability 1/3 and b otherwise; in noise
    // mode, every channel is an independent draw.
    void fillNoise(int x0, int y0, int w, int h) {
        const bool twoColour = pick(2) == 0; // text-like or noise
        const uint8_t a[3] = {byte(), byte(), byte()};
        const uint8_t b[3] = {byte(), byte(), byte()};
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                if (twoColour) {
                    const uint8_t* c = pick(3) == 0 ? a : b;
                    m_frame.set(x, y, c[0], c[1], c[2]);
                } else {
                    m_frame.set(x, y, byte(), byte(), byte());
                }
            }
        }
    }
    // Fills a smooth gradient with noise: channel = base + 40 + slope·(x + y) ± 4, clamped to
    // 0..255. With base 100 and slope 2 at x + y = 30, that gives 200 ± 4; the maximum, 159 + 40 +
    // 60 + 4, clamps to 255.
    void fillPhoto(int x0, int y0) {
        const int base[3] = {pick(160), pick(160), pick(160)};
        const int slope[3] = {pick(5) - 2, pick(5) - 2, pick(5) - 2};
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                uint8_t ch[3];
                for (int i = 0; i < 3; ++i) {
                    ch[i] = uint8_t(std::clamp(base[i] + 40 + slope[i] * (x + y) + pick(9) - 4, 0, 255));
                }
                m_frame.set(x0 + x, y0 + y, ch[0], ch[1], ch[2]);
            }
        }
    }

    // An earlier block of this frame whose canvas content is exact, or -1.
    int exactEarlierBlock(int index) {
        // Makes at most 8 random tries among indices below this one. It returns -1 for block 0, or
        // when every try hits a JPEG-marked block.
        for (int tries = 0; tries < 8 && index > 0; ++tries) {
            const int j = pick(index);
            if (!m_blockApprox[j]) {
                return j;
            }
        }
        return -1;
    }

    // Width and height lie in [minSize, 16], and the origin is chosen so the rectangle fits the
    // block. With minSize 4, w = 4 + pick(13); for w = 16 the only x is 0.
    uint16_t randomRect(int minSize) {
        const int w = minSize + pick(17 - minSize);
        const int h = minSize + pick(17 - minSize);
        return packBlockRect(pick(17 - w), pick(17 - h), w, h);
    }

    // Rebuilds one block of m_frame, writes its record, and updates the model with what the reader
    // must show.
    void makeBlock(int column, int row) {
        const int index = row * kColumns + column;
        const int x = column * 16;
        const int y = row * 16;
        BlockRecord& rec = m_records[index];
        // Starts from a value-initialised record, which the slicing tests treat as unchanged, so
        // fields from the previous frame never carry over.
        rec = BlockRecord{};
        static const Kind kWeights[] = {kUnchanged, kUnchanged,   kSolid,       kSolid,      kRows_,
                                        kColumns_,  kRefPrevious, kRefPrevious, kRefCurrent, kPatch,
                                        kPatch,     kRaw,         kRaw,         kPhoto,      kPhoto,
                                        kRawRef,    kRawRef,      kRawJpeg,     kRawJpeg};
        // The table has 19 entries and repetition sets the odds; for example, kSolid comes up 2
        // times in 19.
        Kind kind = kWeights[pick(int(std::size(kWeights)))];
        int earlier = -1;
        // Current-frame copies need an exact earlier block. kRawRef also demands one even if it
        // later picks the previous frame. Without one, the block becomes solid.
        if (kind == kRefCurrent || kind == kRawRef) {
            earlier = exactEarlierBlock(index);
            if (earlier < 0) {
                kind = kSolid;
            }
        }
        // Only depths above 16 expect JPEG-coded pixels; shallower depths expect every pixel
        // exactly through the masks.
        const bool deep = m_scenario.colourDepth > 16;
        const int level = m_scenario.level;
        switch (kind) {
        case kUnchanged:
            // The frame keeps last frame's pixels and the model keeps last frame's values, since
            // neither is rewritten here.
            m_frame.copyArea(m_previousFrame, x, y, x, y, 16, 16);
            return;
        case kSolid: {
            const uint8_t r = byte(), g = byte(), b = byte();
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) {
                    m_frame.set(x + j, y + i, r, g, b);
                }
            }
            rec.type = kRecordSolid;
            modelFromFrame(x, y, 16, 16);
            return;
        }
        case kRows_:
        case kColumns_:
            for (int i = 0; i < 16; ++i) {
                const uint8_t r = byte(), g = byte(), b = byte();
                for (int j = 0; j < 16; ++j) {
                    if (kind == kRows_) {
                        m_frame.set(x + j, y + i, r, g, b);
                    } else {
                        m_frame.set(x + i, y + j, r, g, b);
                    }
                }
            }
            rec.type = kind == kRows_ ? kRecordRowColours : kRecordColumnColours;
            modelFromFrame(x, y, 16, 16);
            return;
        case kRefPrevious: {
            // Any source position where 16 by 16 fits: x in 0..144 and y in 0..80. The vector is
            // destination minus source, and the model takes the previous canvas values, JPEG
            // results included.
            const int sx = pick(kWidth - 15);
            const int sy = pick(kHeight - 15);
            m_frame.copyArea(m_previousFrame, sx, sy, x, y, 16, 16);
            rec.type = kRecordBlockReference;
            rec.source = 1;
            rec.vector = packVector(x - sx, y - sy);
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) {
                    model(x + j, y + i) = m_modelPrevious[std::size_t(sy + i) * kWidth + sx + j];
                }
            }
            return;
        }
        case kRefCurrent: {
            // Copies a whole earlier block of this frame. Because it has a lower index it is a
            // different block, so the areas never overlap.
            const int sx = (earlier % kColumns) * 16;
            const int sy = (earlier / kColumns) * 16;
            m_frame.copyArea(m_frame, sx, sy, x, y, 16, 16);
            rec.type = kRecordBlockReference;
            rec.source = 0;
            rec.vector = packVector(x - sx, y - sy);
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) {
                    model(x + j, y + i) = model(sx + j, sy + i);
                }
            }
            return;
        }
        case kPatch: {
            // The background pixel the writer takes must lie outside the rectangle.
            uint16_t rect;
            // The first branch keeps the rectangle at the origin with width at most 15, leaving
            // the right column as background. In column 0 its height is also held below 16.
            if (pick(2) == 0) {
                const int w = 1 + pick(15);
                const int h = 1 + pick(column == 0 ? 15 : 16);
                rect = packBlockRect(0, 0, w, h);
            } else {
                // The second branch starts at x0 ≥ 1, leaving column 0 outside the rectangle.
                const int x0 = 1 + pick(15);
                const int w = 1 + pick(16 - x0);
                const int y0 = pick(16);
                rect = packBlockRect(x0, y0, w, 1 + pick(16 - y0));
            }
            const uint8_t r = byte(), g = byte(), b = byte();
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) {
                    m_frame.set(x + j, y + i, r, g, b);
                }
            }
            // Noise goes only inside the rectangle; the rest of the block keeps the solid colour.
            fillNoise(x + blockRectX(rect), y + blockRectY(rect), blockRectWidth(rect),
                      blockRectHeight(rect));
            rec.type = kRecordSolidWithPatch;
            rec.overlayRect = rect;
            modelFromFrame(x, y, 16, 16);
            return;
        }
        case kRaw:
            fillNoise(x, y, 16, 16);
            rec.type = kRecordRaw;
            modelFromFrame(x, y, 16, 16);
            return;
        // At depths above 16 the whole block is JPEG and measured; otherwise it must arrive exact.
        case kPhoto:
            fillPhoto(x, y);
            rec.type = kRecordPhotographic;
            if (deep) {
                markApprox(x, y, 16, 16, column, row);
            } else {
                modelFromFrame(x, y, 16, 16);
            }
            return;
        // Builds a raw or photographic base, then overwrites a rectangle of at least 4 by 4 with a
        // copy. From the previous frame the source is anywhere the rectangle fits; from this frame
        // it is the same offset inside the exact earlier block.
        case kRawRef: {
            rec.type = pick(2) == 0 ? kRecordRaw : kRecordPhotographic;
            if (rec.type == kRecordPhotographic) {
                fillPhoto(x, y);
            } else {
                fillNoise(x, y, 16, 16);
            }
            const uint16_t rect = randomRect(4);
            const int x0 = blockRectX(rect), y0 = blockRectY(rect);
            const int w = blockRectWidth(rect), h = blockRectHeight(rect);
            int sx, sy;
            if (pick(2) == 0) {
                rec.source = 1;
                sx = pick(kWidth - w + 1);
                sy = pick(kHeight - h + 1);
                m_frame.copyArea(m_previousFrame, sx, sy, x + x0, y + y0, w, h);
            } else {
                rec.source = 0;
                sx = (earlier % kColumns) * 16 + x0;
                sy = (earlier / kColumns) * 16 + y0;
                m_frame.copyArea(m_frame, sx, sy, x + x0, y + y0, w, h);
            }
            rec.overlayMethod = kOverlayReference;
            rec.overlayRect = rect;
            rec.vector = packVector(x + x0 - sx, y + y0 - sy);
            // A deep photographic base is JPEG, but its copied rectangle holds arbitrary content,
            // so the block is only adopted, not measured.
            if (rec.type == kRecordPhotographic && deep) {
                // The copied rectangle is whatever the source held: not photographic content.
                markApprox(x, y, 16, 16, column, row, kApproximate);
                return;
            }
            // First the block is expected as the frame's quantised pixels. At level 3 or more with
            // both sides at least 7, the rectangle is instead expected to equal the source's model
            // values, which are the canvas pixels the reader copies.
            modelFromFrame(x, y, 16, 16);
            if (level >= 3 && w >= 7 && h >= 7) {
                const std::vector<uint32_t>& from = rec.source ? m_modelPrevious : m_model;
                for (int i = 0; i < h; ++i) {
                    for (int j = 0; j < w; ++j) {
                        model(x + x0 + j, y + y0 + i) = from[std::size_t(sy + i) * kWidth + sx + j];
                    }
                }
            }
            return;
        }
        // A photographic base in a raw record with a JPEG overlay rectangle of any size from 1.
        // The rectangle is JPEG-measured only at depths above 16 and level 3 or more; otherwise
        // the whole block is exact.
        case kRawJpeg: {
            fillPhoto(x, y);
            const uint16_t rect = randomRect(1);
            rec.type = kRecordRaw;
            rec.overlayMethod = kOverlayJpeg;
            rec.overlayRect = rect;
            modelFromFrame(x, y, 16, 16);
            if (deep && level >= 3) {
                markApprox(x + blockRectX(rect), y + blockRectY(rect), blockRectWidth(rect),
                           blockRectHeight(rect), column, row);
            }
            return;
        }
        }
    }

    // Asks the writer for slices from (row, column) until one has rowCount 0, applying each to the
    // canvas by its firstRow and rowCount. Fatal assertions here only leave this method, so the
    // test checks for fatal failures after each frame.
    void encodeAndApply() {
        BlockGridView grid{m_records.data(), kColumns, kRows, m_frame.view()};
        int row = 0;
        int column = 0;
        // The output buffer is exactly the largest payload the writer may produce.
        std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
        for (int guard = 0; guard < 1000; ++guard) {
            const SliceResult slice = m_writer->encode(out.data(), grid, row, column);
            ASSERT_FALSE(slice.failed);
            if (slice.rowCount == 0) {
                return;
            }
            ASSERT_LE(slice.length, ScreenCodec::kMaxPayload);
            ASSERT_EQ(
                m_reader->apply(out.data(), slice.length, m_canvas.view(), slice.firstRow, slice.rowCount),
                1);
            ++m_payloads;
            row = slice.nextRow;
            column = slice.nextColumn;
        }
        FAIL() << "slicing does not end";
    }

    Scenario m_scenario;
    std::mt19937 m_random;
    SourceFrame m_frame;
    SourceFrame m_previousFrame;
    std::vector<BlockRecord> m_records;
    std::vector<uint32_t> m_model; // picture rows top first
    std::vector<uint32_t> m_modelPrevious;
    // Holds 0, kApproximate or kMeasured per pixel, cleared each frame.
    std::vector<uint8_t> m_approx;
    // Holds 1 for blocks holding any JPEG-marked pixel, as read by exactEarlierBlock.
    std::vector<uint8_t> m_blockApprox;
    TestCanvas m_canvas{kWidth, kHeight};
    std::unique_ptr<ScreenCodec> m_writer = ScreenCodec::createWriter();
    std::unique_ptr<ScreenCodec> m_reader = ScreenCodec::createReader(200000);
    double m_squaredError = 0;
    long m_errorSamples = 0;
    int m_payloads = 0;
};

class RoundTripTest : public ::testing::TestWithParam<Scenario> {};

// Five frames through one writer and reader; at depths up to 16, no pixel may be JPEG-measured.
TEST_P(RoundTripTest, ReaderShowsWhatTheWriterSaw) {
    RoundTrip trip(GetParam());
    // Three frames on the same streams, then a reset of both ends and two more.
    for (int frame = 0; frame < 5; ++frame) {
        // Resetting before frame 3 checks that both ends restart their streams in step
        // mid-sequence, on a canvas that already holds content.
        if (frame == 3) {
            trip.resetBothEnds();
        }
        trip.runFrame();
        // Assertions inside RoundTrip only abort the helper, so later frames must not run on a
        // broken state.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    if (GetParam().colourDepth > 16) {
        EXPECT_GT(trip.jpegPixels(), 0);
        // Measured 35.0 (level 9) to 37.8 dB (level 2) on this gradient-plus-noise content.
        EXPECT_GE(trip.jpegPsnr(), 33.0) << "JPEG pixels " << trip.jpegPixels();
    } else {
        EXPECT_EQ(trip.jpegPixels(), 0);
    }
}

// Gives 4 sources × 5 levels × 2 seeds = 40 scenarios at depth 24, plus 3 × 2 × 2 = 12 quantised
// ones. Seeds mix in the other fields: source 15, level 1, seed 2 gives 200 + 10 + 15 = 225.
std::vector<Scenario> roundTripScenarios() {
    std::vector<Scenario> list;
    for (int source : {15, 16, 24, 32}) {
        for (int level : {1, 2, 3, 6, 9}) {
            for (unsigned seed : {1u, 2u}) {
                list.push_back({source, 24, level, seed * 100 + unsigned(level * 10 + source)});
            }
        }
    }
    // Quantised colour depths: every pixel sent through the channel masks, no JPEG.
    for (int depth : {16, 8, 4}) {
        for (int source : {16, 32}) {
            for (int level : {2, 6}) {
                // For example, depth 8, source 32, level 6 gives seed 56 + 32 + 6 = 94.
                list.push_back({source, depth, level, unsigned(depth * 7 + source + level)});
            }
        }
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(Records, RoundTripTest, ::testing::ValuesIn(roundTripScenarios()), scenarioName);

// --- Slicing -----------------------------------------------------------------------------------

struct Grid {
    // Grid is a freestanding block grid for targeted tests; records start value-initialised,
    // meaning unchanged, and the frame starts all zero.
    int columns;
    int rows;
    SourceFrame frame;
    std::vector<BlockRecord> records;

    Grid(int c, int r, int depth = 32)
        : columns(c), rows(r), frame(depth, c * 16, r * 16), records(std::size_t(c) * r) {}
    BlockRecord& at(int column, int row) { return records[std::size_t(row) * columns + column]; }
    BlockGridView view() { return BlockGridView{records.data(), columns, rows, frame.view()}; }

    // One 32-bit draw per pixel; its low three bytes become r, g and b.
    void noise(int column, int row, std::mt19937& random) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const uint32_t v = random();
                frame.set(column * 16 + x, row * 16 + y, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16));
            }
        }
    }
};

// Applies every slice of a grid from (row, column) on to a canvas; returns the slices.
std::vector<SliceResult> encodeAll(ScreenCodec& writer, ScreenCodec& reader, Grid& grid, TestCanvas& canvas) {
    // Same loop as encodeAndApply, but with non-fatal checks and a 100-slice guard, and it returns
    // the slices for inspection.
    std::vector<SliceResult> slices;
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    int row = 0;
    int column = 0;
    for (int guard = 0; guard < 100; ++guard) {
        const SliceResult slice = writer.encode(out.data(), grid.view(), row, column);
        if (slice.rowCount == 0) {
            break;
        }
        slices.push_back(slice);
        EXPECT_LE(slice.length, ScreenCodec::kMaxPayload);
        EXPECT_EQ(reader.apply(out.data(), slice.length, canvas.view(), slice.firstRow, slice.rowCount), 1);
        row = slice.nextRow;
        column = slice.nextColumn;
    }
    return slices;
}

// Compares against the source channels without masks, which holds for the depth-32 grids at the
// writer's default depth. A columns value limits the check to the leftmost blocks.
void expectCanvasShowsFrame(TestCanvas& canvas, Grid& grid, int firstRow, int rowCount, int columns = -1) {
    const int width = (columns < 0 ? grid.columns : columns) * 16;
    for (int y = firstRow * 16; y < (firstRow + rowCount) * 16; ++y) {
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            grid.frame.channels(x, y, r, g, b);
            ASSERT_EQ(canvas.at(x, y), bgra(uint8_t(r), uint8_t(g), uint8_t(b))) << x << "," << y;
        }
    }
}

class SlicingTest : public ::testing::Test {
protected:
    // Each test gets a fresh writer and reader, reset so their streams start together; m_random is
    // seeded for repeatable noise.
    void SetUp() override {
        m_writer->reset();
        m_reader->reset();
    }
    std::unique_ptr<ScreenCodec> m_writer = ScreenCodec::createWriter();
    std::unique_ptr<ScreenCodec> m_reader = ScreenCodec::createReader(400000);
    std::mt19937 m_random{42};
};

// Rows 2 and 5 change and rows 3–4 do not, so each changed row is its own slice. Encoding from row
// 6 finds nothing, and returns length 0 and nextRow equal to the row count, 7.
TEST_F(SlicingTest, UnchangedRowsBetweenChangesSplitTheSlices) {
    Grid grid(4, 7);
    grid.at(1, 2).type = kRecordSolid;
    grid.at(3, 5).type = kRecordRaw;
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    const SliceResult first = m_writer->encode(out.data(), grid.view(), 0, 0);
    EXPECT_EQ(first.firstRow, 2);
    EXPECT_EQ(first.rowCount, 1);
    EXPECT_EQ(first.nextRow, 3);
    EXPECT_EQ(first.nextColumn, 0);
    const SliceResult second = m_writer->encode(out.data(), grid.view(), first.nextRow, 0);
    EXPECT_EQ(second.firstRow, 5);
    EXPECT_EQ(second.rowCount, 1);
    EXPECT_EQ(second.nextRow, 6);
    const SliceResult none = m_writer->encode(out.data(), grid.view(), second.nextRow, 0);
    EXPECT_EQ(none.rowCount, 0);
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.nextRow, 7);
}

// Rows 1, 2 and 3 each hold one change and touch each other, so a single slice covers all three.
TEST_F(SlicingTest, AdjacentChangedRowsShareOneSlice) {
    Grid grid(3, 5);
    grid.at(0, 1).type = kRecordSolid;
    grid.at(2, 2).type = kRecordSolid;
    grid.at(1, 3).type = kRecordRaw;
    TestCanvas canvas(48, 80);
    const std::vector<SliceResult> slices = encodeAll(*m_writer, *m_reader, grid, canvas);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].firstRow, 1);
    EXPECT_EQ(slices[0].rowCount, 3);
}

TEST_F(SlicingTest, NothingChangedWritesNothingAndLeavesTheStreams) {
    Grid grid(3, 2);
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    // A real slice is then decoded by a reader that was only reset, which works only if this empty
    // encode left the writer's streams where they were.
    EXPECT_EQ(m_writer->encode(out.data(), grid.view(), 0, 0).rowCount, 0);
    // The streams were not touched: the next payload is still the first of the stream.
    for (int c = 0; c < 3; ++c) {
        grid.at(c, 1).type = kRecordRaw;
        grid.noise(c, 1, m_random);
    }
    TestCanvas canvas(48, 32);
    encodeAll(*m_writer, *m_reader, grid, canvas);
    expectCanvasShowsFrame(canvas, grid, 1, 1);
}

// The slice must end on a row boundary with more than 10,240 JPEG bytes, the row that crosses the
// limit staying in. The first two payload bytes carry that JPEG length, little-endian.
TEST_F(SlicingTest, JpegSectionCapEndsTheSliceAfterTheRow) {
    Grid grid(20, 12);
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            grid.at(c, r).type = kRecordPhotographic;
            grid.noise(c, r, m_random);
        }
    }
    m_writer->setLevel(9); // small MCUs: several rows before the cap
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    const SliceResult slice = m_writer->encode(out.data(), grid.view(), 0, 0);
    ASSERT_GE(slice.rowCount, 2);
    EXPECT_LT(slice.rowCount, grid.rows);
    EXPECT_EQ(slice.nextRow, slice.rowCount);
    EXPECT_EQ(slice.nextColumn, 0);
    EXPECT_GT(slice.jpegBytes, 10240u);
    EXPECT_EQ(out[0] | out[1] << 8, int(slice.jpegBytes));

    // One row fewer stays under the cap.
    for (int r = slice.rowCount - 1; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            grid.at(c, r).type = kRecordUnchanged;
        }
    }
    // A fresh writer, so the second encode starts from the same stream state as the first.
    auto fresh = ScreenCodec::createWriter();
    fresh->setLevel(9);
    const SliceResult shorter = fresh->encode(out.data(), grid.view(), 0, 0);
    EXPECT_EQ(shorter.rowCount, slice.rowCount - 1);
    EXPECT_LE(shorter.jpegBytes, 10240u + 5u);
}

TEST_F(SlicingTest, NoiseRowIsSplitInsideTheRow) {
    // 1920 pixels of noise: 122,880 raw bytes that deflate cannot shrink.
    Grid grid(120, 2);
    for (int c = 0; c < grid.columns; ++c) {
        grid.at(c, 1).type = kRecordRaw;
        grid.noise(c, 1, m_random);
    }
    TestCanvas canvas(1920, 32);
    const std::vector<SliceResult> slices = encodeAll(*m_writer, *m_reader, grid, canvas);
    // The noise row must need at least three payloads, each within the limit, with nextColumn
    // strictly rising; the last slice moves on to row 2.
    ASSERT_GE(slices.size(), 3u);
    int column = 0;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        EXPECT_EQ(slices[i].firstRow, 1);
        EXPECT_EQ(slices[i].rowCount, 1);
        EXPECT_LE(slices[i].length, ScreenCodec::kMaxPayload);
        if (i + 1 < slices.size()) {
            EXPECT_EQ(slices[i].nextRow, 1);
            EXPECT_GT(slices[i].nextColumn, column);
            column = slices[i].nextColumn;
        }
    }
    EXPECT_EQ(slices.back().nextRow, 2);
    expectCanvasShowsFrame(canvas, grid, 1, 1);
}

TEST_F(SlicingTest, BlockThatDoesNotFitAtARowStartEndsTheSliceBeforeTheRow) {
    // Find how many noise blocks one payload takes, then fill two rows with exactly that many.
    Grid probe(120, 1);
    for (int c = 0; c < probe.columns; ++c) {
        probe.at(c, 0).type = kRecordRaw;
        probe.noise(c, 0, m_random);
    }
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    // The first slice's nextColumn is the number of noise blocks one raw payload holds.
    const int perPayload = ScreenCodec::createWriter()->encode(out.data(), probe.view(), 0, 0).nextColumn;
    ASSERT_GT(perPayload, 10);

    Grid grid(120, 2);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < perPayload; ++c) {
            grid.at(c, r).type = kRecordRaw;
            grid.noise(c, r, m_random);
        }
    }
    TestCanvas canvas(1920, 32);
    const std::vector<SliceResult> slices = encodeAll(*m_writer, *m_reader, grid, canvas);
    // Row 0 fills a payload exactly, so block 0 of row 1 cannot fit. The slice ends before that
    // row (nextColumn 0) instead of splitting it at column 0.
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].rowCount, 1);
    EXPECT_EQ(slices[0].nextRow, 1);
    EXPECT_EQ(slices[0].nextColumn, 0);
    EXPECT_EQ(slices[1].firstRow, 1);
    EXPECT_EQ(slices[1].rowCount, 1);
    expectCanvasShowsFrame(canvas, grid, 0, 2, perPayload);
}

TEST_F(SlicingTest, JpegNoiseRowIsSplitAndEveryMcuFits) {
    // A 4096-pixel row of noise at quality 90: about 64 KB of MCUs.
    Grid grid(256, 1);
    for (int c = 0; c < grid.columns; ++c) {
        grid.at(c, 0).type = kRecordPhotographic;
        grid.noise(c, 0, m_random);
    }
    // Level 1 is JPEG quality 90, per the level test below.
    m_writer->setLevel(1);
    TestCanvas canvas(4096, 16);
    const std::vector<SliceResult> slices = encodeAll(*m_writer, *m_reader, grid, canvas);
    ASSERT_GE(slices.size(), 1u);
    ASSERT_GE(slices.size(), 2u);
    for (const SliceResult& s : slices) {
        EXPECT_LE(s.length, ScreenCodec::kMaxPayload);
    }
    // Every block was decoded: none kept the canvas's initial zero.
    for (int c = 0; c < grid.columns; ++c) {
        // The top byte of a decoded canvas pixel is 0xFF.
        EXPECT_EQ(canvas.at(c * 16 + 8, 8) >> 24, 0xFFu) << "block " << c;
    }
}

// 181 flat photographic blocks: 120 in row 0 and 61 in row 1, zero pixels throughout.
TEST_F(SlicingTest, SectionOf181McusIsPaddedToTwoRowsOf91) {
    Grid grid(120, 2);
    for (int i = 0; i < 181; ++i) {
        grid.at(i % 120, i / 120).type = kRecordPhotographic; // flat blocks: tiny MCUs, one slice
    }
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    const SliceResult slice = m_writer->encode(out.data(), grid.view(), 0, 0);
    ASSERT_EQ(slice.rowCount, 2);
    // The JPEG section follows the 2-byte length prefix. Its last two bytes hold the block count
    // rounded up to an even 182 = 2 × 91, preceded by a fixed four-byte sequence.
    const uint8_t* end = out.data() + 2 + slice.jpegBytes;
    EXPECT_EQ(end[-2] | end[-1] << 8, 182);
    EXPECT_EQ(std::vector<uint8_t>(end - 6, end - 2), std::vector<uint8_t>({0x28, 0xA2, 0x8A, 0x00}));
}

// --- Writer details visible on the wire ---------------------------------------------------------

// Inflates a fresh writer's first payload: the structure stream (F, flags, parameters).
std::vector<uint8_t> firstStructureStream(const std::vector<uint8_t>& payload) {
    // Reads the payload as a 2-byte little-endian JPEG length j, j JPEG bytes, a 2-byte length d,
    // then d bytes of deflate data. inflateInit begins a new zlib stream, so this decodes only a
    // payload that opens one.
    const std::size_t j = payload[0] | payload[1] << 8;
    const std::size_t d = payload[2 + j] | payload[3 + j] << 8;
    std::vector<uint8_t> out(70000);
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<Bytef*>(payload.data() + 4 + j);
    s.avail_in = uInt(d);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    inflate(&s, Z_SYNC_FLUSH);
    out.resize(out.size() - s.avail_out);
    inflateEnd(&s);
    return out;
}

// Block (1,1) sits at picture x 16, so dx 40 points left of the picture. It is expected as dx 40 −
// 64 (the frame width) with dy lowered from 3 to 2. Block (2,1) at x 32 with dx 32 stays in the
// picture and is sent as it is.
TEST(WriterTest, VectorLeftOfThePictureIsSentThroughTheRowAbove) {
    Grid grid(4, 2);
    grid.at(1, 1).type = kRecordBlockReference;
    grid.at(1, 1).vector = packVector(40, 3); // dx beyond picture column 16
    grid.at(2, 1).type = kRecordBlockReference;
    grid.at(2, 1).source = 1;
    grid.at(2, 1).vector = packVector(32, -2); // dx equal to the column: sent as it is
    auto writer = ScreenCodec::createWriter();
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    const SliceResult slice = writer->encode(out.data(), grid.view(), 0, 0);
    out.resize(slice.length);
    const std::vector<uint8_t> structure = firstStructureStream(out);
    // F = 2; flags 0 1011 00 1011 01 0; parameters: the two vectors.
    ASSERT_EQ(structure.size(), 2u + 2u + 8u);
    EXPECT_EQ(structure[0] | structure[1] << 8, 2);
    EXPECT_EQ(structure[2], 0b01011001);
    EXPECT_EQ(structure[3], 0b01101000);
    // Reads a little-endian 32-bit value.
    auto u32 = [&](std::size_t at) {
        return uint32_t(structure[at] | structure[at + 1] << 8 | structure[at + 2] << 16) |
               uint32_t(structure[at + 3]) << 24;
    };
    EXPECT_EQ(u32(4), packVector(40 - 64, 2));
    EXPECT_EQ(u32(8), packVector(32, -2));
}

TEST(WriterTest, LevelSetsTheJpegQuality) {
    // JPEG quality expected at each level 1–9; out[2] is the byte right after the 2-byte JPEG
    // length.
    const int expected[10] = {0, 90, 90, 85, 80, 75, 70, 65, 55, 45};
    Grid grid(1, 1);
    grid.at(0, 0).type = kRecordPhotographic;
    auto writer = ScreenCodec::createWriter();
    std::vector<uint8_t> out(ScreenCodec::kMaxPayload);
    // A new writer starts at level 6.
    EXPECT_EQ(writer->level(), 6);
    for (int level = 1; level <= 9; ++level) {
        writer->setLevel(level);
        writer->encode(out.data(), grid.view(), 0, 0);
        EXPECT_EQ(out[2], expected[level]) << "level " << level;
    }
    // After the loop the level is 9, and 0, 10 and -3 must leave it there.
    writer->setLevel(0);
    writer->setLevel(10);
    writer->setLevel(-3);
    EXPECT_EQ(writer->level(), 9);
}

TEST(WriterTest, PatchBackgroundComesFromTheTopRightWhenTheRectangleTakesTheCorner) {
    // Column 1, rectangle at the top-left corner reaching the bottom row: the bottom-left pixel
    // belongs to the rectangle, the top-right one to the background.
    Grid grid(2, 1);
    // The whole frame is (10, 20, 30); picture columns 16–19 become (200, 100, 0), exactly the
    // 4-by-16 rectangle of block 1.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            grid.frame.set(x, y, 10, 20, 30);
        }
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 20; ++x) {
            grid.frame.set(x, y, 200, 100, 0);
        }
    }
    grid.at(0, 0).type = kRecordSolid;
    grid.at(1, 0).type = kRecordSolidWithPatch;
    grid.at(1, 0).overlayRect = packBlockRect(0, 0, 4, 16);
    auto writer = ScreenCodec::createWriter();
    auto reader = ScreenCodec::createReader(100000);
    reader->reset();
    TestCanvas canvas(32, 16);
    encodeAll(*writer, *reader, grid, canvas);
    // An exact match shows the writer took the patch background from a pixel outside the
    // rectangle.
    expectCanvasShowsFrame(canvas, grid, 0, 1);
}

// --- Damaged writer output ------------------------------------------------------------------------

TEST(DamagedWriterOutputTest, ReaderStaysInsideItsBuffers) {
    // Mutated and truncated payloads against a canvas with guard zones on both sides.
    constexpr int kW = 64, kH = 48;
    // A 4 by 3 grid of noise blocks with random record types, overlay methods, vectors in dx
    // −16..47 and dy −16..31, and sources.
    Grid grid(kW / 16, kH / 16, 32);
    std::mt19937 random(7);
    const uint8_t kinds[] = {kRecordSolid,          kRecordRowColours,     kRecordColumnColours,
                             kRecordBlockReference, kRecordSolidWithPatch, kRecordRaw,
                             kRecordPhotographic};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            BlockRecord& rec = grid.at(c, r);
            rec.type = kinds[random() % 7];
            rec.overlayRect = packBlockRect(2, 2, 9, 9);
            rec.overlayMethod = random() % 2 ? kOverlayReference : kOverlayJpeg;
            rec.vector = packVector(int(random() % 64) - 16, int(random() % 48) - 16);
            rec.source = random() % 2;
            grid.noise(c, r, random);
        }
    }
    auto writer = ScreenCodec::createWriter();
    writer->reset();
    std::vector<uint8_t> payload(ScreenCodec::kMaxPayload);
    // One payload from a fresh writer serves as the undamaged original for every round.
    const SliceResult slice = writer->encode(payload.data(), grid.view(), 0, 0);
    payload.resize(slice.length);

    // The canvas sits between two 4096-word guard zones holding a fill value; any write outside
    // the canvas changes them.
    constexpr std::size_t kGuard = 4096;
    std::vector<uint32_t> memory(kGuard * 2 + kW * kH, 0xDEADBEEF);
    std::vector<uint32_t> previous(kW * kH, 0);
    auto reader = ScreenCodec::createReader(64000);
    int applied = 0;
    // Each round flips 1 to 4 random bits; every third round also truncates to a random shorter
    // length, possibly 0. The reader is reset every round, so each damaged payload starts from a
    // fresh state.
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> damaged = payload;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
        }
        if (round % 3 == 0) {
            damaged.resize(random() % damaged.size());
        }
        reader->reset();
        const CanvasView view{memory.data() + kGuard, previous.data(), kW, kH};
        const int result =
            reader->apply(damaged.data(), damaged.size(), view, slice.firstRow, slice.rowCount);
        // apply must report only success (1) or rejection (0), whatever the input.
        ASSERT_TRUE(result == 0 || result == 1);
        applied += result;
    }
    for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(memory[i], 0xDEADBEEFu);
        ASSERT_EQ(memory[memory.size() - 1 - i], 0xDEADBEEFu);
    }
    // At least one of the 400 damaged payloads must be rejected.
    EXPECT_LT(applied, 400);
}

} // namespace
} // namespace zv
