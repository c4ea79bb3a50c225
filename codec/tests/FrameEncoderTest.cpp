// Frame encoder: block classification, the unchanged test, reference search on synthetic
// scrolling and dragging, the patch table, and message framing against a stand-in writer.
#include <gtest/gtest.h>

#include <random>

#include "codec/FrameEncoder.h"
#include "codec/PatchTable.h"
#include "codec/tests/FrameTestSupport.h"

namespace zv {
namespace {

using test::Picture;

// Stand-in writer with the slicing rules of the real one (skip rows without changes, stop before
// the first unchanged row after a changed one); its payload is one byte per covered row.
class FakeWriter : public ScreenCodec {
public:
    // Records what the encoder asks of the writer: each reset, each level change and each colour
    // depth set.
    struct Log {
        int resets = 0;
        std::vector<int> levels;
        std::vector<int> depths;
    };
    explicit FakeWriter(Log* log) : m_log(log) {}

    bool reset() override {
        ++m_log->resets;
        return true;
    }
    int apply(const uint8_t*, std::size_t, const CanvasView&, int, int) override { return 0; }
    void setLevel(int level) override {
        // Only real changes inside 1 to 9 are logged, so log.levels lists the steps the encoder
        // took, without repeats.
        if (level >= 1 && level <= 9 && level != m_level) {
            m_level = level;
            m_log->levels.push_back(level);
        }
    }
    void setColourDepth(int depth) override { m_log->depths.push_back(depth); }
    int level() const override { return m_level; }
    // Skips unchanged rows from startRow, then takes the run of changed rows. With rows 2 and 5
    // changed and startRow 0 this gives firstRow 2, rowCount 1 and nextRow 3; the next call, from
    // 3, gives row 5. When no changed row is left, firstRow and nextRow equal blockRows and the
    // length is 0.
    SliceResult encode(uint8_t* out, const BlockGridView& grid, int startRow, int) override {
        auto changed = [&](int row) {
            for (int c = 0; c < grid.blockColumns; ++c) {
                if (grid.records[row * grid.blockColumns + c].type != kRecordUnchanged) {
                    return true;
                }
            }
            return false;
        };
        SliceResult s;
        int row = startRow;
        while (row < grid.blockRows && !changed(row)) {
            ++row;
        }
        s.firstRow = row;
        while (row < grid.blockRows && changed(row)) {
            // Each payload byte is a row index, so the length counts one byte per covered row.
            out[s.length++] = uint8_t(row);
            ++row;
        }
        s.rowCount = row - s.firstRow;
        s.nextRow = row;
        return s;
    }

private:
    Log* m_log;
    int m_level = 0;
};

// The encoder owns the writer, but the log stays with the caller and must outlive the encoder.
std::unique_ptr<FrameEncoder> makeEncoder(FakeWriter::Log* log) {
    return std::make_unique<FrameEncoder>(std::make_unique<FakeWriter>(log));
}

// Rectangles are inclusive: a 64 x 128 picture gives right 63 and bottom 127.
Rect whole(const Picture& p) { return Rect{0, 0, p.width() - 1, p.height() - 1}; }

// Every current-frame reference reads only blocks the viewer has already painted in this frame
// or that did not change, and the viewer's canvas equals the frame after applying the records.
void expectViewerInStep(const FrameEncoder& enc, Picture& canvas, const Picture& previous, const Picture& current,
                        int level) {
    // Each row is compared over width times bytes per pixel, so any differing byte fails and
    // reports its picture row.
    test::applyModel(canvas, previous, current, &enc.record(0, 0), enc.blockColumns(), enc.blockRows(), level);
    for (int y = 0; y < current.height(); ++y) {
        ASSERT_EQ(0, std::memcmp(canvas.view().row(y), current.view().row(y),
                                 std::size_t(current.width()) * current.view().bytesPerPixel()))
            << "picture row " << y;
    }
}

// ---- Classification ---------------------------------------------------------------------------

struct ClassCase {
    const char* name;
    void (*paint)(Picture&);
    int colourDepth;
    uint8_t type;
};

void paintSolid(Picture& p) { p.fill(0, 0, 16, 16, 0x336699); }
void paintRows(Picture& p) {
    for (int y = 0; y < 16; ++y) {
        // Rows 0, 3, 6 and so on take the light colour and the rest the dark one, so each row is
        // uniform but neighbouring rows differ.
        p.fill(0, y, 16, 1, y % 3 ? 0x102030 : 0xE0D0C0);
    }
}
void paintColumns(Picture& p) {
    for (int x = 0; x < 16; ++x) {
        // Every fourth column from column 0 is blue; the rest are green.
        p.fill(x, 0, 1, 16, x % 4 ? 0x00FF00 : 0x0000FF);
    }
}
void paintPatch(Picture& p) {
    // A white block with a 3 x 4 black area at (5, 6) holding one red pixel, so the patch has two
    // colours.
    p.fill(0, 0, 16, 16, 0xFFFFFF);
    p.fill(5, 6, 3, 4, 0x000000);
    p.set(6, 7, 0xFF0000);
}
void paintGlyphs(Picture& p) {
    p.fill(0, 0, 16, 16, 0xFFFFFF);
    p.glyph(-1, -2, 'q', 0);
    p.glyph(7, 2, 'k', 0x202020);
}
// Covers the whole 64 x 64 picture, not only block (0, 0), with a seed other than the
// background's.
void paintPhoto(Picture& p) { p.photo(0, 0, 64, 64, 5); }

class ClassificationTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassificationTest, FirstBlockGetsRecordType) {
    const ClassCase& c = GetParam();
    Picture pic(64, 64);
    pic.photo(0, 0, 64, 64, 99);  // neighbours of a different kind
    c.paint(pic);
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    enc->setLevel(2);  // level 3 and up would send a patch block raw
    enc->setColourDepth(c.colourDepth);
    const Rect all = whole(pic);
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(pic.view(), std::span(&all, 1)));
    // Only block (0, 0) is checked; every paint function draws into it.
    const BlockRecord& r = enc->record(0, 0);
    EXPECT_EQ(c.type, r.type);
    // A solid record keeps its colour in the vector field.
    if (c.type == kRecordSolid) {
        EXPECT_EQ(0x336699u, r.vector);
    }
    if (c.type == kRecordSolidWithPatch) {
        EXPECT_EQ(packBlockRect(5, 6, 3, 4), r.overlayRect);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ClassificationTest,
                         ::testing::Values(ClassCase{"Uniform", paintSolid, 24, kRecordSolid},
                                           ClassCase{"HorizontalStripes", paintRows, 24, kRecordRowColours},
                                           ClassCase{"VerticalStripes", paintColumns, 24, kRecordColumnColours},
                                           ClassCase{"BorderPatch", paintPatch, 24, kRecordSolidWithPatch},
                                           ClassCase{"TextGlyphs", paintGlyphs, 24, kRecordRaw},
                                           ClassCase{"Photo", paintPhoto, 24, kRecordPhotographic},
                                           ClassCase{"PhotoAtEightBits", paintPhoto, 8, kRecordRaw}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Classification, SignaturesFoldSixteenBitChannelsToTheTopBits) {
    // Depth 16, so pixels are 5-6-5.
    Picture pic(16, 16, 16);
    pic.fill(0, 0, 16, 16, 0);
    pic.set(3, 0, 0x000400);  // the lowest green bit of 5-6-5
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    const Rect all = whole(pic);
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(pic.view(), std::span(&all, 1)));
    const BlockRecord& r = enc->record(0, 0);
    EXPECT_EQ(0x04, r.rowSignatures[0]);     // green bit 5 lands on bit 2
    EXPECT_EQ(0x04, r.columnSignatures[3]);
    EXPECT_EQ(0, r.rowSignatures[1]);
    EXPECT_EQ(0x04u, r.variation);
    // Pixel (3, 0) differs from its left and right neighbours and from the pixel below; row 0 has
    // nothing above it inside the block.
    EXPECT_EQ(3u, r.transitions);  // two horizontal, one vertical
}

TEST(Classification, PatchBlockBecomesRawWhenLevelAllowsOverlays) {
    // The same picture at levels 2 and 3: the record type changes, but the patch rectangle is
    // recorded either way.
    for (int level : {2, 3}) {
        Picture pic(32, 16);
        pic.photo(0, 0, 32, 16, 1);
        paintPatch(pic);
        FakeWriter::Log log;
        auto enc = makeEncoder(&log);
        enc->setLevel(level);
        const Rect all = whole(pic);
        ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(pic.view(), std::span(&all, 1)));
        const BlockRecord& r = enc->record(0, 0);
        EXPECT_EQ(level < 3 ? kRecordSolidWithPatch : kRecordRaw, r.type) << "level " << level;
        EXPECT_EQ(packBlockRect(5, 6, 3, 4), r.overlayRect);
    }
}

// ---- Unchanged test ---------------------------------------------------------------------------

class UnchangedTest : public ::testing::Test {
protected:
    // 64 x 32 makes 4 x 2 blocks. Only block (1, 0) of b differs from a.
    UnchangedTest() : a(64, 32), b(64, 32) {
        a.text(0, 0, 64, 32, 0);
        b.copyFrom(a);
        b.glyph(16, 4, 'x', 0x0000FF);  // block (1, 0) differs, with other transitions
        enc = makeEncoder(&log);
        all = whole(a);
        // Key frame from a: the stored signatures and T describe a.
        EXPECT_EQ(EncodeStatus::Encoded, enc->encodeFrame(a.view(), a.view(), std::span(&all, 1)));
        // After messages for the key frame the encoder holds stored patches, and the tests below
        // start from that state.
        enc->produceMessages();
        EXPECT_GT(enc->previousPatchCount(), 0u);
    }
    // Declared before enc, so the encoder is destroyed first and never outlives the log its writer
    // writes to.
    FakeWriter::Log log;
    std::unique_ptr<FrameEncoder> enc;
    Picture a, b;
    Rect all;
};

TEST_F(UnchangedTest, EqualBlocksWithEqualSummariesAreUnchanged) {
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(a.view(), a.view(), std::span(&all, 1)));
    // All four blocks of row 0 are compared.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(kRecordUnchanged, enc->record(c, 0).type) << c;
    }
}

TEST_F(UnchangedTest, ChangedTransitionsMeanChangedWithoutComparingPixels) {
    // Current and previous are both b, so a pixel comparison would call block (1, 0) unchanged;
    // its T differs from the one stored for a, so it is taken as changed straight away.
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(b.view(), b.view(), std::span(&all, 1)));
    EXPECT_NE(kRecordUnchanged, enc->record(1, 0).type);
    EXPECT_EQ(kRecordUnchanged, enc->record(0, 0).type);
}

TEST_F(UnchangedTest, EqualSummariesStillCompareThePixels) {
    // Same T and signatures as a, different pixels: a mirrored-colour swap inside the block.
    Picture c(64, 32);
    c.copyFrom(a);
    for (int y = 0; y < 16; ++y) {
        for (int x = 32; x < 48; ++x) {
            // Inside block (2, 0), pixels of 0x000000 become 0x000001 and all others keep their
            // value.
            c.set(x, y, a.get(x, y) == 0 ? 0x000001 : a.get(x, y));
        }
    }
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(c.view(), a.view(), std::span(&all, 1)));
    EXPECT_NE(kRecordUnchanged, enc->record(2, 0).type);
}

// ---- Reference search --------------------------------------------------------------------------

struct MotionCase {
    int depth;
    int level;
};

class MotionTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionTest, ScrolledTextIsFoundAsReferencesByWholeLines) {
    const auto [depth, level] = GetParam();
    const int w = 320, h = 320;
    Picture frame(w, h, depth), canvas(w, h, depth), previous(w, h, depth);
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    // The text area covers block columns and rows 1 to 18 exactly: 16 + 288 = 304 = 19 x 16.
    const Rect textArea{16, 16, 16 + 288 - 1, 16 + 288 - 1};
    // Lines scrolled before each frame. Frame 0 is the key frame; the speed changes at frames 4
    // and 6.
    const int steps[] = {0, 1, 1, 1, 3, 3, 2};
    int firstLine = 0;
    int referenced = 0, analysed = 0;
    for (int n = 0; n < 7; ++n) {
        // Set before every frame because produceMessages can lower the level after small frames.
        enc->setLevel(level);
        firstLine += steps[n];
        frame.fill(0, 0, w, h, 0xC0C0C0);
        frame.text(textArea.left, textArea.top, textArea.width(), textArea.height(), firstLine);
        // Only the key frame marks the whole picture dirty; later frames mark only the text area.
        const Rect dirty = n == 0 ? whole(frame) : textArea;
        // previous holds the viewer's canvas as it was before this frame's records are applied.
        previous.copyFrom(canvas);
        ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(frame.view(), std::span(&dirty, 1)));
        expectViewerInStep(*enc, canvas, previous, frame, level);
        // Block rows 1 to 12 show only lines that were on the screen before.
        for (int r = 1; n > 0 && r <= 12; ++r) {
            for (int c = 1; c < 19; ++c) {
                const BlockRecord& rec = enc->record(c, r);
                analysed += rec.type != kRecordSolid;
                // A hit is a reference to source 1 moved straight up by 20 picture rows per
                // scrolled line, e.g. -60 after a three-line step.
                referenced += rec.type == kRecordBlockReference && rec.source == 1 && vectorDx(rec.vector) == 0 &&
                              vectorDy(rec.vector) == -20 * steps[n];
            }
        }
        enc->produceMessages();
    }
    // Measured: 99 % from level 2 on at every depth, 82 % at level 1, which has no further search:
    // the first frame at a new speed then depends on a block whose 8 x 8 content-edge patch hits.
    const int share = referenced * 100 / analysed;
    EXPECT_GT(share, level >= 2 ? 90 : 70) << referenced << " of " << analysed;
}

TEST_P(MotionTest, DraggedWindowIsFoundAsReferences) {
    const auto [depth, level] = GetParam();
    const int w = 384, h = 256;
    Picture frame(w, h, depth), canvas(w, h, depth), previous(w, h, depth);
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    // A grey 160 x 120 window with a title bar one pixel in from its edge and text below it.
    auto paint = [&](int wx, int wy) {
        frame.fill(0, 0, w, h, 0x3A6EA5);
        frame.fill(wx, wy, 160, 120, 0x808080);
        frame.fill(wx + 1, wy + 1, 158, 18, 0x000080);
        frame.text(wx + 4, wy + 22, 152, 94, 3);
    };
    int wx = 20, wy = 30, referenced = 0, inside = 0;
    for (int n = 0; n < 5; ++n) {
        enc->setLevel(level);
        // Each later frame moves the window 37 right and 11 down. x runs 20, 57, 94, 131, 168 and
        // y 30, 41, 52, 63, 74, all inside 384 x 256.
        const int nx = wx + 37, ny = wy + 11;
        paint(n == 0 ? wx : nx, n == 0 ? wy : ny);
        // The dirty rectangle spans both the old and the new window position.
        const Rect dirty = n == 0 ? whole(frame) : Rect{wx, wy, nx + 159, ny + 119};
        previous.copyFrom(canvas);
        ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(frame.view(), std::span(&dirty, 1)));
        expectViewerInStep(*enc, canvas, previous, frame, level);
        if (n > 0) {
            // Only blocks wholly inside the moved window count: for nx 57 and ny 41, rows 3 to 9
            // and columns 4 to 12.
            for (int r = (ny + 15) / 16; r < (ny + 120) / 16; ++r) {
                for (int c = (nx + 15) / 16; c < (nx + 160) / 16; ++c) {
                    const BlockRecord& rec = enc->record(c, r);
                    inside += rec.type != kRecordSolid;
                    referenced += rec.type == kRecordBlockReference && rec.source == 1 && vectorDx(rec.vector) == 37 &&
                                  vectorDy(rec.vector) == 11;
                }
            }
            wx = nx;
            wy = ny;
        }
        enc->produceMessages();
    }
    // Measured: every non-solid block inside the moved window, at every depth and level.
    EXPECT_GT(referenced * 100 / inside, 90) << referenced << " of " << inside;
}

// Depths 15 and 16 give two-byte pixels; the other cases cover 24 and 32 at several levels.
INSTANTIATE_TEST_SUITE_P(Depths, MotionTest,
                         ::testing::Values(MotionCase{32, 6}, MotionCase{32, 1}, MotionCase{24, 3}, MotionCase{16, 6},
                                           MotionCase{15, 2}),
                         [](const auto& info) {
                             return "Depth" + std::to_string(info.param.depth) + "Level" +
                                    std::to_string(info.param.level);
                         });

// Random edits, copies and repeats over many frames: whatever the search decides, the viewer's
// picture stays equal to the frame.
TEST(ReferenceSearch, RandomEditsKeepTheViewerInStep) {
    for (int depth : {32, 24, 16}) {
        for (int level : {1, 2, 3, 6, 9}) {
            const int w = 192, h = 160;
            Picture frame(w, h, depth), canvas(w, h, depth), previous(w, h, depth), before(w, h, depth);
            // Seeded from depth and level, so each pair replays the same edits on every run.
            std::mt19937 rng(depth * 31 + level);
            frame.text(0, 0, w, h, 0);
            FakeWriter::Log log;
            auto enc = makeEncoder(&log);
            for (int n = 0; n < 25; ++n) {
                enc->setLevel(level);
                before.copyFrom(frame);
                std::vector<Rect> dirty;
                // Frame 0 has no edits and is sent whole.
                const int edits = n == 0 ? 0 : 1 + int(rng() % 4);
                for (int e = 0; e < edits; ++e) {
                    // x and y leave at least 40 pixels and sizes stay at most 39, so each edit
                    // lies inside the picture.
                    const int x = int(rng() % (w - 40)), y = int(rng() % (h - 40));
                    const int rw = 8 + int(rng() % 32), rh = 8 + int(rng() % 32);
                    switch (rng() % 4) {
                    case 0:
                        frame.fill(x, y, rw, rh, rng() & 0xFFFFFF);
                        break;
                    case 1:
                        // Text is drawn 20 rows taller than the edit. The dirty rectangle grows by
                        // 20 as well and is clamped to the picture.
                        frame.text(x, y, rw, rh + 20, int(rng() % 50));
                        break;
                    case 2: {  // copy of another area of the picture
                        // Reads from before, the frame as encoded last time, so copies reproduce
                        // content the encoder has already sent, not this frame's earlier edits.
                        const int sx = int(rng() % (w - rw)), sy = int(rng() % (h - rh));
                        for (int i = 0; i < rh; ++i) {
                            for (int j = 0; j < rw; ++j) {
                                frame.set(x + j, y + i, before.get(sx + j, sy + i) | 0);
                            }
                        }
                        if (depth <= 16) {  // get() returns the packed value; copy bytes instead
                            for (int i = 0; i < rh; ++i) {
                                std::memcpy(frame.view().pixel(x, y + i), before.view().pixel(sx, sy + i),
                                            std::size_t(rw) * 2);
                            }
                        }
                        break;
                    }
                    default:
                        frame.photo(x, y, rw, rh, rng());
                    }
                    dirty.push_back(Rect{x, y, std::min(w - 1, x + rw + 20), std::min(h - 1, y + rh + 20)});
                }
                if (n == 0) {
                    dirty.push_back(whole(frame));
                }
                previous.copyFrom(canvas);
                ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(frame.view(), dirty));
                expectViewerInStep(*enc, canvas, previous, frame, level);
                enc->produceMessages();
                // The request after frame 12 makes frame 13 a key frame in the middle of the run.
                if (n == 12) {
                    enc->requestKeyFrame();
                }
            }
        }
    }
}

TEST(ReferenceSearch, RepeatedContentInOneFrameReferencesEarlierBlocks) {
    // 256 x 64 makes 16 x 4 blocks. Rows 0, 2 and 3 stay white.
    Picture frame(256, 64), canvas(256, 64), previous(256, 64);
    frame.fill(0, 0, 256, 64, 0xFFFFFF);
    for (int c = 0; c < 16; ++c) {  // the same glyph pair in every block of row 1
        frame.glyph(c * 16 + 1, 18, 'w', 0);
        frame.glyph(c * 16 + 8, 19, 'z', 0);
    }
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    const Rect all = whole(frame);
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(frame.view(), std::span(&all, 1)));
    // canvas and previous start blank, as this is the first frame.
    expectViewerInStep(*enc, canvas, previous, frame, enc->level());
    int references = 0;
    for (int c = 1; c < 16; ++c) {
        const BlockRecord& r = enc->record(c, 1);
        references += r.type == kRecordBlockReference && r.source == 0;
    }
    // Of blocks 1 to 15 in row 1, at least 14 must reference earlier blocks of this same frame,
    // which is source 0.
    EXPECT_GE(references, 14);
    // Block 0 is the first copy, so there is nothing earlier to point at.
    EXPECT_NE(kRecordBlockReference, enc->record(0, 1).type);
}

// ---- Overlay choice ----------------------------------------------------------------------------

class OverlayChoiceTest : public ::testing::Test {
protected:
    OverlayChoiceTest() : pic(64, 64) {
        pic.photo(0, 0, 64, 64, 4);
        for (int b = 0; b < 16; ++b) {
            // A 4 x 4 grid of raw records, each holding the pixel position of its top-left corner.
            records[b].x = uint16_t((b % 4) * 16);
            records[b].y = uint16_t((b / 4) * 16);
            records[b].type = kRecordRaw;
        }
    }
    void begin(int level) {
        ReferenceSearch::Frame f;
        f.records = records;
        f.blockColumns = 4;
        f.blockRows = 4;
        f.current = pic.view();
        // The previous frame is the same picture.
        f.previous = &pic.view();
        f.level = level;
        search.begin(f, previousTable, currentTable);
    }
    Picture pic;
    BlockRecord records[16];
    PatchTable previousTable, currentTable;
    ReferenceSearch search;
    // 16 across and 0 down from source 1. An accepted proposal copies these into the record's
    // vector and source.
    const Displacement fromLeft{16, 0, 1};
};

TEST_F(OverlayChoiceTest, LevelAndTypeGateProposals) {
    // Level 1 takes no reference overlay; level 2 takes references but not JPEG. A column-colours
    // block takes neither.
    begin(1);
    EXPECT_FALSE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 8, 8), fromLeft));
    begin(2);
    EXPECT_FALSE(search.propose(5, kOverlayJpeg, packBlockRect(0, 0, 8, 8), {}));
    EXPECT_TRUE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 8, 8), fromLeft));
    records[6].type = kRecordColumnColours;
    EXPECT_FALSE(search.propose(6, kOverlayReference, packBlockRect(0, 0, 8, 8), fromLeft));
}

TEST_F(OverlayChoiceTest, LargerRectangleOfTheSameMethodWins) {
    begin(6);
    ASSERT_TRUE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 8, 8), fromLeft));
    // 8 x 7 is smaller than the accepted 8 x 8 and is refused; 9 x 8 then replaces it.
    EXPECT_FALSE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 8, 7), fromLeft));
    EXPECT_TRUE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 9, 8), fromLeft));
    EXPECT_EQ(packBlockRect(0, 0, 9, 8), records[5].overlayRect);
    EXPECT_EQ(packVector(16, 0), records[5].vector);
    EXPECT_EQ(1, records[5].source);
}

TEST_F(OverlayChoiceTest, JpegAndReferenceRectanglesCompete) {
    begin(6);
    ASSERT_TRUE(search.propose(5, kOverlayJpeg, packBlockRect(0, 0, 8, 8), {}));
    EXPECT_FALSE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 6, 6), fromLeft));  // inside, small
    EXPECT_TRUE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 12, 11), fromLeft)); // span 21
    // The larger reference rectangle replaced the JPEG one.
    EXPECT_EQ(kOverlayReference, records[5].overlayMethod);
    EXPECT_FALSE(search.propose(5, kOverlayJpeg, packBlockRect(0, 0, 12, 12), {}));  // not twice as big
    // A JPEG rectangle spanning more than 24 makes the whole block photographic.
    EXPECT_TRUE(search.propose(9, kOverlayJpeg, packBlockRect(0, 0, 14, 13), {}));
    // The whole block turns photographic and keeps no overlay.
    EXPECT_EQ(kRecordPhotographic, records[9].type);
    EXPECT_EQ(kOverlayNone, records[9].overlayMethod);
}

TEST_F(OverlayChoiceTest, PatchBlockTakingAnOverlayIsSentRaw) {
    begin(6);
    records[5].type = kRecordSolidWithPatch;
    EXPECT_FALSE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 16, 6), fromLeft));  // unusable
    // A refused proposal leaves the type as it was.
    EXPECT_EQ(kRecordSolidWithPatch, records[5].type);
    EXPECT_TRUE(search.propose(5, kOverlayReference, packBlockRect(0, 0, 16, 7), fromLeft));
    // Once an overlay is accepted, the patch block is sent raw.
    EXPECT_EQ(kRecordRaw, records[5].type);
}

// ---- Patch table -------------------------------------------------------------------------------

TEST(PatchTable, HashRunsFromTheLastByteToTheFirst) {
    Picture p(16, 16);
    p.fill(0, 0, 16, 16, 0);
    p.set(0, 0, 0x010203);
    p.set(1, 1, 0x040506);
    // Bytes in order: size word (w=2, h=2 little-endian), then rows top first.
    std::vector<uint8_t> bytes = {2, 0, 2, 0};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            const uint8_t* px = p.view().pixel(x, y);
            // Four bytes per pixel at this picture's default depth.
            bytes.insert(bytes.end(), px, px + 4);
        }
    }
    // The expected seed is taken as given. Each byte, last to first, then does h = h * 33 + byte
    // in 32-bit arithmetic.
    uint32_t h = 33 * 5 + 16 + 4;
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        h = h * 33 + *it;
    }
    EXPECT_EQ(h, patchHash(p.view(), 0, 0, 2, 2));
}

TEST(PatchTable, FindsInsertsRemovesAndStopsAtItsCap) {
    // The table holds at most 25 entries.
    PatchTable table(25);
    for (int i = 0; i < 25; ++i) {
        // Hashes 0 to 4, five entries each, at (i, i), all 8 x 8.
        ASSERT_TRUE(table.insert(uint32_t(i % 5), i, i, 8, 8));
    }
    // A 26th insert fails at the cap.
    EXPECT_FALSE(table.insert(7, 0, 0, 8, 8));
    int seen = 0;
    // Hash 3 at 8 x 8 matches x 3, 8, 13, 18 and 23. Returning false keeps the scan going, so all
    // five are visited.
    table.find(3, 8, 8, [&](const PatchTable::Entry& e) {
        EXPECT_EQ(3, e.x % 5);
        ++seen;
        return false;
    });
    EXPECT_EQ(5, seen);
    // Same hash but another size: nothing matches, so find returns nullptr even though the
    // callback would accept.
    EXPECT_EQ(nullptr, table.find(3, 8, 7, [](const PatchTable::Entry&) { return true; }));
    // Removes x 0 to 9, leaving 15 and freeing room for the next insert.
    table.removeIf([](const PatchTable::Entry& e) { return e.x < 10; });
    EXPECT_EQ(15u, table.size());
    EXPECT_TRUE(table.insert(7, 1, 1, 4, 4));
    PatchTable other;
    // Moves all 16 entries and leaves the source empty.
    other.takeAll(table);
    EXPECT_EQ(16u, other.size());
    EXPECT_TRUE(table.empty());
}

// ---- Messages ----------------------------------------------------------------------------------

uint16_t u16(const std::vector<uint8_t>& p, std::size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

class MessagesTest : public ::testing::Test {
protected:
    // 64 x 128 makes 4 block columns and 8 block rows, all covered with text.
    MessagesTest() : pic(64, 128) {
        pic.text(0, 0, 64, 128, 0);
        enc = makeEncoder(&log);
    }
    // Encodes with the given dirty rectangles and returns the packets. end is the marker on the
    // last band.
    std::vector<std::vector<uint8_t>> frame(std::vector<Rect> dirty, uint8_t end = 1, FrameSummary* s = nullptr) {
        EXPECT_EQ(EncodeStatus::Encoded, enc->encodeFrame(pic.view(), dirty));
        return enc->produceMessages(end, s);
    }
    FakeWriter::Log log;
    std::unique_ptr<FrameEncoder> enc;
    Picture pic;
};

TEST_F(MessagesTest, KeyFrameStartsWithRectanglesAndEndsWithAnEmptyReset) {
    MessageList sink;
    // With no dirty rectangles the first frame is still a key frame.
    ASSERT_EQ(EncodeStatus::Encoded, enc->encodeFrame(pic.view(), std::vector<Rect>{}));
    const int resetsBefore = log.resets;
    const FrameSummary s = enc->produceMessages(sink, 7);
    EXPECT_TRUE(s.keyFrame);
    EXPECT_TRUE(sink.queueEmptied);
    // The writer is reset twice while a key frame's messages are produced.
    EXPECT_EQ(resetsBefore + 2, log.resets);
    const auto& p = sink.packets;
    ASSERT_EQ(3u, p.size());
    // Rectangle list: whole picture, one entry.
    EXPECT_EQ((std::vector<uint8_t>{28, 0xAC, 12, 0, 1, 0, 'm', 0}), std::vector<uint8_t>(p[0].begin(), p[0].begin() + 8));
    // Entries start at byte 8 as left, top, right and bottom, each a little-endian 16-bit word.
    EXPECT_EQ(0, u16(p[0], 8));
    EXPECT_EQ(0, u16(p[0], 10));
    EXPECT_EQ(63, u16(p[0], 12));
    EXPECT_EQ(127, u16(p[0], 14));
    // One slice of all 8 rows, kind l, end marker 7.
    EXPECT_EQ((std::vector<uint8_t>{28, 'z', 12, 0, 0, 8, 'l', 7}), std::vector<uint8_t>(p[1].begin(), p[1].begin() + 8));
    // 4 header bytes, 4 band bytes and 8 payload bytes, one per block row from the fake writer.
    EXPECT_EQ(16u, p[1].size());
    // A trailing empty reset band with marker 0.
    EXPECT_EQ((std::vector<uint8_t>{28, 'z', 4, 0, 0, 0, 'l', 0}), p[2]);
    EXPECT_FALSE(enc->keyFramePending());
}

TEST_F(MessagesTest, SlicesFollowChangedRowsAndOnlyTheLastCarriesTheMarker) {
    frame({});
    // Rows 2 and 5 change.
    pic.glyph(3, 2 * 16 + 2, '#', 0xFF0000);
    pic.glyph(40, 5 * 16 + 3, '@', 0x00FF00);
    const auto p = frame({Rect{3, 34, 10, 45}, Rect{40, 83, 47, 94}}, 1);
    // A rectangle list and two slices, because unchanged row 3 splits the run.
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ('z', p[0][1]);
    EXPECT_EQ('m', p[0][6]);
    EXPECT_EQ(2, p[0][4]);
    EXPECT_EQ((std::vector<uint8_t>{2, 1, 'd', 0}), std::vector<uint8_t>(p[1].begin() + 4, p[1].begin() + 8));
    EXPECT_EQ((std::vector<uint8_t>{5, 1, 'd', 1}), std::vector<uint8_t>(p[2].begin() + 4, p[2].begin() + 8));
}

TEST_F(MessagesTest, UnchangedFrameGivesOneEmptyBandWithTheMarker) {
    frame({});
    FrameSummary s;
    const auto p = frame({}, 9, &s);
    ASSERT_EQ(1u, p.size());
    // Nothing changed and nothing dirty: no rectangle list, only one empty delta band with the
    // marker.
    EXPECT_EQ((std::vector<uint8_t>{28, 'z', 4, 0, 0, 0, 'd', 9}), p[0]);
    EXPECT_FALSE(s.keyFrame);
    // Dirty but equal: a rectangle list, then the empty band.
    const auto q = frame({Rect{0, 0, 20, 20}}, 1);
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ('m', q[0][6]);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 'd', 1}), std::vector<uint8_t>(q[1].begin() + 4, q[1].end()));
}

TEST_F(MessagesTest, RectanglesMergeAlongRowsAndStopAtThirty) {
    frame({});
    // The first two sit side by side on rows 0 to 4 and merge; the third starts on row 1.
    std::vector<Rect> dirty = {Rect{0, 0, 9, 4}, Rect{10, 0, 19, 4}, Rect{20, 1, 30, 4}};
    for (int i = 0; i < 40; ++i) {
        // 40 one-pixel rectangles, each on its own row.
        dirty.push_back(Rect{i, 10 + 2 * i, i, 10 + 2 * i});
    }
    const auto p = frame(dirty);
    const auto& m = p[0];
    // Capped at 30 entries: the merged one, the third, 27 single pixels, then entry 30.
    ASSERT_EQ(30, m[4]);
    EXPECT_EQ(8u + 30 * 8, m.size());
    EXPECT_EQ(19, u16(m, 8 + 4));      // first two merged
    EXPECT_EQ(20, u16(m, 16));         // third stays apart: other rows
    const std::size_t last = 8 + 29 * 8;
    // Entry 30 starts at x 27 and grows over the rest: right 39, bottom 10 + 2 * 39 = 88.
    EXPECT_EQ(27, u16(m, last));       // entry 30 grows over the rest
    EXPECT_EQ(39, u16(m, last + 4));
    EXPECT_EQ(10 + 2 * 39, u16(m, last + 6));
}

TEST_F(MessagesTest, SmallFramesLowerTheLevelStepByStep) {
    frame({});
    // After the key frame the level is already 5.
    EXPECT_EQ(5, enc->level());
    for (int i = 0; i < 6; ++i) {
        frame({});
    }
    EXPECT_EQ(1, enc->level());
    // The level steps down by one per frame from 6 and stops at 1; the last two frames add nothing
    // to the log.
    EXPECT_EQ((std::vector<int>{6, 5, 4, 3, 2, 1}), log.levels);
}

TEST_F(MessagesTest, RequestsAndDepthChangesStartKeyFrames) {
    frame({});
    // An ordinary frame starts with a delta band, not a reset.
    EXPECT_FALSE(frame({})[0][6] == 'l');
    enc->requestKeyFrame();
    EXPECT_EQ(0xAC, frame({})[0][1]);
    enc->setColourDepth(16);
    // A new colour depth forces a key frame; setting the same depth again does not.
    EXPECT_EQ(0xAC, frame({})[0][1]);
    enc->setColourDepth(16);
    EXPECT_EQ('z', frame({})[0][1]);
    EXPECT_EQ(16, log.depths.back());
}

TEST(FrameEncoder, RejectsGeometryItCannotSend) {
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    // 40 is not a multiple of 16, and 256 block rows are one too many; 255 block rows are
    // accepted.
    Picture odd(40, 32), tall(16, 256 * 16), fine(16, 255 * 16);
    EXPECT_EQ(EncodeStatus::BadGeometry, enc->encodeFrame(odd.view(), std::vector<Rect>{}));
    EXPECT_EQ(EncodeStatus::BadGeometry, enc->encodeFrame(tall.view(), std::vector<Rect>{}));
    EXPECT_EQ(EncodeStatus::Encoded, enc->encodeFrame(fine.view(), std::vector<Rect>{}));
    Picture small(32, 32);
    // A previous picture of another size is refused.
    EXPECT_EQ(EncodeStatus::BadGeometry, enc->encodeFrame(fine.view(), small.view(), std::vector<Rect>{}));
}

TEST(FrameEncoder, DirtyRectangleAtColumnZeroIsAnalysed) {
    FakeWriter::Log log;
    auto enc = makeEncoder(&log);
    Picture pic(64, 64);
    pic.fill(0, 0, 64, 64, 0xFFFFFF);
    enc->encodeFrame(pic.view(), std::vector<Rect>{});
    enc->produceMessages();
    pic.set(0, 0, 0);
    // The second rectangle lies wholly above and to the left of the picture.
    enc->encodeFrame(pic.view(), std::vector<Rect>{Rect{0, 0, 0, 0}, Rect{-5, -5, -1, -1}});
    // The one-pixel rectangle at column 0 analyses block (0, 0); the negative one adds nothing.
    EXPECT_EQ(1, enc->analysis().analysedBlocks);
    EXPECT_NE(kRecordUnchanged, enc->record(0, 0).type);
}

} // namespace
} // namespace zv
