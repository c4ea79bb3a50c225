// Frame decoder: the message rules, the previous-frame refresh, flow-control credit, repaint
// areas and damaged payloads, against a stand-in payload reader.
#include <gtest/gtest.h>

#include "codec/FrameDecoder.h"

namespace zv {
namespace {

// Stand-in reader: a payload's first byte is a colour, which it paints over the band's picture
// rows; a payload starting with 0xEE is rejected; one starting with 0xEF also paints picture
// row 0, outside its band (to see which rows the refresh copies).
class FakeReader : public ScreenCodec {
public:
    // Counts shared with the fixture through a pointer: resets, accepted payloads, and the buffer
    // size the factory was given.
    struct Log {
        int resets = 0;
        int applied = 0;
        std::size_t workBuffer = 0;
    };
    FakeReader(Log* log, std::size_t workBuffer) : m_log(log) { m_log->workBuffer = workBuffer; }

    bool reset() override {
        ++m_log->resets;
        return true;
    }
    // Returns 0 for an empty payload or one starting with 0xEE, which the decoder must take as
    // rejected, and 1 after painting. The colour is the first byte widened to a pixel, so {7}
    // paints 7.
    int apply(const uint8_t* payload, std::size_t length, const CanvasView& c, int firstRow, int rowCount) override {
        if (length == 0 || payload[0] == 0xEE) {
            return 0;
        }
        ++m_log->applied;
        auto paintRow = [&](int pictureRow) {
            // The canvas is stored bottom-up, so picture row y sits in canvas row height - 1 - y.
            // On the 96-row canvas, picture row 0 is the last stored row.
            uint32_t* row = c.canvas + std::size_t(c.height - 1 - pictureRow) * c.width;
            std::fill(row, row + c.width, payload[0]);
        };
        // Block rows are 16 pixels tall: firstRow 1 with rowCount 1 paints picture rows 16 to 31.
        for (int y = firstRow * 16; y < (firstRow + rowCount) * 16; ++y) {
            paintRow(y);
        }
        if (payload[0] == 0xEF) {
            paintRow(0);
        }
        return 1;
    }
    void setLevel(int) override {}
    void setColourDepth(int) override {}
    int level() const override { return 0; }
    SliceResult encode(uint8_t*, const BlockGridView&, int, int) override { return {}; }

private:
    Log* m_log;
};

// Keeps every outgoing packet and every frame completion, so tests can count credit packets and
// read repaint areas.
class Recorder : public PacketSender, public FrameListener {
public:
    void sendPacket(std::span<const uint8_t> p) override { sent.emplace_back(p.begin(), p.end()); }
    void frameComplete(const FrameCompletion& c) override { completions.push_back(c); }
    std::vector<std::vector<uint8_t>> sent;
    std::vector<FrameCompletion> completions;
};

class FrameDecoderTest : public ::testing::Test {
protected:
    FrameDecoderTest()
        : dec([this](std::size_t bytes) { return std::make_unique<FakeReader>(&log, bytes); }, &rec, &rec) {
        EXPECT_TRUE(dec.open(100, 90, 24));  // 112 x 96: 6 block rows
    }
    // Arguments are first block row, row count, kind, end marker and payload. The vector lives
    // until onMessage returns.
    void message(int first, int count, uint8_t kind, uint8_t end, std::vector<uint8_t> payload) {
        dec.onMessage(first, count, kind, end, payload.data(), payload.size());
    }
    // Reads the leftmost pixel of a picture row, using the same bottom-up layout as the fake
    // reader.
    uint32_t canvasAt(int pictureRow) const { return dec.canvas()[std::size_t(dec.height() - 1 - pictureRow) * dec.width()]; }
    uint32_t previousAt(int pictureRow) const {
        return dec.previousFrame()[std::size_t(dec.height() - 1 - pictureRow) * dec.width()];
    }
    FakeReader::Log log;
    Recorder rec;
    FrameDecoder dec;
};

TEST_F(FrameDecoderTest, OpenRoundsTheSizeAndGrantsTheStartingCredit) {
    EXPECT_EQ(112, dec.width());
    EXPECT_EQ(96, dec.height());
    // The reader gets 64000 bytes here. The formula checked next gives 2 * 112 * 96 * 17 / 16 +
    // 24000 = 46848 for this size.
    EXPECT_EQ(64000u, log.workBuffer);
    ASSERT_EQ(1u, rec.sent.size());
    // Bytes 2 and 3 are the little-endian length of what follows the four-byte header: here two
    // bytes, carrying 25 and 0.
    EXPECT_EQ((std::vector<uint8_t>{28, 0x7F, 2, 0, 25, 0}), rec.sent[0]);
    EXPECT_EQ(2u * 1920 * 1088 * 17 / 16 + 24000, FrameDecoder::workBufferBytes(1920, 1088));
    // 256 block rows are refused; the encoder tests accept 255.
    EXPECT_FALSE(dec.open(16, 256 * 16, 24));
}

TEST_F(FrameDecoderTest, DeltaBeforeTheFirstResetPaintsNothing) {
    // A delta before any reset is dropped even with the end marker set: nothing is applied and no
    // frame completes.
    message(1, 1, 'd', 1, {7});
    EXPECT_EQ(0, log.applied);
    EXPECT_EQ(0u, canvasAt(16));
    EXPECT_TRUE(rec.completions.empty());
    message(0, 0, 'l', 0, {});  // an empty reset only resets
    EXPECT_EQ(1, log.resets);
    EXPECT_TRUE(rec.completions.empty());
    message(1, 1, 'd', 1, {7});
    EXPECT_EQ(7u, canvasAt(16));
    ASSERT_EQ(1u, rec.completions.size());
    EXPECT_EQ(1, rec.completions[0].payloadsApplied);
    // The repaint area is band 1 (rows 16 to 31) over the full 112-pixel width, so right is 111.
    EXPECT_EQ(16, rec.completions[0].repaint.top);
    EXPECT_EQ(31, rec.completions[0].repaint.bottom);
    EXPECT_EQ(111, rec.completions[0].repaint.right);
}

TEST_F(FrameDecoderTest, OtherKindsAndOtherCodecsAreIgnored) {
    // A reset band with end marker 0 paints band 0 but completes no frame. The 'm' message
    // completes nothing either.
    message(0, 1, 'l', 0, {3});
    message(2, 0, 'm', 1, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(rec.completions.empty());
    // After the compression code changes, deltas are not painted, yet the end marker still
    // completes a frame. applied stays 1 from the reset band.
    dec.setCompressionCode(21);
    message(1, 1, 'd', 1, {9});
    EXPECT_EQ(0u, canvasAt(16));
    ASSERT_EQ(1u, rec.completions.size());
    EXPECT_EQ(1, log.applied);
}

TEST_F(FrameDecoderTest, ThirtyThreeBandsRefreshTheWholePreviousFrame) {
    message(0, 0, 'l', 0, {});
    message(2, 1, 'd', 0, {0xEF});  // also paints row 0, outside its band
    for (int i = 0; i < 31; ++i) {
        message(3, 1, 'd', 0, {5});
    }
    message(4, 1, 'd', 1, {6});  // the 33rd band
    // With 33 bands the whole previous frame is refreshed, so row 0, reached only by the stray
    // 0xEF write, is copied too.
    EXPECT_EQ(0xEFu, previousAt(0));
    EXPECT_EQ(6u, previousAt(64));
}

TEST_F(FrameDecoderTest, ThirtyTwoBandsRefreshOnlyTheirRows) {
    message(0, 0, 'l', 0, {});
    message(2, 1, 'd', 0, {0xEF});
    for (int i = 0; i < 30; ++i) {
        message(3, 1, 'd', 0, {5});
    }
    message(4, 2, 'd', 1, {6});  // the 32nd band
    EXPECT_EQ(0xEFu, canvasAt(0));
    // With 32 bands only band rows are copied: row 0 stays 0 in the previous frame, while band 2
    // (rows 32 to 47) carries 0xEF.
    EXPECT_EQ(0u, previousAt(0));
    EXPECT_EQ(0xEFu, previousAt(32));
    EXPECT_EQ(5u, previousAt(48));
    EXPECT_EQ(6u, previousAt(80));
    // The empty reset carries no payload, so 32 bands give 32.
    EXPECT_EQ(32, rec.completions.back().payloadsApplied);
}

TEST_F(FrameDecoderTest, SixteenFramesEarnExactlyOneRenewal) {
    // The reset band and the 15 deltas after it make 16 completed frames, which send exactly one
    // renewal.
    message(0, 1, 'l', 1, {1});
    for (int i = 1; i < 16; ++i) {
        ASSERT_EQ(1u, rec.sent.size());
        message(0, 1, 'd', 1, {uint8_t(i)});
    }
    ASSERT_EQ(2u, rec.sent.size());
    EXPECT_EQ((std::vector<uint8_t>{28, 0x7F, 2, 0, 20, 0}), rec.sent[1]);
    for (int i = 0; i < 15; ++i) {
        // Empty delta bands with the end marker still count as frames. 15 send nothing and the
        // 16th sends the next renewal, 32 frames in all.
        message(0, 0, 'd', 1, {});
    }
    EXPECT_EQ(2u, rec.sent.size());
    message(0, 0, 'd', 1, {});
    EXPECT_EQ(3u, rec.sent.size());
    EXPECT_EQ(32u, dec.framesCompleted());
}

TEST_F(FrameDecoderTest, DamagedPayloadStopsDeltasUntilTheNextReset) {
    message(0, 1, 'l', 0, {1});
    message(1, 1, 'd', 1, {0xEE});
    EXPECT_TRUE(dec.needsReset());
    ASSERT_EQ(1u, rec.completions.size());
    // The frame holds the reset band and the rejected delta; only the reset band counts.
    EXPECT_EQ(1, rec.completions[0].payloadsApplied);
    EXPECT_EQ(31, rec.completions[0].repaint.bottom);  // the rejected small band repaints too
    // While a reset is needed, deltas are not painted, so band 2 stays 0.
    message(2, 1, 'd', 1, {4});
    EXPECT_EQ(0u, canvasAt(32));
    EXPECT_EQ(2u, rec.completions.size());  // frames still complete: credit keeps coming
    // A reset band clears the damage and paints band 2 in the same message.
    message(2, 1, 'l', 1, {4});
    EXPECT_FALSE(dec.needsReset());
    EXPECT_EQ(4u, canvasAt(32));
}

TEST_F(FrameDecoderTest, BandsOutsideTheCanvasAreDamage) {
    message(0, 0, 'l', 0, {});
    message(5, 2, 'd', 1, {3});  // rows 5 and 6 of 6
    // The band runs past block row 5, the last of 0 to 5, so not even row 5 is painted.
    EXPECT_EQ(0, log.applied);
    EXPECT_TRUE(dec.needsReset());
}

TEST_F(FrameDecoderTest, PacketsAreCheckedBeforeUse) {
    // After the two leading bytes come a little-endian body length, then first row, count, kind,
    // end marker and payload. Length 5 covers four band bytes and one payload byte.
    const std::vector<uint8_t> good = {28, 'z', 5, 0, 1, 1, 'l', 1, 9};
    EXPECT_TRUE(dec.onPacket(good));
    // Kind 'l' resets as well, so band 1 is painted with no earlier reset.
    EXPECT_EQ(9u, canvasAt(16));
    EXPECT_FALSE(dec.onPacket(std::vector<uint8_t>{28, 'z', 9, 0, 1, 1, 'd', 1, 9}));  // length beyond data
    // A length of 3 is shorter than the four band bytes.
    EXPECT_FALSE(dec.onPacket(std::vector<uint8_t>{28, 'z', 3, 0, 1, 1, 'd'}));
    EXPECT_FALSE(dec.onPacket(std::vector<uint8_t>{28, 'g', 4, 0, 1, 1, 'd', 1}));
    // A message with 0xAC as its second byte is accepted.
    EXPECT_TRUE(dec.onPacket(std::vector<uint8_t>{29, 0xAC, 4, 0, 0, 0, 'm', 0}));
}

} // namespace
} // namespace zv
