// Frame encoder: dirty blocks -> classification -> reference search -> slices and messages.
#include "codec/FrameEncoder.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

constexpr int kBlock = 16;

} // namespace

FrameEncoder::FrameEncoder(std::unique_ptr<ScreenCodec> writer) : m_writer(std::move(writer)) {
    // The packet buffer is sized once for the largest slice plus its header, so produceMessages
    // never grows it.
    m_packet.resize(framepacket::kHeaderBytes + ScreenCodec::kMaxPayload);
    m_held.reserve(framepacket::kHeaderBytes + ScreenCodec::kMaxPayload);
    if (m_writer) {
        m_writer->setLevel(m_level);
        m_writer->setColourDepth(m_colourDepth);
    }
}

FrameEncoder::~FrameEncoder() = default;

void FrameEncoder::setLevel(int level) {
    // An out-of-range value leaves both the level and the writer untouched.
    if (level < 1 || level > 9) {
        return;
    }
    m_level = level;
    m_writer->setLevel(level);
}

void FrameEncoder::setColourDepth(int depth) {
    // Any depth above 16 maps to 24, so 32 becomes 24, while 15 or any other value is ignored.
    // Only a real change reconfigures the writer and requests a key frame.
    const int normalised = depth > 16 ? 24 : depth;
    if (normalised != 4 && normalised != 8 && normalised != 16 && normalised != 24) {
        return;
    }
    if (normalised != m_colourDepth) {
        m_colourDepth = normalised;
        m_writer->setColourDepth(normalised);
        requestKeyFrame();
    }
}

void FrameEncoder::release() {
    // Zeroing the dimensions makes the next prepareGrid rebuild the grid. Clearing m_current makes
    // it refresh every record's pixel pointer, and a key frame follows.
    m_records.clear();
    m_records.shrink_to_fit();
    m_dirtyBlocks.clear();
    m_analysed.clear();
    m_ownPrevious.clear();
    m_ownPrevious.shrink_to_fit();
    m_previousTable.clear();
    m_currentTable.clear();
    m_width = m_height = m_depth = m_blockColumns = m_blockRows = 0;
    m_current = FrameView{};
    m_haveFrame = false;
    m_keyFrameSent = false;
}

bool FrameEncoder::prepareGrid(const FrameView& current) {
    // Rejects null bits, sizes that are not whole blocks, more than 255 block rows, a width above
    // 32767, or a stride shorter than one row of pixels.
    if (!current.bits || current.width <= 0 || current.height <= 0 || current.width % kBlock != 0 ||
        current.height % kBlock != 0 || current.height / kBlock > framepacket::kMaxBlockRows ||
        current.width > 32767 || current.stride < std::ptrdiff_t(current.width) * current.bytesPerPixel()) {
        return false;
    }
    // The new depth is compared with m_depth before that field is updated. A depth the classifier
    // cannot handle fails before the grid is rebuilt.
    if (current.depth != m_depth) {
        m_classifier = BlockClassifier(current.depth);
        if (!m_classifier.valid()) {
            return false;
        }
    }
    // A new geometry or depth rebuilds every record with its block's pixel origin and forces a key
    // frame.
    if (current.width != m_width || current.height != m_height || current.depth != m_depth) {
        release();
        m_width = current.width;
        m_height = current.height;
        m_depth = current.depth;
        m_blockColumns = m_width / kBlock;
        m_blockRows = m_height / kBlock;
        const std::size_t blocks = std::size_t(m_blockColumns) * m_blockRows;
        m_records.assign(blocks, BlockRecord{});
        m_dirtyBlocks.assign(blocks, 0);
        m_analysed.reserve(blocks);
        for (int r = 0; r < m_blockRows; ++r) {
            for (int c = 0; c < m_blockColumns; ++c) {
                BlockRecord& rec = m_records[std::size_t(r) * m_blockColumns + c];
                rec.x = uint16_t(c * kBlock);
                rec.y = uint16_t(r * kBlock);
            }
        }
        m_keyFrameSent = false;
    }
    // Each record caches a pixel pointer, so the pointers must follow a moved buffer or a changed
    // stride.
    if (current.bits != m_current.bits || current.stride != m_current.stride) {
        for (BlockRecord& rec : m_records) {
            rec.pixels = current.pixel(rec.x, rec.y);
        }
    }
    m_current = current;
    return true;
}

void FrameEncoder::collectDirtyBlocks(std::span<const Rect> dirty) {
    // Only the flags set by the last frame are cleared, which avoids sweeping the whole grid.
    for (const int b : m_analysed) {
        m_dirtyBlocks[b] = 0;
    }
    m_analysed.clear();
    // A key frame analyses every block, whatever the dirty list says.
    if (m_frameIsKey) {
        for (int b = 0; b < int(m_records.size()); ++b) {
            m_analysed.push_back(b);
        }
        return;
    }
    for (const Rect& d : dirty) {
        // A rectangle is inclusive: right == 0 still covers column 0.
        if (d.empty() || d.right < 0 || d.bottom < 0 || d.left >= m_width || d.top >= m_height) {
            continue;
        }
        // Example: the rectangle 20,5 to 40,17 clamps and divides to columns 1..2 and block rows
        // 0..1, marking four blocks. Overlapping rectangles simply set the same flags again.
        const int c0 = std::max(0, d.left) / kBlock;
        const int c1 = std::min(m_width - 1, d.right) / kBlock;
        const int r0 = std::max(0, d.top) / kBlock;
        const int r1 = std::min(m_height - 1, d.bottom) / kBlock;
        for (int r = r0; r <= r1; ++r) {
            std::memset(&m_dirtyBlocks[std::size_t(r) * m_blockColumns + c0], 1, std::size_t(c1 - c0 + 1));
        }
    }
    // Scanning the flags gives indices in ascending order with no duplicates, which the neighbour
    // test in encodeFrame relies on.
    for (int b = 0; b < int(m_records.size()); ++b) {
        if (m_dirtyBlocks[b]) {
            m_analysed.push_back(b);
        }
    }
}

// Entries as the browser viewers read them; a rectangle that continues the previous one on the
// same rows is merged into it. Beyond 30 entries the last one grows to cover the rest, so no
// changed area is left out of a viewer's repaint.
void FrameEncoder::collectRectangles(std::span<const Rect> dirty) {
    m_rectangles.clear();
    m_dirtyReported = false;
    // A key frame reports the whole picture as one rectangle.
    if (m_frameIsKey) {
        m_rectangles.push_back(Rect{0, 0, m_width - 1, m_height - 1});
        m_dirtyReported = true;
        return;
    }
    for (const Rect& d : dirty) {
        if (d.empty() || d.right < 0 || d.bottom < 0 || d.left >= m_width || d.top >= m_height) {
            continue;
        }
        const Rect c{std::max(0, d.left), std::max(0, d.top), std::min(m_width - 1, d.right),
                     std::min(m_height - 1, d.bottom)};
        m_dirtyReported = true;
        if (!m_rectangles.empty()) {
            Rect& last = m_rectangles.back();
            // Example: 0,0..15,15 followed by 16,0..31,15 merges into 0,0..31,15.
            if (c.left == last.right + 1 && c.top == last.top && c.bottom == last.bottom) {
                last.right = c.right;
                continue;
            }
            // Once 30 entries exist, each further rectangle is folded into the bounding box of the
            // last entry.
            if (int(m_rectangles.size()) == framepacket::kMaxRectangles) {
                last = Rect{std::min(last.left, c.left), std::min(last.top, c.top), std::max(last.right, c.right),
                            std::max(last.bottom, c.bottom)};
                continue;
            }
        }
        m_rectangles.push_back(c);
    }
}

EncodeStatus FrameEncoder::encodeFrame(const FrameView& current, std::span<const Rect> dirty) {
    if (!prepareGrid(current)) {
        return EncodeStatus::BadGeometry;
    }
    // The copy uses the current stride, so a change of stride or height reallocates it as zeros.
    // That zeroed picture no longer matches the viewers' picture, hence the key frame.
    const std::size_t bytes = std::size_t(m_height) * current.stride;
    if (m_ownPrevious.size() != bytes) {
        m_ownPrevious.assign(bytes, 0);
        m_keyFrameSent = false;
    }
    FrameView previous{m_ownPrevious.data(), m_width, m_height, m_depth, current.stride};
    const EncodeStatus status = encodeFrame(current, previous, dirty);
    if (status != EncodeStatus::Encoded) {
        return status;
    }
    // The viewers' picture now holds this frame's content wherever a block was sent.
    const int bpp = current.bytesPerPixel();
    // Only blocks not classified as unchanged are copied, 16 rows of 16 pixels each, so the copy
    // follows exactly what was sent.
    for (const int b : m_analysed) {
        const BlockRecord& r = m_records[b];
        if (r.type == kRecordUnchanged) {
            continue;
        }
        for (int i = 0; i < kBlock; ++i) {
            std::memcpy(previous.row(r.y + i) + std::size_t(r.x) * bpp, current.row(r.y + i) + std::size_t(r.x) * bpp,
                        std::size_t(kBlock) * bpp);
        }
    }
    return status;
}

EncodeStatus FrameEncoder::encodeFrame(const FrameView& current, const FrameView& previous,
                                       std::span<const Rect> dirty) {
    if (!prepareGrid(current) || !previous.bits || previous.width != current.width ||
        previous.height != current.height || previous.depth != current.depth) {
        return EncodeStatus::BadGeometry;
    }
    // The key decision is kept in m_frameIsKey until produceMessages uses it.
    m_frameIsKey = !m_keyFrameSent;
    if (m_frameIsKey) {
        // A viewer that joins holds no picture: nothing of the previous frame may be used.
        m_previousTable.clear();
    }
    m_currentTable.clear();

    // This must run before collectDirtyBlocks replaces m_analysed. Last frame's blocks return to
    // unchanged, so every block not analysed now reads as unchanged in the neighbour test and in
    // endOfFrame.
    for (const int b : m_analysed) {
        m_records[b].type = kRecordUnchanged;
        m_records[b].overlayMethod = kOverlayNone;
    }
    collectDirtyBlocks(dirty);
    collectRectangles(dirty);

    // The unchanged test runs only while the previous-frame table holds patches (none right after
    // a reset), counted once at the start of the frame.
    const bool unchangedTest = !m_frameIsKey && !m_previousTable.empty();
    ClassifyInput input;
    input.current = &current;
    input.previous = unchangedTest ? &previous : nullptr;
    input.colourDepth = m_colourDepth;
    m_analysis = FrameAnalysis{};
    // Blocks are classified in ascending order, so the left and upper neighbours already hold this
    // frame's type, or unchanged, when the photographic-neighbour hint is formed.
    for (const int b : m_analysed) {
        const int c = b % m_blockColumns;
        input.photographicNeighbour = (c > 0 && m_records[b - 1].type == kRecordPhotographic) ||
                                      (b >= m_blockColumns && m_records[b - m_blockColumns].type == kRecordPhotographic);
        m_classifier.classify(m_records[b], input);
    }

    ReferenceSearch::Frame frame;
    frame.records = m_records.data();
    frame.blockColumns = m_blockColumns;
    frame.blockRows = m_blockRows;
    frame.current = current;
    // A key frame gives the search no previous picture, which matches the cleared previous table.
    frame.previous = m_frameIsKey ? nullptr : &previous;
    frame.level = m_level;
    frame.colourDepth = m_colourDepth;
    m_search.begin(frame, m_previousTable, m_currentTable);
    m_search.forwardPass(m_analysed);
    if (m_depth >= 24) {
        m_search.backwardPass(m_analysed);
    }

    m_analysis.analysedBlocks = int(m_analysed.size());
    m_analysis.search = m_search.stats();
    // Statistics only. The type is masked to index the eight counters.
    for (const int b : m_analysed) {
        const BlockRecord& r = m_records[b];
        ++m_analysis.typeCount[r.type & 7];
        if (r.type == kRecordRaw && r.overlayMethod == kOverlayReference) {
            ++m_analysis.overlayReference;
        }
        if (r.overlayMethod == kOverlayJpeg) {
            ++m_analysis.overlayJpeg;
        }
    }
    endOfFrame();
    // Lets produceMessages run once for this analysis.
    m_haveFrame = true;
    return EncodeStatus::Encoded;
}

// Patches whose area changed no longer show the previous frame and go; the finished frame's
// patches come in. Afterwards every entry equals the next frame's previous picture at its place.
void FrameEncoder::endOfFrame() {
    if (!m_previousTable.empty()) {
        const int bw = m_blockColumns;
        const std::vector<BlockRecord>& records = m_records;
        m_previousTable.removeIf([&](const PatchTable::Entry& e) {
            // Example: an entry at x 20 with width 30 covers columns 1..3, since (20+29)/16 = 3.
            // If any block under the entry is not unchanged, the entry is removed.
            const int c0 = e.x / kBlock, c1 = (e.x + e.width - 1) / kBlock;
            const int r0 = e.y / kBlock, r1 = (e.y + e.height - 1) / kBlock;
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    if (records[std::size_t(r) * bw + c].type != kRecordUnchanged) {
                        return true;
                    }
                }
            }
            return false;
        });
    }
    // The current table's entries join only after pruning, so this frame's own patches are never
    // tested against its changed blocks.
    m_previousTable.takeAll(m_currentTable);
}

// Copies pointers only, so the view is valid while the records and the frame buffer stay as they
// are.
BlockGridView FrameEncoder::grid() const {
    BlockGridView g;
    g.records = m_records.data();
    g.blockColumns = m_blockColumns;
    g.blockRows = m_blockRows;
    g.frame = m_current;
    return g;
}

std::size_t FrameEncoder::buildHeader(uint8_t* out, uint8_t command, std::size_t payload, int firstRow,
                                      int rowCount, uint8_t kind, uint8_t end) {
    out[0] = framepacket::kMarker;
    out[1] = command;
    storeLe16(out + 2, uint16_t(payload + 4));
    out[4] = uint8_t(firstRow);
    out[5] = uint8_t(rowCount);
    out[6] = kind;
    out[7] = end;
    return framepacket::kHeaderBytes + payload;
}

void FrameEncoder::emit(MessageSink& sink, std::span<const uint8_t> packet, FrameSummary& summary) {
    sink.message(packet);
    ++summary.messages;
    // Bytes include each envelope, and the adaptive level step compares against this total.
    summary.bytes += packet.size();
}

FrameSummary FrameEncoder::produceMessages(MessageSink& sink, uint8_t endMarker) {
    FrameSummary summary;
    // Without a fresh encodeFrame nothing is sent. A second call for the same frame returns an
    // empty summary.
    if (!m_haveFrame) {
        return summary;
    }
    m_haveFrame = false;
    const bool key = m_frameIsKey;
    summary.keyFrame = key;
    uint8_t* out = m_packet.data();
    // On a key frame the writer's streams restart and the sink drops its queue before any message
    // of this frame goes out.
    if (key) {
        m_writer->reset();
        sink.keyFrameStarts();
    }

    // Each rectangle is four signed 16-bit little-endian values. The first-row byte carries the
    // number of entries, and command 0xAC marks a key frame.
    if (m_dirtyReported) {
        uint8_t* p = out + framepacket::kHeaderBytes;
        for (const Rect& r : m_rectangles) {
            storeLe16(p, uint16_t(int16_t(r.left)));
            storeLe16(p + 2, uint16_t(int16_t(r.top)));
            storeLe16(p + 4, uint16_t(int16_t(r.right)));
            storeLe16(p + 6, uint16_t(int16_t(r.bottom)));
            p += 8;
        }
        const std::size_t n = buildHeader(out, key ? framepacket::kCommandKeyFrameRects : framepacket::kCommandUpdate,
                                          m_rectangles.size() * 8, int(m_rectangles.size()), 0,
                                          framepacket::kKindRectangles, 0);
        emit(sink, {out, n}, summary);
    }

    const BlockGridView g = grid();
    bool held = false;
    int row = 0;
    int column = 0;
    while (row < m_blockRows) {
        // The writer fills the payload after the header and reports which block rows it covers and
        // where to resume.
        const SliceResult s = m_writer->encode(out + framepacket::kHeaderBytes, g, row, column);
        // A slice that is empty, or longer than kMaxPayload, is not sent, but the loop still moves
        // on.
        if (s.rowCount > 0 && s.length > 0 && s.length <= ScreenCodec::kMaxPayload) {
            // Each accepted slice is held back, and the one held before goes out only now. Only
            // after the loop is it known which slice is last and gets the end marker.
            if (held) {
                emit(sink, m_held, summary);
            }
            // Only the first slice sent in a key frame is a reset, which makes the decoder restart
            // its streams.
            const uint8_t kind = key && summary.slices == 0 ? framepacket::kKindReset : framepacket::kKindDelta;
            const std::size_t n = buildHeader(out, framepacket::kCommandUpdate, s.length, s.firstRow, s.rowCount, kind, 0);
            m_held.assign(out, out + n);
            held = true;
            ++summary.slices;
        }
        // A writer that does not move on would loop for ever; what is left is then not sent.
        if (s.nextRow < row || (s.nextRow == row && s.nextColumn <= column)) {
            break;
        }
        row = s.nextRow;
        column = s.nextColumn;
    }
    // When no slice was produced, an empty message still carries the end marker, so the frame
    // completes for the viewer.
    if (held) {
        m_held[7] = endMarker;
        emit(sink, m_held, summary);
    } else {
        const uint8_t kind = key ? framepacket::kKindReset : framepacket::kKindDelta;
        const std::size_t n = buildHeader(out, framepacket::kCommandUpdate, 0, 0, 0, kind, endMarker);
        emit(sink, {out, n}, summary);
    }
    // After a key frame an empty reset message follows with end byte 0, and the writer restarts
    // again. The key frame counts as sent only at this point.
    if (key) {
        const std::size_t n = buildHeader(out, framepacket::kCommandUpdate, 0, 0, 0, framepacket::kKindReset, 0);
        emit(sink, {out, n}, summary);
        m_writer->reset();
        m_keyFrameSent = true;
    }
    // A frame under 10000 bytes lowers the level by one, down to no less than 1; this step never
    // raises it.
    if (summary.bytes < kSmallFrameBytes && m_level > 1) {
        setLevel(m_level - 1);
    }
    summary.level = m_level;
    return summary;
}

std::vector<std::vector<uint8_t>> FrameEncoder::produceMessages(uint8_t endMarker, FrameSummary* summary) {
    // A convenience form that collects packets in a MessageList. The summary is stored only when a
    // pointer is given.
    MessageList list;
    const FrameSummary s = produceMessages(list, endMarker);
    if (summary) {
        *summary = s;
    }
    return std::move(list.packets);
}

} // namespace zv
