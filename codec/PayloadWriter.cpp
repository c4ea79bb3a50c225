// Writing mode of the screen codec: maps block records to wire types, fills the flag, parameter, pixel
// and JPEG streams, and cuts slices so that every payload fits one packet.
#include "codec/PayloadWriter.h"

#include "codec/WireFormat.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

using wire::kBlockSize;
constexpr std::size_t kBlockRawBytes = wire::kBlockRawBytes;
constexpr int kMaxBandRows = 255; // the envelope carries the row count in one byte

// Work buffer layout. Every byte that goes into a payload is counted against kMaxPayload before the
// block that brings it is accepted, so no area can hold more than that.
constexpr std::size_t kFlagCountOffset = 2;
// The flags start right after F at offset 2, so F and the flag bytes form one contiguous input for
// the first compress call.
constexpr std::size_t kFlagOffset = 4;
constexpr std::size_t kAreaBytes = ScreenCodec::kMaxPayload + 4096;
constexpr std::size_t kParamOffset = kFlagOffset + kAreaBytes;
constexpr std::size_t kPixelOffset = kParamOffset + kAreaBytes;
constexpr std::size_t kWorkBytes = kPixelOffset + kAreaBytes;

// The slice caps checked after each block row, which keep messages small for the viewers.
constexpr std::size_t kJpegSectionCap = 10240;
// Both caps are checked only after a complete row, so a slice can pass them by one row; fits alone
// keeps the hard kMaxPayload limit.
constexpr std::size_t kJpegAndPixelCap = 80000;

// Indexed by level - 1: levels 1 and 2 use 90 and level 9 uses 45.
constexpr int kQualityForLevel[9] = {90, 90, 85, 80, 75, 70, 65, 55, 45};

// 5-6-5 and 5-5-5 channels moved to the top of their byte, low bits 0.
inline uint32_t expand565(uint32_t v) {
    // For example, 0xFFFF gives red 248, green 252 and blue 248, placed with blue in the low byte,
    // then green, red and an opaque alpha.
    return ((v >> 11) << 3) << 16 | (((v >> 5) & 63) << 2) << 8 | (v & 31) << 3 | 0xFF000000u;
}
inline uint32_t expand555(uint32_t v) {
    // Bit 15 is ignored, and each five-bit channel is shifted up by three.
    return (((v >> 10) & 31) << 3) << 16 | (((v >> 5) & 31) << 3) << 8 | (v & 31) << 3 | 0xFF000000u;
}

} // namespace

// m_work is sized once here, and m_params and m_pixelArea point into it. setColourDepth(24) builds
// identity tables before any level or depth is set.
PayloadWriter::PayloadWriter() : m_work(kWorkBytes) {
    m_params = m_work.data() + kParamOffset;
    m_pixelArea = m_work.data() + kPixelOffset;
    setColourDepth(24);
}

bool PayloadWriter::reset() {
    const bool structureOk = m_structureStream.reset();
    const bool pixelsOk = m_pixelStream.reset();
    return structureOk && pixelsOk;
}

void PayloadWriter::setLevel(int level) {
    // Values outside 1 to 9 are ignored, and the previous level stays. The level sets the JPEG
    // quality and, from 3 up, allows the overlay wire types in plan.
    if (level < 1 || level > 9 || level == m_level) {
        return;
    }
    m_level = level;
}

int PayloadWriter::qualityForLevel(int level) {
    // Out-of-range levels are clamped, so 0 reads as 1 and 12 as 9.
    return kQualityForLevel[std::clamp(level, 1, 9) - 1];
}

// The depth is rounded down to 24, 16, 8 or 4, and the per-channel lookup tables are rebuilt. Any
// depth above 16 counts as 24 and keeps colours as they are. Zero and negative values are ignored.
void PayloadWriter::setColourDepth(int colourDepth) {
    if (colourDepth <= 0) {
        return;
    }
    static constexpr uint8_t kMasks[4][3] = {
        {0xFF, 0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}, {0xE0, 0xC0, 0xE0}, {0x80, 0xC0, 0x80}};
    int index = 3;
    if (colourDepth > 16) {
        m_colourDepth = 24;
        index = 0;
    } else if (colourDepth >= 16) {
        m_colourDepth = 16;
        index = 1;
    } else if (colourDepth >= 8) {
        m_colourDepth = 8;
        index = 2;
    } else {
        m_colourDepth = 4;
    }
    m_identity = index == 0;
    for (int channel = 0; channel < 3; ++channel) {
        const int mask = kMasks[index][channel];
        for (int c = 0; c < 256; ++c) {
            // The kept bits are stretched back over 0 to 255. With mask 0xF8, c 200 becomes 200 *
            // 255 / 248 = 205, c 7 becomes 0 and c 255 stays 255.
            m_lut[channel][c] = uint8_t((c & mask) * 255 / mask);
        }
    }
}

// Chooses the wire type and counts what the block will add: flag bits (a changed bit, three type
// bits and any mode bits), parameter bytes, pixel bytes and JPEG MCUs. fits relies on these counts
// matching what writeBlock then writes.
PayloadWriter::BlockPlan PayloadWriter::plan(const BlockRecord& record) const {
    BlockPlan p;
    const bool deep = m_colourDepth > 16;
    switch (record.type) {
    case kRecordUnchanged:
        // Returns the default plan, the same one encode uses for skipped columns.
        return p;
    case kRecordSolid:
        p.wireType = wire::kSolid;
        p.bits = 4;
        p.paramBytes = 3;
        return p;
    case kRecordRowColours:
    case kRecordColumnColours:
        p.wireType = record.type == kRecordRowColours ? wire::kRowColours : wire::kColumnColours;
        p.bits = 4;
        p.pixelBytes = kBlockSize * 3;
        return p;
    case kRecordBlockReference:
        p.wireType = wire::kReference;
        p.bits = 6;
        p.paramBytes = 4;
        return p;
    case kRecordSolidWithPatch:
        if (blockRectValid(record.overlayRect)) {
            p.wireType = wire::kPatch;
            p.bits = 4;
            p.paramBytes = 6;
            p.pixelBytes = blockRectWidth(record.overlayRect) * blockRectHeight(record.overlayRect) * 4;
            return p;
        }
        break; // no usable patch: the block goes raw
    case kRecordPhotographic:
        // Photographic blocks use JPEG only above 16 bits of depth; otherwise they fall through to
        // the raw choice below.
        if (deep) {
            p.wireType = wire::kJpeg;
            p.bits = 4;
            p.mcus = 1;
            return p;
        }
        break;
    default:
        break;
    }

    // Raw, possibly with an overlay. Without JPEG (depth 16 or less) a JPEG overlay is plain raw.
    int method = record.overlayMethod;
    if (!deep && method == kOverlayJpeg) {
        method = kOverlayNone;
    }
    const uint16_t rect = record.overlayRect;
    // Overlay types are used only from level 3 up, and a reference overlay also needs a rectangle
    // of at least 7 by 7.
    if (m_level >= 3 && blockRectValid(rect)) {
        if (method == kOverlayReference && blockRectWidth(rect) >= 7 && blockRectHeight(rect) >= 7) {
            p.wireType = wire::kOverlay;
            p.overlayMode = 0;
            // Four type bits, two mode bits and the source bit. The six parameter bytes are the
            // rectangle and the vector.
            p.bits = 7;
            p.paramBytes = 6;
            p.pixelBytes = kBlockRawBytes;
            return p;
        }
        if (method == kOverlayJpeg) {
            p.wireType = wire::kOverlay;
            p.overlayMode = 1;
            p.bits = 6;
            p.paramBytes = 2;
            p.pixelBytes = kBlockRawBytes;
            p.mcus = 1;
            return p;
        }
    }
    p.wireType = wire::kRaw;
    p.bits = 4;
    p.pixelBytes = kBlockRawBytes;
    return p;
}

// unchangedAfter is counted because, if the slice is cut later in the row, each remaining column
// still costs one unchanged bit.
bool PayloadWriter::fits(const BlockPlan& plan, int unchangedAfter) {
    // Worst case of the finished payload if this block is taken and the rest of its row turns out
    // unchanged: JPEG bytes so far plus this block's largest MCU, and both streams at deflate's
    // bound for incompressible input.
    const std::size_t flagBits = m_flags.bitPosition() + std::size_t(plan.bits) + std::size_t(unchangedAfter);
    // F's two bytes, the flag bits rounded up to whole bytes, and the parameters.
    const std::size_t structure = 2 + (flagBits + 7) / 8 + m_paramBytes + std::size_t(plan.paramBytes);
    // Raw-run bytes not yet flushed are counted, since they enter the pixel area once the run
    // ends.
    const std::size_t pixels = m_pixelBytes + m_pendingRunBytes + std::size_t(plan.pixelBytes);
    const int mcus = m_jpegBlocks + plan.mcus;
    std::size_t jpegSection = 0;
    if (mcus > 0) {
        // Padding MCUs number fewer than the section's rows.
        jpegSection = kJpegSectionOverhead + m_jpegEntropyBytes +
                      std::size_t(plan.mcus) * jpeg::BlockEncoder::kMaxMcuBytes +
                      4 * std::size_t(jpeg::sectionRows(mcus));
    }
    // J and D add two bytes each. An empty pixel stream adds nothing, because encode leaves its
    // chunk out.
    const std::size_t total = 2 + jpegSection + 2 + m_structureStream.bound(structure) +
                              (pixels > 0 ? m_pixelStream.bound(pixels) : 0);
    return total <= kMaxPayload;
}

// Builds one slice from startRow and startColumn. It skips unchanged rows, then adds block rows
// until a row without changes, kMaxBandRows rows, the payload bound or a cap ends it. nextRow and
// nextColumn give the next call's start. A slice cut inside a row resumes at that row, with the
// earlier columns written as unchanged.
SliceResult PayloadWriter::encode(uint8_t* out, const BlockGridView& grid, int startRow, int startColumn) {
    SliceResult result;
    // With nothing to send or an unusable grid, nextRow points past the last row.
    result.nextRow = std::max(grid.blockRows, 0);
    const int depth = grid.frame.depth;
    const bool gridOk = out != nullptr && grid.records != nullptr && grid.blockColumns > 0 &&
                        grid.blockRows > 0 && grid.frame.bits != nullptr &&
                        grid.frame.width >= grid.blockColumns * kBlockSize &&
                        grid.frame.height >= grid.blockRows * kBlockSize &&
                        (depth == 15 || depth == 16 || depth == 24 || depth == 32);
    if (!gridOk) {
        return result;
    }
    const int columns = grid.blockColumns;
    const int rowsInGrid = grid.blockRows;
    startRow = std::max(startRow, 0);
    if (startColumn < 0 || startColumn >= columns) {
        // An out-of-range column restarts at the row's first column.
        startColumn = 0;
    }

    auto rowHasChange = [&](int row, int fromColumn) {
        const BlockRecord* records = grid.records + std::ptrdiff_t(row) * columns;
        for (int c = fromColumn; c < columns; ++c) {
            if (records[c].type != kRecordUnchanged) {
                return true;
            }
        }
        return false;
    };

    int row = startRow;
    int fromColumn = startColumn;
    // Leading rows with no change are skipped, with the first row checked only from startColumn,
    // so the slice starts at the first row with work.
    while (row < rowsInGrid && !rowHasChange(row, fromColumn)) {
        ++row;
        fromColumn = 0;
    }
    if (row >= rowsInGrid) {
        return result;
    }

    // Per-slice state is reset only here, once a slice will be written; the JPEG section is then
    // built in place in out.
    m_grid = grid;
    m_payload = out;
    m_flags.begin(m_work.data() + kFlagOffset);
    m_paramBytes = 0;
    m_pixelBytes = 0;
    m_pendingRunBytes = 0;
    m_runBlocks = 0;
    m_jpegBlocks = 0;
    m_jpegEntropyBytes = 0;

    const int firstRow = row;
    int rowsCovered = 0;
    int nextRow = rowsInGrid;
    int nextColumn = 0;
    bool anyBlock = false;
    for (; row < rowsInGrid; ++row) {
        // Later rows join only while the band stays under kMaxBandRows rows and each row has a
        // change; the first row without one ends the slice there.
        if (row > firstRow && (row - firstRow >= kMaxBandRows || !rowHasChange(row, 0))) {
            nextRow = row;
            break;
        }
        const std::size_t rowStartBits = m_flags.bitPosition();
        const BlockRecord* records = grid.records + std::ptrdiff_t(row) * columns;
        const int skipBefore = row == firstRow ? fromColumn : 0;
        int changedInRow = 0;
        bool cut = false;
        for (int column = 0; column < columns; ++column) {
            // Columns before the resume point are planned as unchanged, since the previous slice
            // already carried them.
            const BlockPlan p = column < skipBefore ? BlockPlan{} : plan(records[column]);
            if (p.wireType < 0) {
                flushRun();
                m_flags.putBits(0, 1);
                continue;
            }
            // The first block is taken without a fits check, so every slice makes progress.
            if (anyBlock && !fits(p, columns - column - 1)) {
                cut = true;
                if (changedInRow == 0) {
                    // Nothing of this row is in the slice yet: end before it.
                    m_flags.rewind(rowStartBits);
                    nextRow = row;
                } else {
                    // The rest of the row follows in the next slice; here it reads as unchanged.
                    flushRun();
                    // The reader needs a flag for every block of the row, so the columns not taken
                    // get unchanged bits. A cut at column 5 of 8 writes three zero bits, and the
                    // next slice resumes at column 5.
                    for (int rest = column; rest < columns; ++rest) {
                        m_flags.putBits(0, 1);
                    }
                    rowsCovered = row - firstRow + 1;
                    nextRow = row;
                    nextColumn = column;
                }
                break;
            }
            writeBlock(p, records[column], column, row);
            anyBlock = true;
            ++changedInRow;
        }
        if (cut) {
            break;
        }
        flushRun();
        rowsCovered = row - firstRow + 1;
        // The quality byte plus the entropy bytes so far; the trailer is not counted.
        const std::size_t jpegSection = m_jpegBlocks > 0 ? 1 + m_jpegEntropyBytes : 0;
        if (jpegSection > kJpegSectionCap || jpegSection + m_pixelBytes >= kJpegAndPixelCap) {
            nextRow = row + 1;
            break;
        }
    }

    // Payload: J, JPEG section (already in place behind it), D, stream A's chunk, stream B's chunk.
    std::size_t jpegLength = 0;
    if (m_jpegBlocks > 0) {
        // The entropy data already sits at out + 3, and finishing and the trailer extend it there.
        // J runs from the quality byte at out[2] to the trailer's end.
        uint8_t* end = m_jpeg.finishSection();
        end += jpeg::writeSectionTrailer(end, m_jpegBlocks);
        out[2] = uint8_t(m_jpeg.quality());
        jpegLength = std::size_t(end - (out + 2));
    }
    storeLe16(out, uint16_t(jpegLength));
    std::size_t position = 2 + jpegLength;
    // D is filled in later, once both structure chunks are sized.
    uint8_t* structureLength = out + position;
    position += 2;

    const std::size_t flagBytes = m_flags.bytes();
    // F goes just before the flags, at kFlagCountOffset.
    storeLe16(m_work.data() + kFlagCountOffset, uint16_t(flagBytes));
    SliceResult failed;
    failed.failed = true;
    // A failed slice reports the original start, so the caller can retry from the same place.
    failed.nextRow = startRow;
    failed.nextColumn = startColumn;
    // F and the flags in one call, the parameters in a second one, one flush for both.
    const long flagsChunk = m_structureStream.compress(m_work.data() + kFlagCountOffset, 2 + flagBytes,
                                                       out + position, kMaxPayload - position, Z_NO_FLUSH);
    if (flagsChunk < 0) {
        return failed;
    }
    position += std::size_t(flagsChunk);
    const long paramsChunk = m_structureStream.compress(m_params, m_paramBytes, out + position,
                                                        kMaxPayload - position, Z_SYNC_FLUSH);
    if (paramsChunk < 0) {
        return failed;
    }
    position += std::size_t(paramsChunk);
    const std::size_t structureChunk = std::size_t(flagsChunk + paramsChunk);
    // D is a 16-bit field.
    if (structureChunk > 0xFFFF) {
        return failed;
    }
    storeLe16(structureLength, uint16_t(structureChunk));
    // An empty pixel chunk is left out: a flush alone would inflate to nothing, which readers reject.
    if (m_pixelBytes > 0) {
        const long pixelChunk = m_pixelStream.compress(m_pixelArea, m_pixelBytes, out + position,
                                                       kMaxPayload - position, Z_SYNC_FLUSH);
        if (pixelChunk < 0) {
            return failed;
        }
        position += std::size_t(pixelChunk);
    }

    // rowCount counts every row the reader walks, including a row cut part way.
    result.firstRow = firstRow;
    result.rowCount = rowsCovered;
    result.nextRow = nextRow;
    result.nextColumn = nextColumn;
    result.length = position;
    result.jpegBytes = jpegLength;
    result.pixelBytes = m_pixelBytes;
    return result;
}

// Raw blocks only write their flags and join the run; flushRun writes their pixels later. Other
// types flush any run first, then write four flag bits: the high bit marks a change and the low
// three hold the type, as walkBand reads them.
void PayloadWriter::writeBlock(const BlockPlan& plan, const BlockRecord& record, int column, int row) {
    if (plan.wireType == wire::kRaw) {
        m_flags.putBits(0b1110, 4);
        if (m_runBlocks == 0) {
            m_runStart = column;
            m_runRow = row;
        }
        ++m_runBlocks;
        m_pendingRunBytes += kBlockRawBytes;
        return;
    }
    // A run's pixels go before the pixel data of the block that ends it.
    flushRun();
    m_flags.putBits(0b1000u | uint32_t(plan.wireType), 4);
    const int x = column * kBlockSize;
    const int y = row * kBlockSize;
    switch (plan.wireType) {
    case wire::kSolid: {
        uint32_t bgra;
        // The colour comes from the block's bottom-left pixel (picture row y + kBlockSize - 1) and
        // is stored as three B,G,R parameter bytes.
        readBgra(x, y + kBlockSize - 1, 1, &bgra);
        putMaskedColour(bgra, m_params + m_paramBytes, false);
        m_paramBytes += 3;
        break;
    }
    case wire::kRowColours:
        // Bottom picture row first, matching readColours, whose first colour belongs to the bottom
        // row.
        for (int i = kBlockSize - 1; i >= 0; --i) {
            putStreamColour(x, y + i);
        }
        break;
    case wire::kColumnColours:
        // Colours of the block's top picture row, left to right.
        for (int i = 0; i < kBlockSize; ++i) {
            putStreamColour(x + i, y);
        }
        break;
    case wire::kReference:
        // A mode of 0 names the canvas itself and 1 the previous frame, as readReference reads
        // them.
        m_flags.putBits(record.source != 0 ? 1 : 0, 2);
        putParam32(wireVector(record.vector, column));
        break;
    case wire::kJpeg:
        encodeJpegBlock(column, row, nullptr);
        break;
    case wire::kPatch: {
        const uint16_t rect = record.overlayRect;
        const int x0 = blockRectX(rect);
        const int y0 = blockRectY(rect);
        uint32_t background;
        // The background is the block's bottom-left pixel, except when the rectangle starts at the
        // block's top-left corner outside the first column; then the top-right pixel is used.
        if (x0 == 0 && y0 == 0 && column != 0) {
            readBgra(x + kBlockSize - 1, y, 1, &background);
        } else {
            readBgra(x, y + kBlockSize - 1, 1, &background);
        }
        putParam16(rect);
        // The background follows the rectangle in raw R,G,B,255 order, making the six parameter
        // bytes readPatch takes.
        putMaskedColour(background, m_params + m_paramBytes, true);
        m_paramBytes += 4;
        for (int i = 0; i < blockRectHeight(rect); ++i) {
            // Rectangle rows go top first, each blockRectWidth pixels from column x + x0.
            putRawRow(x + x0, y + y0 + i, blockRectWidth(rect));
        }
        break;
    }
    case wire::kOverlay: {
        const uint16_t rect = record.overlayRect;
        // Order: raw pixels, rectangle, mode bits, then the source bit and vector or a JPEG MCU,
        // the order readOverlay reads them in.
        putRawBlock(column, row, rect, true);
        putParam16(rect);
        m_flags.putBits(uint32_t(plan.overlayMode), 2);
        if (plan.overlayMode == 0) {
            m_flags.putBits(record.source != 0 ? 1 : 0, 1);
            putParam32(wireVector(record.vector, column));
        } else {
            encodeJpegBlock(column, row, &rect);
        }
        break;
    }
    default:
        break;
    }
}

// m_pendingRunBytes is cleared even when there is no run, since the run's bytes now count in
// m_pixelBytes.
void PayloadWriter::flushRun() {
    m_pendingRunBytes = 0;
    if (m_runBlocks == 0) {
        return;
    }
    // 16 picture rows top first, each across the whole run.
    for (int i = 0; i < kBlockSize; ++i) {
        // For example, a run of 3 blocks from column 2 writes rows of 3 * kBlockSize pixels
        // starting at picture x 2 * kBlockSize.
        putRawRow(m_runStart * kBlockSize, m_runRow * kBlockSize + i, m_runBlocks * kBlockSize);
    }
    m_runBlocks = 0;
}

// For example, at column 0 a dx of 16 exceeds 0, so the vector sent is (16 - blockColumns *
// kBlockSize, dy - 1).
uint32_t PayloadWriter::wireVector(uint32_t vector, int column) const {
    // A source further left than the picture's left edge is named through the row above, which
    // reaches the same memory offset.
    const int dx = vectorDx(vector);
    const int dy = vectorDy(vector);
    if (dx > column * kBlockSize) {
        return packVector(dx - m_grid.blockColumns * kBlockSize, dy - 1);
    }
    return vector;
}

// Converts count frame pixels into words with blue in the low byte, then green, red and alpha.
// 24-, 16- and 15-bit pixels come out opaque, while 32-bit ones keep their fourth byte.
void PayloadWriter::readBgra(int x, int pictureRow, int count, uint32_t* out) const {
    const uint8_t* p = m_grid.frame.pixel(x, pictureRow);
    switch (m_grid.frame.depth) {
    case 32:
        std::memcpy(out, p, std::size_t(count) * 4);
        break;
    case 24:
        for (int i = 0; i < count; ++i) {
            out[i] =
                uint32_t(p[i * 3]) | uint32_t(p[i * 3 + 1]) << 8 | uint32_t(p[i * 3 + 2]) << 16 | 0xFF000000u;
        }
        break;
    case 16:
        for (int i = 0; i < count; ++i) {
            out[i] = expand565(loadLe16(p + i * 2));
        }
        break;
    default:
        for (int i = 0; i < count; ++i) {
            out[i] = expand555(loadLe16(p + i * 2));
        }
        break;
    }
}

void PayloadWriter::putMaskedColour(uint32_t bgra, uint8_t* out, bool rawOrder) const {
    // Table 0 is red, 1 green and 2 blue, so colours pass through the depth tables setColourDepth
    // built.
    const uint8_t r = m_lut[0][(bgra >> 16) & 0xFF];
    const uint8_t g = m_lut[1][(bgra >> 8) & 0xFF];
    const uint8_t b = m_lut[2][bgra & 0xFF];
    // Raw order writes four bytes, R,G,B,255, for raw pixel data. Stream order writes three,
    // B,G,R, and the caller advances its count by the matching size.
    if (rawOrder) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = 0xFF;
    } else {
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
}

void PayloadWriter::putRawRow(int x, int pictureRow, int count) {
    uint8_t* dst = m_pixelArea + m_pixelBytes;
    // The count moves on before the writes; dst already holds the row's start.
    m_pixelBytes += std::size_t(count) * 4;
    if (m_grid.frame.depth == 32 && m_identity) {
        // B,G,R,A words to R,G,B,255.
        const uint8_t* src = m_grid.frame.pixel(x, pictureRow);
        for (int i = 0; i < count; ++i) {
            const uint32_t w = loadLe32(src + i * 4);
            // For example, word 0x11223344 (A 0x11, R 0x22, G 0x33, B 0x44) becomes 0xFF443322,
            // stored as bytes 22, 33, 44, FF. The frame's alpha is dropped.
            storeLe32(dst + i * 4, (w & 0x0000FF00u) | ((w >> 16) & 0xFFu) | (w & 0xFFu) << 16 | 0xFF000000u);
        }
        return;
    }
    constexpr int kChunk = 64;
    uint32_t bgra[kChunk];
    // Other depths, or a reduced colour depth, go through readBgra and the masks in pieces of
    // kChunk pixels.
    for (int done = 0; done < count; done += kChunk) {
        const int n = std::min(kChunk, count - done);
        readBgra(x + done, pictureRow, n, bgra);
        for (int i = 0; i < n; ++i) {
            putMaskedColour(bgra[i], dst + (done + i) * 4, true);
        }
    }
}

void PayloadWriter::putStreamColour(int x, int pictureRow) {
    uint32_t bgra;
    readBgra(x, pictureRow, 1, &bgra);
    putMaskedColour(bgra, m_pixelArea + m_pixelBytes, false);
    m_pixelBytes += 3;
}

// Writes the block's kBlockSize rows top first. With blank set, the rectangle inside that layout
// is then overwritten with 0xFF. start is taken before the rows move m_pixelBytes on.
void PayloadWriter::putRawBlock(int column, int row, uint16_t blankRect, bool blank) {
    uint8_t* start = m_pixelArea + m_pixelBytes;
    for (int i = 0; i < kBlockSize; ++i) {
        putRawRow(column * kBlockSize, row * kBlockSize + i, kBlockSize);
    }
    if (!blank) {
        return;
    }
    // The reader overwrites the rectangle; constant bytes there deflate to almost nothing.
    const int x0 = blockRectX(blankRect);
    const int y0 = blockRectY(blankRect);
    for (int i = 0; i < blockRectHeight(blankRect); ++i) {
        // The offset is row y0 + i of the block's raw layout, column x0, four bytes per pixel.
        std::memset(start + ((y0 + i) * kBlockSize + x0) * 4, 0xFF,
                    std::size_t(blockRectWidth(blankRect)) * 4);
    }
}

void PayloadWriter::putParam16(uint16_t value) {
    storeLe16(m_params + m_paramBytes, value);
    m_paramBytes += 2;
}

void PayloadWriter::putParam32(uint32_t value) {
    storeLe32(m_params + m_paramBytes, value);
    m_paramBytes += 4;
}

void PayloadWriter::encodeJpegBlock(int column, int row, const uint16_t* fillOutsideRect) {
    // The slice's first MCU opens the section at m_payload + 3, behind J and the quality byte,
    // with the quality of the current level.
    if (m_jpegBlocks == 0) {
        // Behind J and the quality byte.
        m_jpeg.beginSection(m_payload + 3, qualityForLevel(m_level));
    }
    const int x = column * kBlockSize;
    const int y = row * kBlockSize;
    std::size_t bytes = 0;
    if (fillOutsideRect == nullptr && m_grid.frame.depth == 32) {
        // A 32-bit frame goes straight to the coder from the block's top row, and the negative
        // stride moves down the picture through the frame's memory.
        bytes = m_jpeg.encodeBlock(m_grid.frame.pixel(x, y), -m_grid.frame.stride);
    } else {
        uint32_t block[kBlockSize * kBlockSize];
        for (int i = 0; i < kBlockSize; ++i) {
            // readBgra fills the local block top-down, kBlockSize pixels per row, whatever the
            // frame's depth.
            readBgra(x, y + i, kBlockSize, block + i * kBlockSize);
        }
        if (fillOutsideRect != nullptr) {
            // Everything outside the rectangle repeats its edge pixels: sideways within its rows, then
            // its top and bottom rows up and down, so the MCU spends no bits on the raw part.
            const uint16_t rect = *fillOutsideRect;
            const int x0 = blockRectX(rect);
            const int y0 = blockRectY(rect);
            const int x1 = x0 + blockRectWidth(rect) - 1;
            const int y1 = y0 + blockRectHeight(rect) - 1;
            for (int i = y0; i <= y1; ++i) {
                uint32_t* line = block + i * kBlockSize;
                // For example, a rectangle with x0 3 and width 4 fills columns 0 to 2 with column
                // 3, and columns 7 to kBlockSize - 1 with column 6.
                std::fill(line, line + x0, line[x0]);
                std::fill(line + x1 + 1, line + kBlockSize, line[x1]);
            }
            for (int i = 0; i < y0; ++i) {
                std::memcpy(block + i * kBlockSize, block + y0 * kBlockSize, kBlockSize * 4);
            }
            for (int i = y1 + 1; i < kBlockSize; ++i) {
                std::memcpy(block + i * kBlockSize, block + y1 * kBlockSize, kBlockSize * 4);
            }
        }
        bytes = m_jpeg.encodeBlock(reinterpret_cast<const uint8_t*>(block), kBlockSize * 4);
    }
    // The entropy total feeds fits and the section cap in encode.
    m_jpegEntropyBytes += bytes;
    ++m_jpegBlocks;
}

} // namespace zv
