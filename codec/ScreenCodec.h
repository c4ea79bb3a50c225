// The update payload: one codec object type, created for writing (sharer) or reading (monitor).
#pragma once

#include "codec/BlockRecord.h"
#include "common/Frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zv {

// The reader's pictures: canvas and previous frame, W x H pixels B,G,R,A, bottom row first,
// W and H multiples of 16. previous may be null (references to it then leave their blocks alone).
struct CanvasView {
    uint32_t* canvas = nullptr;
    const uint32_t* previous = nullptr;
    int width = 0;
    int height = 0;
};

// The blocks the writer reads: bw x bh records in block order, and the frame they point into.
// The writer reads pixels through frame (block (c, r) at picture column 16c, picture row 16r), not
// through BlockRecord::pixels; frame.width must be the screen width that the reader's canvas has.
struct BlockGridView {
    const BlockRecord* records = nullptr;
    int blockColumns = 0;
    int blockRows = 0;
    FrameView frame; // the capture's frame buffer (source depth)
};

// Where a slice ended; a slice may stop inside a block row when one row alone would not fit one
// packet, and the next slice then resumes at (nextRow, nextColumn). The blocks of such a split row
// that one slice does not carry are sent as unchanged in it.
struct SliceResult {
    int firstRow = 0; // first block row of the band written
    int rowCount = 0; // block rows covered by the band (0: nothing to send, no payload)
    int nextRow = 0;  // where the next slice starts (blockRows when the grid is done)
    int nextColumn = 0;
    std::size_t length = 0;     // payload bytes written
    std::size_t jpegBytes = 0;  // the JPEG section (J)
    std::size_t pixelBytes = 0; // raw pixel-stream bytes before deflate
    // A deflate stream failed (out of memory or a broken stream): nothing usable was written, the
    // writer must be reset and the next payload sent as a reset point.
    bool failed = false;
};

class ScreenCodec {
public:
    // Largest payload one frame packet can carry (65,532-byte packets less 8 bytes of headers).
    static constexpr std::size_t kMaxPayload = 65524;

    // A writer at level 6, colour depth 24.
    static std::unique_ptr<ScreenCodec> createWriter();
    // workBufferBytes bounds the inflated structure and pixel streams of one payload; the buffer is
    // allocated here once.
    static std::unique_ptr<ScreenCodec> createReader(std::size_t workBufferBytes);
    virtual ~ScreenCodec() = default;

    // Both modes: re-create the deflate/inflate streams (and, reading, the JPEG bit reader).
    // Writing: call before encoding the payload of a reset point and after sending an empty one.
    // Returns false when zlib could not set a stream up.
    virtual bool reset() = 0;

    // Reading: applies one payload to the band of firstRow .. firstRow + rowCount - 1; 1 applied,
    // 0 rejected (blocks painted so far stay painted; the streams are unusable until reset()).
    // A band reaching beyond the canvas rejects the payload after its streams were read.
    virtual int apply(const uint8_t* payload, std::size_t length, const CanvasView& canvas, int firstRow,
                      int rowCount) = 0;

    // Writing.
    virtual void setLevel(int level) = 0;             // 1..9; others and the level in force ignored
    virtual void setColourDepth(int colourDepth) = 0; // 4, 8, 16 or 24 (anything above 16)
    virtual int level() const = 0;
    // Writes one slice starting at block (startRow, startColumn) into out (kMaxPayload bytes).
    // Blocks of startRow left of startColumn are sent as unchanged (a previous slice carried them).
    // Returns rowCount 0 and writes nothing to the streams when no changed block remains.
    virtual SliceResult encode(uint8_t* out, const BlockGridView& grid, int startRow, int startColumn) = 0;
};

} // namespace zv
