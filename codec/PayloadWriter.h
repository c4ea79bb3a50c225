// Writing mode of the screen codec: turns block records into update payloads of bounded size.
#pragma once

#include "codec/BitStream.h"
#include "codec/DeflateStream.h"
#include "codec/JpegCoder.h"
#include "codec/ScreenCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

class PayloadWriter final : public ScreenCodec {
public:
    PayloadWriter();

    bool reset() override;
    int apply(const uint8_t*, std::size_t, const CanvasView&, int, int) override { return 0; }
    void setLevel(int level) override;
    void setColourDepth(int colourDepth) override;
    int level() const override { return m_level; }
    SliceResult encode(uint8_t* out, const BlockGridView& grid, int startRow, int startColumn) override;

    // The JPEG quality that a level's payloads carry.
    static int qualityForLevel(int level);

    // What a JPEG section holds besides its MCUs and padding: the quality byte, the last partial
    // byte with its stuffing, and the count.
    static constexpr std::size_t kJpegSectionOverhead = 1 + 2 + 2;

private:
    // How one record goes on the wire.
    struct BlockPlan {
        int wireType = -1; // -1: unchanged
        int overlayMode = 0;
        int bits = 1;
        int paramBytes = 0;
        int pixelBytes = 0;
        int mcus = 0;
    };

    BlockPlan plan(const BlockRecord& record) const;
    bool fits(const BlockPlan& plan, int unchangedAfter);
    void writeBlock(const BlockPlan& plan, const BlockRecord& record, int column, int row);
    void flushRun();

    // Pixel conversion from the frame's source depth into the stream's formats.
    void readBgra(int x, int pictureRow, int count, uint32_t* out) const; // B,G,R,A words, no masks
    void putRawRow(int x, int pictureRow, int count);                     // raw R,G,B,255
    void putStreamColour(int x, int pictureRow);                          // stream B,G,R
    void putRawBlock(int column, int row, uint16_t blankRect, bool blank);
    void putParam16(uint16_t value);
    void putParam32(uint32_t value);
    void putMaskedColour(uint32_t bgra, uint8_t* out, bool rawOrder) const;
    void encodeJpegBlock(int column, int row, const uint16_t* fillOutsideRect);
    uint32_t wireVector(uint32_t vector, int column) const;

    DeflateStream m_structureStream;
    DeflateStream m_pixelStream;
    jpeg::BlockEncoder m_jpeg;
    int m_level = 6;
    int m_colourDepth = 24;
    uint8_t m_lut[3][256] = {}; // (c & mask) * 255 / mask per channel R, G, B
    bool m_identity = true;

    // One work buffer: F at offset 2, flag bytes from offset 4, then the parameter and pixel areas.
    std::vector<uint8_t> m_work;
    uint8_t* m_params = nullptr;
    uint8_t* m_pixelArea = nullptr;

    // Per-slice state.
    BlockGridView m_grid;
    uint8_t* m_payload = nullptr;
    BitWriter m_flags;
    std::size_t m_paramBytes = 0;
    std::size_t m_pixelBytes = 0;
    std::size_t m_pendingRunBytes = 0;
    int m_runRow = 0;
    int m_runStart = 0;
    int m_runBlocks = 0;
    std::size_t m_jpegEntropyBytes = 0;
    int m_jpegBlocks = 0;
};

} // namespace zv
