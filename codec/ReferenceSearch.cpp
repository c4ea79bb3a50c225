// Reference search: neighbour vectors, the last vector, patch lookups at content edges, the
// recent-vector search and the overlay choice.
#include "codec/ReferenceSearch.h"

#include <algorithm>
#include <cstring>

#include "codec/BlockClassifier.h"

namespace zv {

namespace {

constexpr int kBlock = 16;
constexpr uint16_t kFullRow = 0xFFFF;

// Longest run of set bits in a 16-bit mask: start and length (length 0 when empty).
void longestRun(uint32_t mask, int& start, int& length) {
    start = 0;
    length = 0;
    int runStart = 0;
    int run = 0;
    for (int j = 0; j < kBlock; ++j) {
        if (mask & (1u << j)) {
            if (run == 0) {
                runStart = j;
            }
            if (++run > length) {
                length = run;
                start = runStart;
            }
        } else {
            run = 0;
        }
    }
}

// Largest all-matching rectangle by (w - 1) x (h - 1), the measure the overlay choice uses.
bool largestRectangle(const uint16_t rows[16], uint16_t& rect) {
    int best = 0;
    int bestArea = 0;
    for (int r0 = 0; r0 < kBlock; ++r0) {
        uint32_t mask = kFullRow;
        for (int r1 = r0; r1 < kBlock; ++r1) {
            mask &= rows[r1];
            if (mask == 0) {
                break;
            }
            int start, length;
            longestRun(mask, start, length);
            const int h = r1 - r0 + 1;
            const int score = (length - 1) * (h - 1);
            if (score > best || (score == best && score > 0 && length * h > bestArea)) {
                best = score;
                bestArea = length * h;
                rect = packBlockRect(start, r0, length, h);
            }
        }
    }
    return best > 0;
}

int rectScore(uint16_t r) { return (blockRectWidth(r) - 1) * (blockRectHeight(r) - 1); }
int rectSpan(uint16_t r) { return (blockRectWidth(r) - 1) + (blockRectHeight(r) - 1); }

bool rectInside(uint16_t inner, uint16_t outer) {
    return blockRectX(inner) >= blockRectX(outer) && blockRectY(inner) >= blockRectY(outer) &&
           blockRectX(inner) + blockRectWidth(inner) <= blockRectX(outer) + blockRectWidth(outer) &&
           blockRectY(inner) + blockRectHeight(inner) <= blockRectY(outer) + blockRectHeight(outer);
}

bool samePixel(const uint8_t* a, const uint8_t* b, int bpp) {
    switch (bpp) {
    case 4: {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y;
    }
    case 3:
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    default:
        return a[0] == b[0] && a[1] == b[1];
    }
}

} // namespace

uint32_t packReference(Displacement d, int blockX, int pictureWidth) {
    int dx = d.dx;
    int dy = d.dy;
    if (dx > blockX) {
        dx -= pictureWidth;
        dy -= 1;
    }
    return packVector(dx, dy);
}

void ReferenceSearch::begin(const Frame& frame, PatchTable& previousTable, PatchTable& currentTable) {
    m_frame = frame;
    m_previousTable = &previousTable;
    m_currentTable = &currentTable;
    m_vectors.resize(std::size_t(frame.blockColumns) * frame.blockRows);
    m_haveLast = false;
    m_stats = {};
    // Motion usually goes on for several frames: keep last frame's vectors as first guesses,
    // except on a key frame, where nothing of the previous picture may be used.
    if (!frame.previous) {
        m_recentCount = 0;
    }
    for (int i = 0; i < m_recentCount; ++i) {
        m_recentHits[i] = (m_recentHits[i] + 1) / 2;
    }
}

bool ReferenceSearch::ready(int sourceBlock, int destBlock) const {
    // The reader paints blocks in block order, so the canvas holds this frame's content for blocks
    // before the destination and still the previous content for later ones; unchanged blocks
    // hold the same either way.
    return sourceBlock < destBlock || m_frame.records[sourceBlock].type == kRecordUnchanged;
}

bool ReferenceSearch::sourceUsable(int sx, int sy, int w, int h, uint8_t source, int destBlock) const {
    if (sx < 0 || sy < 0 || sx + w > m_frame.current.width || sy + h > m_frame.current.height) {
        return false;
    }
    if (source) {
        return m_frame.previous != nullptr;
    }
    const int c0 = sx / kBlock, c1 = (sx + w - 1) / kBlock;
    const int r0 = sy / kBlock, r1 = (sy + h - 1) / kBlock;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            if (!ready(r * m_frame.blockColumns + c, destBlock)) {
                return false;
            }
        }
    }
    return true;
}

bool ReferenceSearch::vectorAcceptable(const BlockRecord& r, Displacement d) const {
    if (d.source == 0 && d.dx == 0 && d.dy == 0) {
        return false;
    }
    if (d.source && !m_frame.previous) {
        return false;
    }
    // The reader checks the (rewritten) vector against the block's column and top row.
    const uint32_t v = packReference(d, r.x, m_frame.current.width);
    return r.x >= vectorDx(v) && r.y >= vectorDy(v);
}

bool ReferenceSearch::matchesWhole(int block, Displacement d) const {
    const BlockRecord& r = m_frame.records[block];
    const int sx = r.x - d.dx;
    const int sy = r.y - d.dy;
    if (!vectorAcceptable(r, d) || !sourceUsable(sx, sy, kBlock, kBlock, d.source, block)) {
        return false;
    }
    return areasEqual(m_frame.current, r.x, r.y, *pictureOf(d.source), sx, sy, kBlock, kBlock);
}

void ReferenceSearch::matchMap(int block, Displacement d, uint16_t rows[16]) const {
    const BlockRecord& r = m_frame.records[block];
    const FrameView& cur = m_frame.current;
    const FrameView& src = *pictureOf(d.source);
    const int bpp = cur.bytesPerPixel();
    for (int i = 0; i < kBlock; ++i) {
        rows[i] = 0;
        const int sy = r.y + i - d.dy;
        if (sy < 0 || sy >= cur.height) {
            continue;
        }
        const uint8_t* dst = cur.row(r.y + i) + std::size_t(r.x) * bpp;
        const uint8_t* srcRow = src.row(sy);
        int readyColumn = -1;
        bool columnReady = false;
        for (int j = 0; j < kBlock; ++j) {
            const int sx = r.x + j - d.dx;
            if (sx < 0 || sx >= cur.width) {
                continue;
            }
            if (d.source == 0) {
                const int c = sx / kBlock;
                if (c != readyColumn) {
                    readyColumn = c;
                    columnReady = ready((sy / kBlock) * m_frame.blockColumns + c, block);
                }
                if (!columnReady) {
                    continue;
                }
            }
            if (samePixel(dst + j * bpp, srcRow + std::size_t(sx) * bpp, bpp)) {
                rows[i] |= uint16_t(1u << j);
            }
        }
    }
}

// Whether a reference rectangle can reach the wire for this block: JPEG blocks at colour depths
// above 16 go out whole, so looking for rectangles there would only cost time.
bool ReferenceSearch::overlayUseful(const BlockRecord& r) const {
    if (m_frame.level == 1 || r.type < kRecordSolidWithPatch) {
        return false;
    }
    return r.type != kRecordPhotographic || m_frame.colourDepth <= 16;
}

void ReferenceSearch::setReference(int block, Displacement d) {
    BlockRecord& r = m_frame.records[block];
    r.type = kRecordBlockReference;
    r.vector = packReference(d, r.x, m_frame.current.width);
    r.source = d.source;
    r.overlayMethod = kOverlayNone;
    r.overlayRect = 0;
    m_vectors[block] = d;
    m_last = d;
    m_haveLast = true;
    remember(d);
    ++m_stats.blockReferences;
}

// Recent vectors are kept ordered by how many blocks they explained, so the movement of the
// largest object (the scrolled text, the dragged window) is tried first, and one-off repeats
// of content within the frame do not push it out.
void ReferenceSearch::remember(Displacement d) {
    int i = 0;
    while (i < m_recentCount && !(m_recent[i] == d)) {
        ++i;
    }
    if (i == m_recentCount) {
        if (m_recentCount < kRecentVectors) {
            ++m_recentCount;
        } else {
            i = kRecentVectors - 1;
        }
        m_recent[i] = d;
        m_recentHits[i] = 0;
    }
    ++m_recentHits[i];
    for (; i > 0 && m_recentHits[i] > m_recentHits[i - 1]; --i) {
        std::swap(m_recent[i], m_recent[i - 1]);
        std::swap(m_recentHits[i], m_recentHits[i - 1]);
    }
}

bool ReferenceSearch::tried(Displacement d) const {
    for (int i = 0; i < m_triedCount; ++i) {
        if (m_tried[i] == d) {
            return true;
        }
    }
    return false;
}

void ReferenceSearch::noteTried(Displacement d) {
    if (m_triedCount < int(m_tried.size())) {
        m_tried[m_triedCount++] = d;
    }
}

// The overlay choice. Rules of our own for methods 4 and 7 competing: a reference is exact and
// costs four bytes, so JPEG only takes a rectangle from a reference when its rectangle is clearly
// bigger and not already covered; a small reference rectangle only takes over from JPEG when it
// reaches beyond the JPEG rectangle towards a neighbour that is itself a block reference (the
// moved content continues there).
bool ReferenceSearch::propose(int block, uint8_t method, uint16_t rect, Displacement d) {
    BlockRecord& r = m_frame.records[block];
    const int level = m_frame.level;
    if (r.type < kRecordSolidWithPatch || level == 1 || (method != kOverlayReference && level < 3)) {
        return false;
    }
    if (method == kOverlayReference) {
        if (!vectorAcceptable(r, d)) {
            return false;
        }
        // A type-5 block that took a reference rectangle the writer cannot use (under 7 x 7)
        // would only be sent raw instead of as a patch.
        if (r.type == kRecordSolidWithPatch && (blockRectWidth(rect) < 7 || blockRectHeight(rect) < 7)) {
            return false;
        }
    }
    const uint8_t current = r.overlayMethod;
    bool accept = false;
    if (current == kOverlayNone || current == kOverlayExaminingPatch) {
        accept = true;
    } else if (current == method) {
        accept = rectScore(rect) > rectScore(r.overlayRect) ||
                 (method == kOverlayReference && rectScore(rect) == rectScore(r.overlayRect) && d.source == 1 &&
                  r.source == 0);
    } else if (method == kOverlayReference && current == kOverlayJpeg) {
        if (rectSpan(rect) > 20) {
            accept = true;
        } else if (!rectInside(rect, r.overlayRect)) {
            const int bc = r.x / kBlock, br = r.y / kBlock, bw = m_frame.blockColumns;
            auto isReference = [&](int c, int rr) {
                return c >= 0 && rr >= 0 && c < bw && rr < m_frame.blockRows &&
                       m_frame.records[rr * bw + c].type == kRecordBlockReference;
            };
            const int x0 = blockRectX(rect), y0 = blockRectY(rect);
            accept = (x0 == 0 && isReference(bc - 1, br)) || (y0 == 0 && isReference(bc, br - 1)) ||
                     (x0 + blockRectWidth(rect) == kBlock && isReference(bc + 1, br)) ||
                     (y0 + blockRectHeight(rect) == kBlock && isReference(bc, br + 1));
        }
    } else if (method == kOverlayJpeg && current == kOverlayReference) {
        accept = !rectInside(rect, r.overlayRect) && rectScore(rect) > 2 * rectScore(r.overlayRect);
    }
    if (!accept) {
        return false;
    }
    r.overlayMethod = method;
    r.overlayRect = rect;
    if (method == kOverlayReference) {
        r.vector = packReference(d, r.x, m_frame.current.width);
        r.source = d.source;
        m_vectors[block] = d;
        m_last = d;
        m_haveLast = true;
        remember(d);
        ++m_stats.overlays;
    }
    if (method == kOverlayJpeg && rectSpan(rect) > 24) {
        r.type = kRecordPhotographic;
        r.overlayMethod = kOverlayNone;
        r.overlayRect = 0;
        return true;
    }
    if (r.type == kRecordSolidWithPatch) {
        r.type = kRecordRaw;
    }
    return true;
}

// Tests the block against a neighbour's vector. Axis::Rows (neighbour above or below) looks for
// matching rows, Axis::Columns (neighbour left or right) for matching columns; when the neighbour
// only holds a reference overlay that reaches the shared edge, only the overlay's columns (or
// rows) are compared.
bool ReferenceSearch::tryNeighbour(int block, int neighbour, Axis axis, bool towardsNeighbourEdge) {
    const BlockRecord& n = m_frame.records[neighbour];
    uint32_t restrict = kFullRow;
    if (n.type != kRecordBlockReference) {
        if (n.overlayMethod != kOverlayReference) {
            return false;
        }
        const uint16_t o = n.overlayRect;
        // towardsNeighbourEdge: the edge of the neighbour that touches this block is its far edge
        // (bottom for the block above, right for the block to the left).
        if (axis == Axis::Rows) {
            const bool touches = towardsNeighbourEdge ? blockRectY(o) + blockRectHeight(o) == kBlock : blockRectY(o) == 0;
            if (!touches) {
                return false;
            }
            restrict = ((1u << blockRectWidth(o)) - 1) << blockRectX(o);
        } else {
            const bool touches = towardsNeighbourEdge ? blockRectX(o) + blockRectWidth(o) == kBlock : blockRectX(o) == 0;
            if (!touches) {
                return false;
            }
            restrict = ((1u << blockRectHeight(o)) - 1) << blockRectY(o);
        }
    }
    const Displacement d = m_vectors[neighbour];
    if (tried(d) && restrict == kFullRow) {
        return false;
    }
    noteTried(d);
    BlockRecord& r = m_frame.records[block];
    if (restrict == kFullRow && matchesWhole(block, d)) {
        setReference(block, d);
        return true;
    }
    if (!overlayUseful(r) || !vectorAcceptable(r, d)) {
        return false;
    }
    uint16_t rows[16];
    matchMap(block, d, rows);
    int start, length;
    uint16_t rect;
    if (axis == Axis::Rows) {
        uint32_t matching = 0;
        for (int i = 0; i < kBlock; ++i) {
            if ((rows[i] & restrict) == restrict) {
                matching |= 1u << i;
            }
        }
        longestRun(matching, start, length);
        int x0, w;
        longestRun(restrict, x0, w);
        rect = packBlockRect(x0, start, w, length);
    } else {
        uint32_t columns = kFullRow;
        for (int i = 0; i < kBlock; ++i) {
            if (restrict & (1u << i)) {
                columns &= rows[i];
            }
        }
        longestRun(columns, start, length);
        int y0, h;
        longestRun(restrict, y0, h);
        rect = packBlockRect(start, y0, length, h);
    }
    if (length >= 2) {
        propose(block, kOverlayReference, rect, d);
    }
    return false;
}

bool ReferenceSearch::neighbourVectors(int block, bool backwards) {
    const int bw = m_frame.blockColumns;
    const int c = block % bw;
    const int row = block / bw;
    if (!backwards) {
        if (row > 0 && tryNeighbour(block, block - bw, Axis::Rows, true)) {
            return true;
        }
        return c > 0 && tryNeighbour(block, block - 1, Axis::Columns, true);
    }
    if (row + 1 < m_frame.blockRows && tryNeighbour(block, block + bw, Axis::Rows, false)) {
        return true;
    }
    return c + 1 < bw && tryNeighbour(block, block + 1, Axis::Columns, false);
}

// A hit becomes a whole-block reference when it can, else the largest matching rectangle is
// offered as an overlay.
bool ReferenceSearch::extend(int block, Displacement d) {
    if (tried(d)) {
        return false;
    }
    noteTried(d);
    if (matchesWhole(block, d)) {
        setReference(block, d);
        return true;
    }
    const BlockRecord& r = m_frame.records[block];
    if (!overlayUseful(r) || !vectorAcceptable(r, d)) {
        return false;
    }
    uint16_t rows[16];
    matchMap(block, d, rows);
    uint16_t rect;
    if (largestRectangle(rows, rect)) {
        propose(block, kOverlayReference, rect, d);
    }
    return false;
}

// Looks the area up (previous frame first, then this frame) and keeps it in the current-frame
// table unless an equal patch is there already. Keeping it even after a previous-frame hit
// matters for scrolling: the old position changes in this frame and is dropped, and the content
// must stay findable at its new place for the next step.
bool ReferenceSearch::lookup(int x, int y, int w, int h, Displacement& hit) {
    ++m_stats.patchLookups;
    const FrameView& cur = m_frame.current;
    const uint32_t hash = patchHash(cur, x, y, w, h);
    bool found = false;
    if (m_frame.previous) {
        const FrameView& prev = *m_frame.previous;
        const PatchTable::Entry* e = m_previousTable->find(hash, w, h, [&](const PatchTable::Entry& e) {
            return (e.x != x || e.y != y) && areasEqual(cur, x, y, prev, e.x, e.y, w, h);
        });
        if (e) {
            hit = Displacement{int16_t(x - e->x), int16_t(y - e->y), 1};
            found = true;
        }
    }
    bool stored = false;
    const PatchTable::Entry* e = m_currentTable->find(hash, w, h, [&](const PatchTable::Entry& e) {
        if (!areasEqual(cur, x, y, cur, e.x, e.y, w, h)) {
            return false;
        }
        stored = true;
        return e.x != x || e.y != y;
    });
    if (e && !found) {
        hit = Displacement{int16_t(x - e->x), int16_t(y - e->y), 0};
        found = true;
    }
    if (!stored) {
        m_currentTable->insert(hash, x, y, w, h);
    }
    if (found) {
        ++m_stats.patchHits;
    }
    return found;
}

void ReferenceSearch::findPatch(int block) {
    BlockRecord& r = m_frame.records[block];
    const uint16_t rect = r.overlayRect;
    r.overlayMethod = kOverlayExaminingPatch;
    const int w = blockRectWidth(rect), h = blockRectHeight(rect);
    Displacement hit;
    // Single pixels and two-pixel specks match everywhere; they are not worth a lookup.
    if (w * h >= 4 && lookup(r.x + blockRectX(rect), r.y + blockRectY(rect), w, h, hit) && extend(block, hit)) {
        return;
    }
    // Our further search reaches patch blocks too: text on a plain background is mostly made of
    // them, and a scrolled line is found by its strip whatever kind of block it lands in.
    if (m_frame.level >= 2 && r.overlayMethod == kOverlayExaminingPatch) {
        searchStrips(block);
        if (r.type == kRecordBlockReference || r.overlayMethod == kOverlayReference) {
            return;
        }
    }
    if (r.type == kRecordSolidWithPatch && r.overlayMethod == kOverlayExaminingPatch) {
        // Refused below level 3: the block stays a patch block and the writer reads the rectangle.
        if (!propose(block, kOverlayExaminingPatch, rect, {})) {
            r.overlayRect = rect;
        }
    }
}

int ReferenceSearch::anchorRow(int block) const {
    const BlockRecord& r = m_frame.records[block];
    const int bw = m_frame.blockColumns;
    if (r.type == kRecordPhotographic) {
        for (int i = 0; i < kBlock; ++i) {
            int above;
            if (i > 0) {
                above = r.rowSignatures[i - 1];
            } else if (block >= bw) {
                above = m_frame.records[block - bw].rowSignatures[kBlock - 1];
            } else {
                continue;
            }
            if (r.rowSignatures[i] > above + 100) {
                return i;
            }
        }
        return -1;
    }
    if (r.rowSignatures[0] > kQuietSignature &&
        (block < bw || m_frame.records[block - bw].rowSignatures[kBlock - 1] <= kQuietSignature)) {
        return 0;
    }
    for (int i = 1; i < kBlock; ++i) {
        if (r.rowSignatures[i] > kQuietSignature && r.rowSignatures[i - 1] <= kQuietSignature) {
            return i;
        }
    }
    return -1;
}

int ReferenceSearch::anchorColumn(int block) const {
    const BlockRecord& r = m_frame.records[block];
    const int bw = m_frame.blockColumns;
    const bool hasLeft = block % bw != 0;
    if (r.type == kRecordPhotographic) {
        for (int j = 0; j < kBlock; ++j) {
            int left;
            if (j > 0) {
                left = r.columnSignatures[j - 1];
            } else if (hasLeft) {
                left = m_frame.records[block - 1].columnSignatures[kBlock - 1];
            } else {
                continue;
            }
            if (r.columnSignatures[j] > left + 100) {
                return j;
            }
        }
        return -1;
    }
    if (r.columnSignatures[0] > kQuietSignature &&
        (!hasLeft || m_frame.records[block - 1].columnSignatures[kBlock - 1] <= kQuietSignature)) {
        return 0;
    }
    for (int j = 1; j < kBlock; ++j) {
        if (r.columnSignatures[j] > kQuietSignature && r.columnSignatures[j - 1] <= kQuietSignature) {
            return j;
        }
    }
    return -1;
}

// The 8 x 8 area at the block's content edge (where a text line or a window starts), or for
// type 6 without an anchor column the strip of the line that starts at the anchor row.
void ReferenceSearch::searchAnchored(int block) {
    const BlockRecord& r = m_frame.records[block];
    const int row = anchorRow(block);
    if (row < 0) {
        return;
    }
    const int column = anchorColumn(block);
    int x, y = r.y + row, w, h;
    if (column >= 0) {
        x = r.x + column;
        w = std::min(8, m_frame.current.width - x);
        h = std::min(8, m_frame.current.height - y);
    } else if (r.type == kRecordRaw) {
        int end = row + 1;
        while (end < kBlock && r.rowSignatures[end] > kQuietSignature) {
            ++end;
        }
        x = r.x;
        w = kBlock;
        h = end - row;
    } else {
        return;
    }
    Displacement hit;
    if (w >= 2 && h >= 2 && lookup(x, y, w, h, hit)) {
        extend(block, hit);
    }
}

// Our further search (level 2 and up): the unchanged part of the block as a reference to the
// previous frame, then two strips anchored
// on one axis only: 16 x 8 from the block's left edge at the anchor row survives any vertical
// movement (scrolling by whole lines), 8 x 16 from the anchor column at the block's top survives
// horizontal movement; both stay findable because the same strips are stored for every block.
bool ReferenceSearch::recentVectors(int block) {
    for (int i = 0; i < m_recentCount; ++i) {
        const Displacement d = m_recent[i];
        if (!tried(d)) {
            noteTried(d);
            if (matchesWhole(block, d)) {
                setReference(block, d);
                return true;
            }
        }
    }
    return false;
}

void ReferenceSearch::furtherSearch(int block) {
    BlockRecord& r = m_frame.records[block];
    if (m_frame.previous && r.overlayMethod != kOverlayReference) {
        // The part of the block that did not change, as a reference to the previous frame.
        extend(block, Displacement{0, 0, 1});
        if (r.type == kRecordBlockReference) {
            return;
        }
    }
    searchStrips(block);
}

void ReferenceSearch::searchStrips(int block) {
    const BlockRecord& r = m_frame.records[block];
    const int row = anchorRow(block);
    Displacement hit;
    if (row >= 0) {
        const int y = r.y + row;
        const int h = std::min(8, m_frame.current.height - y);

        if (h >= 2 && lookup(r.x, y, kBlock, h, hit) && extend(block, hit)) {
            return;
        }
    }
    const int column = anchorColumn(block);
    if (column >= 0) {
        const int x = r.x + column;
        const int w = std::min(8, m_frame.current.width - x);
        if (w >= 2 && lookup(x, r.y, w, kBlock, hit)) {
            extend(block, hit);
        }
    }
}

// A raw block on the edge of a photographic area: the photographic part (the busy columns and
// rows that continue a type-7 neighbour) is offered as a JPEG rectangle.
void ReferenceSearch::proposePhotographicPart(int block) {
    BlockRecord& r = m_frame.records[block];
    if (m_frame.colourDepth <= 16 || m_frame.level < 3 || r.type != kRecordRaw) {
        return;
    }
    const int bw = m_frame.blockColumns;
    const int c = block % bw, row = block / bw;
    auto photo = [&](int cc, int rr) {
        return cc >= 0 && rr >= 0 && cc < bw && rr < m_frame.blockRows &&
               m_frame.records[rr * bw + cc].type == kRecordPhotographic;
    };
    const bool left = photo(c - 1, row), right = photo(c + 1, row);
    const bool above = photo(c, row - 1), below = photo(c, row + 1);
    if (!left && !right && !above && !below) {
        return;
    }
    // The busy run that continues the photographic neighbour's side; the whole block otherwise.
    auto range = [](const uint8_t* sig, bool fromStart, bool fromEnd, int& first, int& count) {
        first = 0;
        count = kBlock;
        if (fromStart && !fromEnd) {
            count = 0;
            while (count < kBlock && sig[count] > kQuietSignature) {
                ++count;
            }
        } else if (fromEnd && !fromStart) {
            first = kBlock;
            while (first > 0 && sig[first - 1] > kQuietSignature) {
                --first;
            }
            count = kBlock - first;
        }
    };
    int x0, w, y0, h;
    range(r.columnSignatures, left, right, x0, w);
    range(r.rowSignatures, above, below, y0, h);
    if (w >= 4 && h >= 4) {
        propose(block, kOverlayJpeg, packBlockRect(x0, y0, w, h), {});
    }
}

// A block that a vector explained before any lookup still leaves its patches in the table:
// otherwise content that keeps moving by references disappears from the tables after one step and
// a change of speed or direction could not be found again.
void ReferenceSearch::storePatches(int block, uint8_t classifiedType) {
    BlockRecord& r = m_frame.records[block];
    const uint8_t type = r.type;
    r.type = classifiedType;  // the anchors follow the classification
    auto store = [&](int x, int y, int w, int h) {
        if (w >= 2 && h >= 2) {
            m_currentTable->insert(patchHash(m_frame.current, x, y, w, h), x, y, w, h);
        }
    };
    const int row = anchorRow(block);
    const int column = anchorColumn(block);
    if (classifiedType == kRecordSolidWithPatch) {
        const uint16_t rect = patchRectangle(r);
        if (blockRectWidth(rect) * blockRectHeight(rect) >= 4) {
            store(r.x + blockRectX(rect), r.y + blockRectY(rect), blockRectWidth(rect), blockRectHeight(rect));
        }
    } else if (row >= 0 && column >= 0) {
        const int x = r.x + column, y = r.y + row;
        store(x, y, std::min(8, m_frame.current.width - x), std::min(8, m_frame.current.height - y));
    }
    {
        if (row >= 0) {
            store(r.x, r.y + row, kBlock, std::min(8, m_frame.current.height - r.y - row));
        }
        if (column >= 0) {
            store(r.x + column, r.y, std::min(8, m_frame.current.width - r.x - column), kBlock);
        }
    }
    r.type = type;
}

void ReferenceSearch::forwardPass(std::span<const int> blocks) {
    for (const int block : blocks) {
        BlockRecord& r = m_frame.records[block];
        if (r.type < kRecordRowColours) {
            continue;
        }
        m_triedCount = 0;
        const uint8_t classified = r.type;
        const bool keepsPatches = classified >= kRecordSolidWithPatch;
        if (neighbourVectors(block, false)) {
            if (keepsPatches) {
                storePatches(block, classified);
            }
            continue;
        }
        if (m_haveLast && !tried(m_last)) {
            noteTried(m_last);
            if (matchesWhole(block, m_last)) {
                setReference(block, m_last);
                if (keepsPatches) {
                    storePatches(block, classified);
                }
                continue;
            }
        }
        // The last-vector rule widened to the few vectors that explained most blocks lately (this
        // frame and the one before): a scroll or a drag that goes on is then found from its first
        // block on, at every level, for the price of one early-out compare per vector.
        if (recentVectors(block)) {
            if (keepsPatches) {
                storePatches(block, classified);
            }
            continue;
        }
        if (r.type == kRecordSolidWithPatch) {
            findPatch(block);
            continue;
        }
        if (r.type != kRecordRaw && r.type != kRecordPhotographic) {
            continue;
        }
        searchAnchored(block);
        if (r.type != kRecordBlockReference && m_frame.level >= 2) {
            furtherSearch(block);
        }
        if (r.type == kRecordRaw) {
            proposePhotographicPart(block);
        }
    }
}

void ReferenceSearch::wholeFromNeighbours(int block) {
    const int bw = m_frame.blockColumns;
    const int c = block % bw, row = block / bw;
    const int neighbours[2] = {row + 1 < m_frame.blockRows ? block + bw : -1, c + 1 < bw ? block + 1 : -1};
    for (const int n : neighbours) {
        if (n >= 0 && m_frame.records[n].type == kRecordBlockReference && matchesWhole(block, m_vectors[n])) {
            setReference(block, m_vectors[n]);
            return;
        }
    }
}

void ReferenceSearch::backwardPass(std::span<const int> blocks) {
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        const int block = *it;
        const BlockRecord& r = m_frame.records[block];
        if (r.type < kRecordRowColours || r.type == kRecordBlockReference) {
            continue;
        }
        m_triedCount = 0;
        if (r.overlayMethod == kOverlayReference) {
            // Our addition: a block that only holds a reference rectangle may still turn out to be
            // a whole-block reference of the neighbour below or to the right (the top rows of a
            // scrolled text, found before the vector was known); no new rectangles for it.
            wholeFromNeighbours(block);
            continue;
        }
        neighbourVectors(block, true);
    }
}

} // namespace zv
