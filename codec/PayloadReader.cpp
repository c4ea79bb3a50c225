// Reading mode of the screen codec: every read is bounded, so damaged payloads are rejected, never
// followed outside the payload, the work buffer or the canvas.
#include "codec/PayloadReader.h"

#include "codec/WireFormat.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

using wire::kBlockSize;
constexpr std::size_t kMinWorkBuffer = 64000;
constexpr std::size_t kBlockRawBytes = wire::kBlockRawBytes;

// Raw pixel R,G,B,A into the canvas order B,G,R,A.
inline uint32_t rawPixel(const uint8_t* p) {
    // Blue from p[2] goes to the low byte and alpha to the top byte; bytes 10, 20, 30, 255 give
    // 0xFF0A141E.
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
}
// Stream and parameter colours are B,G,R and always opaque.
inline uint32_t streamColour(const uint8_t* p) {
    // Alpha is forced to 0xFF, so only three bytes are read, and they keep their order with p[0]
    // in the low byte.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
}

// Each pixel uses four source bytes, so count pixels consume 4 * count bytes of src.
inline void storeRawRow(uint32_t* dst, const uint8_t* src, std::ptrdiff_t count) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        dst[i] = rawPixel(src + i * 4);
    }
}

// Copies one row left to right reading what is there at that moment, so an overlapping source to
// the left repeats the pixels just written, as the sharer's own copy did.
inline void copyRowForward(uint32_t* dst, const uint32_t* src, std::ptrdiff_t count) {
    // memmove is used whenever a plain copy gives the same result: the source starts at or right
    // of dst, or ends before it. Only a source that starts left of dst and overlaps it takes the
    // loop. With src = dst - 1 and count 4, all four pixels become the one at dst[-1].
    if (src >= dst || src + count <= dst) {
        std::memmove(dst, src, std::size_t(count) * 4);
        return;
    }
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        dst[i] = src[i];
    }
}

// Memory position of the bottom-left pixel of block (column, row) in a bottom-up canvas.
inline std::ptrdiff_t blockAnchor(std::ptrdiff_t width, std::ptrdiff_t height, int column, int row) {
    // Memory rows run bottom-up, so block row 0 (the picture's top) has its bottom line at memory
    // row height - kBlockSize. With kBlockSize 16, height 64 and width 128, block (2, 1) gives (64
    // - 16 - 16) * 128 + 32 = 4128.
    return (height - kBlockSize * std::ptrdiff_t(row) - kBlockSize) * width +
           kBlockSize * std::ptrdiff_t(column);
}

} // namespace

// m_work holds the inflated structure stream and the pixel stream back to back, so its size caps
// the two together.
PayloadReader::PayloadReader(std::size_t workBufferBytes)
    : m_work(std::max(workBufferBytes, kMinWorkBuffer)) {}

// Both inflaters are reset even when the first one fails, and the JPEG decoder drops any section,
// so the next payload starts from fresh state in all three.
bool PayloadReader::reset() {
    const bool structureOk = m_structure.reset();
    const bool pixelsOk = m_pixels.reset();
    m_jpeg.begin(nullptr, 0);
    return structureOk && pixelsOk;
}

// Returns 1 when the band was painted and 0 when the payload, its streams or the canvas arguments
// are rejected. A payload rejected during the walk can leave part of the band already painted.
int PayloadReader::apply(const uint8_t* payload, std::size_t length, const CanvasView& canvas, int firstRow,
                         int rowCount) {
    if (payload == nullptr || length < 2) {
        return 0;
    }
    // JPEG section: quality byte, entropy data; the padding and count behind it are never needed.
    const std::size_t jpegLength = loadLe16(payload);
    std::size_t offset = 2;
    if (jpegLength > 0) {
        if (length - offset < jpegLength) {
            return 0;
        }
        m_jpeg.setQuality(payload[offset]);
        // The entropy data starts after the quality byte, hence jpegLength - 1 bytes; a J of 1
        // gives an empty section.
        m_jpeg.begin(payload + offset + 1, jpegLength - 1);
        offset += jpegLength;
    } else {
        // Nothing of an earlier payload may be read again.
        m_jpeg.begin(nullptr, 0);
    }
    // After the JPEG section, the two bytes of D must still be present.
    if (length - offset < 2) {
        return 0;
    }
    const std::size_t structureChunk = loadLe16(payload + offset);
    offset += 2;
    if (length - offset < structureChunk) {
        return 0;
    }
    const long structureBytes =
        m_structure.decompress(payload + offset, structureChunk, m_work.data(), m_work.size());
    // Zero output is rejected like an error, because even an empty slice carries the two bytes of
    // F.
    if (structureBytes <= 0) {
        return 0;
    }
    offset += structureChunk;
    long pixelBytes = 0;
    // Whatever follows the structure chunk is the pixel chunk. When nothing follows, the pixel
    // stream stays empty. Pixel data is inflated right behind the structure bytes, into the space
    // left in m_work.
    if (offset < length) {
        const std::size_t used = std::size_t(structureBytes);
        pixelBytes = m_pixels.decompress(payload + offset, length - offset, m_work.data() + used,
                                         m_work.size() - used);
        if (pixelBytes <= 0) {
            return 0;
        }
    }

    // Structure stream: F, the flag bytes, then the parameters.
    const uint8_t* structure = m_work.data();
    const std::size_t structureSize = std::size_t(structureBytes);
    if (structureSize < 2) {
        return 0;
    }
    const std::size_t flagBytes = loadLe16(structure);
    // F must leave room for the flag bytes it counts; the rest of the structure stream is the
    // parameter bytes.
    if (structureSize - 2 < flagBytes) {
        return 0;
    }

    // These checks come only after both chunks are inflated, so a rejected canvas still leaves the
    // inflaters past this payload's chunks. Width and height must be whole blocks, and the band
    // must lie inside the canvas's block rows.
    if (canvas.canvas == nullptr || canvas.width <= 0 || canvas.height <= 0 ||
        canvas.width % kBlockSize != 0 || canvas.height % kBlockSize != 0 || firstRow < 0 || rowCount < 0 ||
        firstRow + rowCount > canvas.height / kBlockSize) {
        return 0;
    }

    Walk walk;
    walk.canvas = canvas.canvas;
    walk.previous = canvas.previous;
    walk.width = canvas.width;
    walk.height = canvas.height;
    // pixelCount bounds every copy source in readReference and readOverlay.
    walk.pixelCount = walk.width * walk.height;
    walk.flags = BitReader(structure + 2, flagBytes);
    walk.params.next = structure + 2 + flagBytes;
    walk.params.end = structure + structureSize;
    // The pixel stream begins where the structure bytes end inside m_work, which is where the
    // decompress call above put it.
    walk.pixels.next = structure + structureSize;
    walk.pixels.end = walk.pixels.next + pixelBytes;
    return walkBand(walk, firstRow, rowCount) ? 1 : 0;
}

// Reads one changed bit per block and, for a changed block, a three-bit type. Every block of every
// row in the band is read, so the flag stream must cover whole rows. Raw blocks only gather into a
// run, which is painted once a non-raw block, an unchanged block or the row's end closes it.
bool PayloadReader::walkBand(Walk& walk, int firstRow, int rowCount) {
    const int blockColumns = int(walk.width / kBlockSize);
    for (int row = firstRow; row < firstRow + rowCount; ++row) {
        int runStart = 0;
        int runBlocks = 0;
        for (int column = 0; column < blockColumns; ++column) {
            uint32_t changed = 0;
            if (!walk.flags.readBit(changed)) {
                return false;
            }
            uint32_t type = 0;
            if (changed != 0 && !walk.flags.readBits(3, type)) {
                return false;
            }
            // The pixel data of adjacent raw blocks is stored as one run, so painting waits until
            // the run's length is known.
            if (changed != 0 && type == wire::kRaw) {
                if (runBlocks == 0) {
                    runStart = column;
                }
                ++runBlocks;
                continue;
            }
            // A run's pixels stand before the data of the block that ends it.
            if (runBlocks > 0) {
                if (!paintRun(walk, row, runStart, runBlocks)) {
                    return false;
                }
                runBlocks = 0;
            }
            // An unchanged block reads nothing more and keeps its pixels.
            if (changed == 0) {
                continue;
            }
            const std::ptrdiff_t anchor = blockAnchor(walk.width, walk.height, column, row);
            bool ok = true;
            switch (type) {
            case wire::kSolid:
                ok = readSolid(walk, anchor);
                break;
            case wire::kRowColours:
                ok = readColours(walk, anchor, true);
                break;
            case wire::kColumnColours:
                ok = readColours(walk, anchor, false);
                break;
            case wire::kReference:
                ok = readReference(walk, column, row);
                break;
            case wire::kJpeg:
                // The result is ignored, so a bad MCU neither stops the walk nor changes the
                // block.
                readJpegBlock(walk, anchor);
                break;
            case wire::kPatch:
                ok = readPatch(walk, anchor);
                break;
            // Any type value not named above, except raw, is read as an overlay block.
            default:
                ok = readOverlay(walk, anchor);
                break;
            }
            if (!ok) {
                return false;
            }
        }
        if (runBlocks > 0 && !paintRun(walk, row, runStart, runBlocks)) {
            return false;
        }
    }
    return true;
}

// The run's data is kBlockSize rows, each of blocks * kBlockSize pixels. For 3 blocks with
// kBlockSize 16, it takes 3 * kBlockRawBytes, and each row covers 48 pixels, or 192 bytes of src.
bool PayloadReader::paintRun(Walk& walk, int row, int startColumn, int blocks) {
    const std::ptrdiff_t rowPixels = std::ptrdiff_t(blocks) * kBlockSize;
    const uint8_t* src = walk.pixels.take(std::size_t(blocks) * kBlockRawBytes);
    if (src == nullptr) {
        return false;
    }
    const std::ptrdiff_t anchor = blockAnchor(walk.width, walk.height, startColumn, row);
    // Picture rows top first: the top row of the block row is the last one in memory.
    for (int y = 0; y < kBlockSize; ++y) {
        storeRawRow(walk.canvas + anchor + (kBlockSize - 1 - y) * walk.width, src + y * rowPixels * 4,
                    rowPixels);
    }
    return true;
}

// The three parameter bytes are in B,G,R order and fill the whole block, opaque.
bool PayloadReader::readSolid(Walk& walk, std::ptrdiff_t anchor) {
    const uint8_t* p = walk.params.take(3);
    if (p == nullptr) {
        return false;
    }
    const uint32_t colour = streamColour(p);
    for (int y = 0; y < kBlockSize; ++y) {
        std::fill_n(walk.canvas + anchor + y * walk.width, kBlockSize, colour);
    }
    return true;
}

// The kBlockSize colours come from the pixel stream, not the parameters. With perRow, each memory
// row gets one colour. Otherwise every row gets the same line of colours, the first one for the
// leftmost column.
bool PayloadReader::readColours(Walk& walk, std::ptrdiff_t anchor, bool perRow) {
    const uint8_t* p = walk.pixels.take(kBlockSize * 3);
    if (p == nullptr) {
        return false;
    }
    if (perRow) {
        // The first colour is the bottom row's, which is the first row in memory.
        for (int y = 0; y < kBlockSize; ++y) {
            std::fill_n(walk.canvas + anchor + y * walk.width, kBlockSize, streamColour(p + y * 3));
        }
        return true;
    }
    uint32_t colours[kBlockSize];
    for (int x = 0; x < kBlockSize; ++x) {
        colours[x] = streamColour(p + x * 3);
    }
    for (int y = 0; y < kBlockSize; ++y) {
        std::memcpy(walk.canvas + anchor + y * walk.width, colours, sizeof colours);
    }
    return true;
}

// Two flag bits choose the source: 0 copies from the canvas itself and 1 from the previous frame.
// A source outside the canvas, a zero vector in mode 0 or a missing previous frame leaves the
// block unchanged. It still returns true, because the parameters were consumed and the streams
// stay in step.
bool PayloadReader::readReference(Walk& walk, int column, int row) {
    uint32_t mode = 0;
    if (!walk.flags.readBits(2, mode)) {
        return false;
    }
    if (mode >= 2) {
        // Never written; their parameter is consumed and the block left alone.
        return walk.params.take(mode == 2 ? 2 : 1) != nullptr;
    }
    const uint8_t* p = walk.params.take(4);
    if (p == nullptr) {
        return false;
    }
    const uint32_t vector = loadLe32(p);
    const bool fromPrevious = mode == 1;
    if ((!fromPrevious && vector == 0) || (fromPrevious && walk.previous == nullptr)) {
        return true;
    }
    std::ptrdiff_t dx = vectorDx(vector);
    std::ptrdiff_t dy = vectorDy(vector);
    const std::ptrdiff_t pictureColumn = std::ptrdiff_t(column) * kBlockSize;
    const std::ptrdiff_t topRow = std::ptrdiff_t(row) * kBlockSize;
    // Taking a full width off dx and one off dy leaves dy * width - dx, and so the source,
    // unchanged; only the left-edge check below differs. A dx of 32 at column 1 (pictureColumn 16)
    // becomes 32 - width and passes it.
    if (dx > pictureColumn) {
        dx -= walk.width;
        dy -= 1;
    }
    // The source may not start left of the picture's left edge or above its top; dy counts picture
    // rows up from the block.
    if (pictureColumn < dx || topRow < dy) {
        return true;
    }
    const std::ptrdiff_t anchor = blockAnchor(walk.width, walk.height, column, row);
    const std::ptrdiff_t source = anchor + dy * walk.width - dx;
    // The whole kBlockSize by kBlockSize source must lie inside the canvas; its last pixel is
    // kBlockSize - 1 rows above and kBlockSize - 1 columns right of source.
    if (source < 0 || source + (kBlockSize - 1) * walk.width + kBlockSize > walk.pixelCount) {
        return true;
    }
    // Top row first, down to the bottom row.
    for (int y = kBlockSize - 1; y >= 0; --y) {
        uint32_t* dst = walk.canvas + anchor + y * walk.width;
        if (fromPrevious) {
            std::memcpy(dst, walk.previous + source + y * walk.width, kBlockSize * 4);
        } else {
            copyRowForward(dst, walk.canvas + source + y * walk.width, kBlockSize);
        }
    }
    return true;
}

// The MCU is written from the block's top memory row, and the negative stride steps down in
// memory, which is down the picture.
void PayloadReader::readJpegBlock(Walk& walk, std::ptrdiff_t anchor) {
    // A block whose MCU cannot be decoded keeps what it showed.
    uint32_t* topLeft = walk.canvas + anchor + (kBlockSize - 1) * walk.width;
    m_jpeg.decodeBlock(reinterpret_cast<uint8_t*>(topLeft), -walk.width * 4);
}

// The six parameter bytes are the rectangle (2) and a background in raw R,G,B,A order (4). The
// block is filled with the background first. The rectangle's rows then come from the pixel stream
// top first, width * height * 4 bytes.
bool PayloadReader::readPatch(Walk& walk, std::ptrdiff_t anchor) {
    const uint8_t* p = walk.params.take(6);
    if (p == nullptr) {
        return false;
    }
    const uint16_t rect = loadLe16(p);
    const uint32_t background = rawPixel(p + 2);
    for (int y = 0; y < kBlockSize; ++y) {
        std::fill_n(walk.canvas + anchor + y * walk.width, kBlockSize, background);
    }
    const int x0 = blockRectX(rect);
    const int y0 = blockRectY(rect);
    const int width = blockRectWidth(rect);
    const int height = blockRectHeight(rect);
    // The patch bytes are taken even for an invalid rectangle, so the pixel stream stays in step
    // for the blocks that follow.
    const uint8_t* src = walk.pixels.take(std::size_t(width) * height * 4);
    if (src == nullptr) {
        return false;
    }
    if (!blockRectValid(rect)) {
        return true;
    }
    for (int y = 0; y < height; ++y) {
        // y0 counts picture rows down from the block's top. With y0 2 and kBlockSize 16, the first
        // patch row lands at memory row 13 of the block.
        storeRawRow(walk.canvas + anchor + (kBlockSize - 1 - y0 - y) * walk.width + x0, src + y * width * 4,
                    width);
    }
    return true;
}

// Reads happen in the writer's order: the full raw block from the pixels, the rectangle from the
// parameters and two mode bits. Mode 0 then adds one flag bit and a four-byte vector, and mode 1
// adds one JPEG MCU. Modes 2 and 3 add nothing and keep the raw block.
bool PayloadReader::readOverlay(Walk& walk, std::ptrdiff_t anchor) {
    const uint8_t* raw = walk.pixels.take(kBlockRawBytes);
    if (raw == nullptr) {
        return false;
    }
    for (int y = 0; y < kBlockSize; ++y) {
        storeRawRow(walk.canvas + anchor + (kBlockSize - 1 - y) * walk.width, raw + y * kBlockSize * 4,
                    kBlockSize);
    }
    const uint8_t* p = walk.params.take(2);
    if (p == nullptr) {
        return false;
    }
    const uint16_t rect = loadLe16(p);
    // The writer never sends an invalid rectangle, and the block's remaining bits cannot be found
    // without one: the payload is damaged.
    if (!blockRectValid(rect)) {
        return false;
    }
    uint32_t mode = 0;
    if (!walk.flags.readBits(2, mode)) {
        return false;
    }
    const int x0 = blockRectX(rect);
    const int y0 = blockRectY(rect);
    const int width = blockRectWidth(rect);
    const int height = blockRectHeight(rect);
    // The rectangle's top-left pixel; picture rows further down are lower in memory.
    const std::ptrdiff_t topLeft = anchor + (kBlockSize - 1 - y0) * walk.width + x0;

    if (mode == 0) {
        uint32_t fromPrevious = 0;
        if (!walk.flags.readBit(fromPrevious)) {
            return false;
        }
        const uint8_t* v = walk.params.take(4);
        if (v == nullptr) {
            return false;
        }
        const uint32_t vector = loadLe32(v);
        const std::ptrdiff_t source =
            topLeft + std::ptrdiff_t(vectorDy(vector)) * walk.width - vectorDx(vector);
        // source is the rectangle's top row and lowest its bottom row, height - 1 rows lower in
        // memory. A source out of bounds returns true without copying, so the raw pixels stay.
        const std::ptrdiff_t lowest = source - (height - 1) * walk.width;
        if (lowest < 0 || source + width > walk.pixelCount ||
            (fromPrevious != 0 && walk.previous == nullptr)) {
            return true;
        }
        for (int y = 0; y < height; ++y) {
            uint32_t* dst = walk.canvas + topLeft - y * walk.width;
            if (fromPrevious != 0) {
                std::memcpy(dst, walk.previous + source - y * walk.width, std::size_t(width) * 4);
            } else {
                copyRowForward(dst, walk.canvas + source - y * walk.width, width);
            }
        }
        return true;
    }
    if (mode == 1) {
        uint32_t block[kBlockSize * kBlockSize];
        // The MCU is decoded top-down into a local block with a positive stride, and only the
        // rectangle is copied out. A failed decode keeps the raw pixels.
        if (!m_jpeg.decodeBlock(reinterpret_cast<uint8_t*>(block), kBlockSize * 4)) {
            return true;
        }
        for (int y = 0; y < height; ++y) {
            std::memcpy(walk.canvas + topLeft - y * walk.width, block + (y0 + y) * kBlockSize + x0,
                        std::size_t(width) * 4);
        }
    }
    return true;
}

} // namespace zv
