// Reading mode of the screen codec: inflates a payload's streams and paints its blocks into a canvas.
#pragma once

#include "codec/BitStream.h"
#include "codec/DeflateStream.h"
#include "codec/JpegCoder.h"
#include "codec/ScreenCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

class PayloadReader final : public ScreenCodec {
public:
    explicit PayloadReader(std::size_t workBufferBytes);

    bool reset() override;
    int apply(const uint8_t* payload, std::size_t length, const CanvasView& canvas, int firstRow,
              int rowCount) override;

    // Writing-mode calls do nothing on a reader.
    void setLevel(int) override {}
    void setColourDepth(int) override {}
    int level() const override { return 0; }
    SliceResult encode(uint8_t*, const BlockGridView&, int, int) override { return SliceResult{}; }

private:
    // A bounded byte stream (parameters or pixels) that reports running out.
    struct ByteStream {
        const uint8_t* next = nullptr;
        const uint8_t* end = nullptr;
        const uint8_t* take(std::size_t count) {
            if (std::size_t(end - next) < count) {
                return nullptr;
            }
            const uint8_t* p = next;
            next += count;
            return p;
        }
    };

    // State of one payload's walk over its band.
    struct Walk {
        uint32_t* canvas = nullptr;
        const uint32_t* previous = nullptr;
        std::ptrdiff_t width = 0;
        std::ptrdiff_t height = 0;
        std::ptrdiff_t pixelCount = 0;
        BitReader flags;
        ByteStream params;
        ByteStream pixels;
    };

    bool walkBand(Walk& walk, int firstRow, int rowCount);
    bool paintRun(Walk& walk, int row, int startColumn, int blocks);
    bool readReference(Walk& walk, int column, int row);
    bool readPatch(Walk& walk, std::ptrdiff_t anchor);
    bool readOverlay(Walk& walk, std::ptrdiff_t anchor);
    bool readColours(Walk& walk, std::ptrdiff_t anchor, bool perRow);
    bool readSolid(Walk& walk, std::ptrdiff_t anchor);
    void readJpegBlock(Walk& walk, std::ptrdiff_t anchor);

    std::vector<uint8_t> m_work; // inflated structure stream, then the pixel stream behind it
    InflateStream m_structure;
    InflateStream m_pixels;
    jpeg::BlockDecoder m_jpeg;
};

} // namespace zv
