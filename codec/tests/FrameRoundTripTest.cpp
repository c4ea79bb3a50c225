// Encoder and decoder end to end through the real payload writer and reader: demo-desktop
// sequences decode to the source (exactly outside JPEG areas), moved content is sent as
// references, and the slicing of real frames.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/demo/DemoDesktopSource.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"
#include "codec/tests/FrameTestSupport.h"

namespace zv {
namespace {

// Source pixel as the writer sends it: expanded to 8-bit channels (low bits 0), then masked and
// rescaled for the colour depth.
uint32_t expected(const FrameView& f, int x, int y, int colourDepth) {
    // Reads B, G, R bytes at 24 and 32 bits per pixel; otherwise it reads a little-endian 16-bit
    // word and takes 5-6-5 fields at depth 16 and 5-5-5 fields at any other depth. Each field is
    // shifted up to eight bits, so a 5-bit red of 31 becomes 248.
    const uint8_t* p = f.pixel(x, y);
    uint32_t r, g, b;
    if (f.depth >= 24) {
        b = p[0], g = p[1], r = p[2];
    } else {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        if (f.depth == 16) {
            r = (v >> 11) << 3, g = ((v >> 5) & 63) << 2, b = (v & 31) << 3;
        } else {
            r = ((v >> 10) & 31) << 3, g = ((v >> 5) & 31) << 3, b = (v & 31) << 3;
        }
    }
    // The masks keep the top bits that survive the colour depth, and any depth other than 16, 8 or
    // 4 keeps all eight. Dividing by the mask stretches the kept range back to 0..255. At colour
    // depth 16, red 248 gives 248 * 255 / 248 = 255, and red 128 gives 32640 / 248 = 131 in
    // integer division.
    uint32_t mr = 0xFF, mg = 0xFF, mb = 0xFF;
    if (colourDepth == 16) {
        mr = 0xF8, mg = 0xFC, mb = 0xF8;
    } else if (colourDepth == 8) {
        mr = 0xE0, mg = 0xC0, mb = 0xE0;
    } else if (colourDepth == 4) {
        mr = 0x80, mg = 0xC0, mb = 0x80;
    }
    r = (r & mr) * 255 / mr, g = (g & mg) * 255 / mg, b = (b & mb) * 255 / mb;
    // Packed as 0x00RRGGBB, which is compared against the low 24 bits of the decoder's canvas.
    return r << 16 | g << 8 | b;
}

// Which canvas pixels show decoded JPEG (directly or copied by a reference): the records applied
// to a mask the way the reader applies them to the canvas.
class JpegMask {
public:
    // Zeroes every pixel. It must be sized to the decoder's canvas before the first apply, because
    // fill and copy index without bounds checks.
    void resize(int w, int h) {
        m_w = w, m_h = h;
        m_mask.assign(std::size_t(w) * h, 0);
    }
    // Records are walked row by row and column by column. Each reference reads either a snapshot
    // taken before this frame (source set) or the mask as already rewritten earlier in the same
    // frame, so the walking order decides what a reference sees.
    void apply(const FrameEncoder& enc, int level, int colourDepth) {
        const std::vector<uint8_t> previous = m_mask;
        // Photographic blocks and JPEG overlays count as lossy only above colour depth 16; at 16
        // bits and below they are marked 0 and must match exactly.
        const bool jpeg = colourDepth > 16;
        for (int row = 0; row < enc.blockRows(); ++row) {
            for (int c = 0; c < enc.blockColumns(); ++c) {
                const BlockRecord& r = enc.record(c, row);
                // An unchanged block keeps the mask it had after the previous frame.
                if (r.type == kRecordUnchanged) {
                    continue;
                }
                if (r.type == kRecordBlockReference) {
                    // A moved block carries its source's mark with it, so JPEG content that is
                    // referenced elsewhere stays exempt from the exact check.
                    copy(r.x, r.y, 16, 16, r.vector, r.source ? previous : m_mask);
                    continue;
                }
                // Every other coded block rewrites its whole 16 x 16 area first; an overlay then
                // refines part of it.
                fill(r.x, r.y, 16, 16, r.type == kRecordPhotographic && jpeg);
                // Overlays are honoured only on raw records, at level 3 or higher, with a valid
                // rectangle.
                if (r.type != kRecordRaw || level < 3 || !blockRectValid(r.overlayRect)) {
                    continue;
                }
                const int x = r.x + blockRectX(r.overlayRect), y = r.y + blockRectY(r.overlayRect);
                const int w = blockRectWidth(r.overlayRect), h = blockRectHeight(r.overlayRect);
                if (r.overlayMethod == kOverlayJpeg && jpeg) {
                    fill(x, y, w, h, 1);
                } else if (r.overlayMethod == kOverlayReference && w >= 7 && h >= 7) {
                    copy(x, y, w, h, r.vector, r.source ? previous : m_mask);
                }
            }
        }
    }
    // Here y counts from the top, as in the picture, while the canvas is stored bottom-up.
    bool at(int x, int y) const { return m_mask[std::size_t(y) * m_w + x] != 0; }

private:
    void fill(int x, int y, int w, int h, uint8_t v) {
        for (int i = 0; i < h; ++i) {
            std::fill_n(&m_mask[std::size_t(y + i) * m_w + x], w, v);
        }
    }
    void copy(int x, int y, int w, int h, uint32_t vector, const std::vector<uint8_t>& from) {
        // The reader's rule in picture terms: source top-left = (x - dx, y - dy), wrapping through
        // the memory row like the canvas does.
        const long offset = long(vectorDy(vector)) * m_w - vectorDx(vector);  // upward in memory
        for (int i = 0; i < h; ++i) {
            const long dst = long(m_h - 1 - (y + i)) * m_w + x;
            const long src = dst + offset;
            for (int j = 0; j < w; ++j) {
                const long s = src + j;
                // A column that leaves the row wraps into the next memory row instead of clipping.
                // With dy = 0, x = 0 and dx = 3, s lands on picture row y + 1 at column W - 3.
                const int sx = int(s % m_w), sy = int(m_h - 1 - s / m_w);
                m_mask[std::size_t(y + i) * m_w + x + j] = from[std::size_t(sy) * m_w + sx];
            }
        }
    }
    int m_w = 0, m_h = 0;
    // One byte per pixel, top row first; a nonzero byte means the pixel shows decoded JPEG.
    std::vector<uint8_t> m_mask;
};

struct RoundTripCase {
    DemoScenario scenario;
    // Bits per pixel requested from the capture source; the test asserts the source honours it,
    // because expected() picks the pixel layout from it.
    int sourceDepth;
    // Given to both the encoder and the decoder. It also chooses the masks in expected() and
    // decides whether JPEG areas exist.
    int colourDepth;
    // Set again before every frame, so the level never drifts during a run.
    int level;
    // A key frame is requested at frame frames / 2.
    int frames;
    int width = 640;
    int height = 400;
};

// Builds the gtest parameter name. Dashes are removed because test names may hold only letters,
// digits and underscores. The width is appended so that the two full-size cases get names of their
// own.
std::string caseName(const RoundTripCase& c) {
    std::string name = demoScenarioName(c.scenario);
    std::erase(name, '-');
    return name + "_Source" + std::to_string(c.sourceDepth) + "_Colour" +
           std::to_string(c.colourDepth) + "_Level" + std::to_string(c.level) + "_" + std::to_string(c.width);
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Every frame must decode so that outside JPEG areas each pixel equals the source, and inside them
// the PSNR stays above a floor. Errors are not allowed to accumulate over the run.
TEST_P(RoundTripTest, DecodesToTheSourceWithoutDrift) {
    const RoundTripCase& tc = GetParam();
    DemoConfig config;
    config.width = tc.width;
    config.height = tc.height;
    config.scenario = tc.scenario;
    config.seed = 11;
    DemoDesktopSource source(config);
    CaptureOptions options;
    options.depth = tc.sourceDepth;
    ASSERT_TRUE(source.start(options));
    ASSERT_EQ(tc.sourceDepth, source.sourceDepth());

    FrameEncoder enc;
    enc.setColourDepth(tc.colourDepth);
    FrameDecoder dec;
    // The decoder is opened at the source's coded size, which may be larger than the frame. The
    // mask follows the decoder, but the comparison covers only the frame's own width and height.
    ASSERT_TRUE(dec.open(source.codedWidth(), source.codedHeight(), tc.colourDepth));
    JpegMask mask;
    mask.resize(dec.width(), dec.height());

    long jpegPixels = 0, referenced = 0, analysed = 0;
    int maxSlices = 0;
    for (int n = 0; n < tc.frames; ++n) {
        source.captureFrame();  // false when nothing changed: the dirty list is then empty
        std::vector<Rect> dirty;
        // Empty zone rectangles are dropped, so a frame without changes encodes with an empty
        // dirty list.
        for (int i = 0; i < source.zoneCount(); ++i) {
            if (!source.dirtyRect(i).empty()) {
                dirty.push_back(source.dirtyRect(i));
            }
        }
        // A key frame halfway through checks that the decoder stays in step across a key frame
        // that follows delta frames.
        if (n == tc.frames / 2) {
            enc.requestKeyFrame();
        }
        enc.setLevel(tc.level);  // the controller's choice; the adaptive step would walk it down
        const FrameView frame = source.frameBuffer();
        // The previous frame buffer is given so that references with the source flag can copy from
        // it.
        ASSERT_EQ(EncodeStatus::Encoded, enc.encodeFrame(frame, source.previousFrameBuffer(), dirty));
        // The mask is updated from the same records the decoder is about to apply, once per frame,
        // because it depends on the mask left by earlier frames.
        mask.apply(enc, enc.level(), tc.colourDepth);
        // References are counted against the analysed blocks that were neither unchanged nor
        // solid; these totals are only reported.
        referenced += enc.analysis().typeCount[kRecordBlockReference];
        analysed += enc.analysis().analysedBlocks - enc.analysis().typeCount[kRecordUnchanged] -
                    enc.analysis().typeCount[kRecordSolid];
        FrameSummary summary;
        // Each packet must stay within 65532 bytes and is fed to the decoder in order.
        for (const auto& packet : enc.produceMessages(1, &summary)) {
            ASSERT_LE(packet.size(), 65532u);
            ASSERT_TRUE(dec.onPacket(packet));
        }
        ASSERT_FALSE(dec.needsReset()) << "frame " << n;
        maxSlices = std::max(maxSlices, summary.slices);
        // Exactly one completed frame per encoded frame; a frame split into many slices must not
        // count more than once.
        ASSERT_EQ(uint64_t(n + 1), dec.framesCompleted());

        double squared = 0;
        long lossy = 0;
        for (int y = 0; y < frame.height; ++y) {
            // The canvas is bottom-up with the decoder's width as stride, so picture row y is
            // memory row height - 1 - y.
            const uint32_t* row = dec.canvas() + std::size_t(dec.height() - 1 - y) * dec.width();
            for (int x = 0; x < frame.width; ++x) {
                const uint32_t want = expected(frame, x, y, tc.colourDepth);
                // The top byte is not part of the colour and is masked off.
                const uint32_t got = row[x] & 0xFFFFFF;
                if (!mask.at(x, y)) {
                    ASSERT_EQ(want, got) << "frame " << n << " at " << x << "," << y;
                    continue;
                }
                ++lossy;
                for (int s = 0; s < 24; s += 8) {
                    const double d = double((want >> s) & 255) - double((got >> s) & 255);
                    squared += d * d;
                }
            }
        }
        if (lossy > 0) {
            // The MSE is per channel over all lossy pixels, and identical pixels give 99. An MSE
            // of 65 gives 10 * log10(65025 / 65), which is about 30.0 dB, the floor for levels
            // below 8.
            const double mse = squared / (3.0 * lossy);
            const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
            // Measured minimum over a run: 30.8 to 34.6 dB at levels 1 to 7, 29.5 at level 9
            // (quality 45) on the desktop's noisy background.
            ASSERT_GE(psnr, tc.level >= 8 ? 28.0 : 30.0) << "frame " << n;
        }
        jpegPixels += lossy;
    }
    // JPEG can appear only above colour depth 16, and only the video and mixed scenarios are
    // expected to contain photographic blocks.
    if (tc.colourDepth > 16 && (tc.scenario == DemoScenario::Video || tc.scenario == DemoScenario::Mixed)) {
        EXPECT_GT(jpegPixels, 0);  // the photographic path was exercised
    }
    if (tc.width == 1920) {
        EXPECT_GT(maxSlices, 32);  // the decoder then refreshes its whole previous frame
    }
    // Both values go to the test report as properties.
    RecordProperty("maxSlices", maxSlices);
    RecordProperty("referenced", std::to_string(referenced) + "/" + std::to_string(analysed));
}

INSTANTIATE_TEST_SUITE_P(
    Demo, RoundTripTest,
    ::testing::Values(RoundTripCase{DemoScenario::Idle, 32, 24, 6, 60}, RoundTripCase{DemoScenario::Typing, 32, 24, 1, 150},
                      RoundTripCase{DemoScenario::Typing, 16, 16, 3, 120},
                      RoundTripCase{DemoScenario::Scrolling, 32, 24, 2, 200},
                      RoundTripCase{DemoScenario::Scrolling, 24, 8, 6, 120},
                      RoundTripCase{DemoScenario::Scrolling, 16, 24, 9, 120},
                      RoundTripCase{DemoScenario::WindowDrag, 32, 24, 4, 150},
                      RoundTripCase{DemoScenario::WindowDrag, 24, 16, 7, 120},
                      RoundTripCase{DemoScenario::WindowDrag, 16, 8, 5, 120},
                      RoundTripCase{DemoScenario::Video, 32, 24, 8, 120}, RoundTripCase{DemoScenario::Video, 24, 24, 3, 120},
                      RoundTripCase{DemoScenario::Video, 16, 16, 6, 100}, RoundTripCase{DemoScenario::Mixed, 32, 24, 9, 200},
                      RoundTripCase{DemoScenario::Mixed, 32, 8, 2, 120}, RoundTripCase{DemoScenario::Mixed, 24, 24, 5, 120},
                      RoundTripCase{DemoScenario::Mixed, 16, 24, 1, 120},
                      // Full size: frames of many slices, rows too big for one packet.
                      RoundTripCase{DemoScenario::Mixed, 32, 24, 1, 8, 1920, 1080},
                      RoundTripCase{DemoScenario::Video, 32, 16, 6, 8, 1920, 1080}),
    [](const auto& info) { return caseName(info.param); });

// ---- Moved content on the demo desktop --------------------------------------------------------

struct MotionShare {
    // Changed blocks in the area that were sent as block references.
    long referenced = 0;
    // Blocks in the area that were neither unchanged nor solid.
    long changed = 0;
};

// Blocks of the given area that changed in a frame, and how many of them went as references.
MotionShare encodeScenario(DemoScenario scenario, int frames, int level, const Rect& area, bool (*count)(DemoDesktopSource&, int)) {
    // Unlike the round trip, no seed is set and every zone rectangle is passed on, empty or not.
    // The encoder keeps its default colour depth.
    DemoConfig config;
    config.width = 640;
    config.height = 400;
    config.scenario = scenario;
    DemoDesktopSource source(config);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
    // value.
    EXPECT_TRUE(source.start(CaptureOptions{}));
    FrameEncoder enc;
    MotionShare share;
    for (int n = 0; n < frames; ++n) {
        source.captureFrame();
        std::vector<Rect> dirty;
        for (int i = 0; i < source.zoneCount(); ++i) {
            dirty.push_back(source.dirtyRect(i));
        }
        enc.setLevel(level);
        enc.encodeFrame(source.frameBuffer(), source.previousFrameBuffer(), dirty);
        // Frame 0 is the first encode and is never counted. The callback picks the frames in which
        // the measured content actually moved.
        if (n > 0 && count(source, n)) {
            // Only blocks lying wholly inside the inclusive rectangle are counted. With top 37 and
            // bottom 300, block rows 3 to 17 are counted, which are pixels 48 to 287; row 18 would
            // reach pixel 303.
            for (int r = (area.top + 15) / 16; r < (area.bottom + 1) / 16; ++r) {
                for (int c = (area.left + 15) / 16; c < (area.right + 1) / 16; ++c) {
                    const BlockRecord& rec = enc.record(c, r);
                    if (rec.type != kRecordUnchanged && rec.type != kRecordSolid) {
                        ++share.changed;
                        share.referenced += rec.type == kRecordBlockReference;
                    }
                }
            }
        }
        // The messages are discarded; only the records are measured.
        enc.produceMessages();
    }
    return share;
}

class DemoMotionTest : public ::testing::TestWithParam<int> {};

// A separate DemoDesktop built from the same configuration supplies the editor's text rectangle
// without starting a capture.
TEST_P(DemoMotionTest, ScrolledEditorLinesGoAsReferences) {
    DemoConfig config;
    config.width = 640;
    config.height = 400;
    config.scenario = DemoScenario::Scrolling;
    DemoDesktop probe(config);
    const Rect text = probe.editorTextArea();
    const MotionShare s = encodeScenario(DemoScenario::Scrolling, 150, GetParam(), text,
                                         [](DemoDesktopSource& src, int n) {
                                             // Frames count only when the editor's top line
                                             // changed, meaning the text scrolled.
                                             return src.desktop().topLine(n) != src.desktop().topLine(n - 1);
                                         });
    // Guards against a run so short that the percentage means little.
    ASSERT_GT(s.changed, 100);
    // Measured: 85 % at levels 1, 2 and 6; the rest are the newly exposed lines.
    EXPECT_GT(s.referenced * 100 / s.changed, 75) << s.referenced << " of " << s.changed;
}

TEST_P(DemoMotionTest, DraggedWindowGoesAsReferences) {
    // Inclusive full-screen rectangle: 40 x 25 blocks at 640 x 400.
    const MotionShare s = encodeScenario(DemoScenario::WindowDrag, 150, GetParam(), Rect{0, 0, 639, 399},
                                         [](DemoDesktopSource&, int) { return true; });
    ASSERT_GT(s.changed, 100);
    // Measured: 77 % of every changed block of the screen at levels 1, 2 and 6; the rest is
    // mostly desktop uncovered behind the window.
    EXPECT_GT(s.referenced * 100 / s.changed, 65) << s.referenced << " of " << s.changed;
}

INSTANTIATE_TEST_SUITE_P(Levels, DemoMotionTest, ::testing::Values(1, 2, 6));

// ---- Slicing of real frames --------------------------------------------------------------------

TEST(RealSlices, ChangedRowsTwoAndFiveGiveTwoSlices) {
    // 128 x 128 is 8 x 8 blocks, filled with lines of text on white paper.
    test::Picture pic(128, 128);
    pic.text(0, 0, 128, 128, 0);
    FrameEncoder enc;
    const Rect all{0, 0, 127, 127};
    // The first encode has no earlier picture, and the checks pin exact bytes of its first packet,
    // its second-to-last packet and its last packet. The key frame marks its slices with 'l'.
    enc.encodeFrame(pic.view(), std::span(&all, 1));
    const auto key = enc.produceMessages(1);
    ASSERT_GE(key.size(), 3u);
    EXPECT_EQ(0xAC, key.front()[1]);
    EXPECT_EQ('l', key[1][6]);
    EXPECT_EQ((std::vector<uint8_t>{28, 'z', 4, 0, 0, 0, 'l', 0}), key.back());
    EXPECT_EQ(1, key[key.size() - 2][7]);

    // The red square covers y 35 to 43, inside block row 2. The green patch covers y 82 to 88,
    // inside block row 5. The dirty rectangles are their inclusive bounds.
    pic.fill(20, 2 * 16 + 3, 9, 9, 0xFF0000);
    pic.fill(70, 5 * 16 + 2, 12, 7, 0x00FF00);
    const std::vector<Rect> dirty = {Rect{20, 35, 28, 43}, Rect{70, 82, 81, 88}};
    enc.encodeFrame(pic.view(), dirty);
    const auto p = enc.produceMessages(1);
    // One slice per changed block row, plus a first packet. Each slice starts with its block row
    // (2 or 5) and is marked 'd', with a running slice index of 0 and then 1.
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ((std::vector<uint8_t>{2, 1, 'd', 0}), std::vector<uint8_t>(p[1].begin() + 4, p[1].begin() + 8));
    EXPECT_EQ((std::vector<uint8_t>{5, 1, 'd', 1}), std::vector<uint8_t>(p[2].begin() + 4, p[2].begin() + 8));

    // With nothing dirty, only the single 8-byte closing packet is produced.
    enc.encodeFrame(pic.view(), std::vector<Rect>{});
    const auto none = enc.produceMessages(3);
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ((std::vector<uint8_t>{28, 'z', 4, 0, 0, 0, 'd', 3}), none[0]);
}

} // namespace
} // namespace zv
