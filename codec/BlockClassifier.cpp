// First analysis of a dirty block, instantiated once per source depth.
#include "codec/BlockClassifier.h"

#include <cstring>

#include "codec/SourcePixels.h"

namespace zv {

namespace {

// Each record covers 16 x 16 pixels, so signatures hold one byte per row and one per column.
constexpr int kBlock = 16;

// Transitions can reach 480: 16 rows of 15 horizontal pairs plus 15 vertical pairs in each of 16
// columns.
struct Signatures {
    uint8_t rows[kBlock];
    uint8_t columns[kBlock];
    uint32_t variation;
    uint32_t transitions;
};

template <class P>
void computeSignatures(const FrameView& frame, int x, int y, Signatures& out) {
    // Two alternating rows, picked by i & 1, keep the row above available for vertical differences
    // without copying the block.
    uint32_t line[2][kBlock];
    uint32_t columnOr[kBlock] = {};
    uint32_t all = 0;
    uint32_t transitions = 0;
    for (int i = 0; i < kBlock; ++i) {
        const uint8_t* row = frame.row(y + i) + x * P::kBytes;
        uint32_t* cur = line[i & 1];
        for (int j = 0; j < kBlock; ++j) {
            cur[j] = P::load(row + j * P::kBytes);
        }
        uint32_t rowOr = 0;
        for (int j = 0; j + 1 < kBlock; ++j) {
            const uint32_t d = cur[j] ^ cur[j + 1];
            rowOr |= d;
            transitions += d != 0;
        }
        out.rows[i] = P::fold(rowOr);
        all |= rowOr;
        if (i > 0) {
            const uint32_t* above = line[(i - 1) & 1];
            for (int j = 0; j < kBlock; ++j) {
                const uint32_t d = cur[j] ^ above[j];
                columnOr[j] |= d;
                transitions += d != 0;
            }
        }
    }
    for (int j = 0; j < kBlock; ++j) {
        out.columns[j] = P::fold(columnOr[j]);
        all |= columnOr[j];
    }
    out.variation = P::fold(all);
    out.transitions = transitions;
}

// Cheap summaries first; the 16 row compares only when they all agree.
template <class P>
bool unchangedSincePrevious(const BlockRecord& record, const Signatures& s, const FrameView& cur,
                            const FrameView& prev) {
    // The stored signatures come from the last time this block was classified as changed. They are
    // cheap rejections, and the row memcmp below alone decides equality.
    if (record.transitions != s.transitions) {
        return false;
    }
    const int x = record.x;
    const int y = record.y;
    const std::size_t offset = std::size_t(x) * P::kBytes;
    // Compares only the first 4 bytes of the bottom row: one pixel at 32 bits, two at 15 or 16
    // bits.
    if (std::memcmp(cur.row(y + kBlock - 1) + offset, prev.row(y + kBlock - 1) + offset, 4) != 0) {
        return false;
    }
    // Only rows and columns 8 to 11 are sampled before the full compare.
    for (int i = 8; i < 12; ++i) {
        if (record.rowSignatures[i] != s.rows[i] || record.columnSignatures[i] != s.columns[i]) {
            return false;
        }
    }
    for (int i = 0; i < kBlock; ++i) {
        if (std::memcmp(cur.row(y + i) + offset, prev.row(y + i) + offset, kBlock * P::kBytes) != 0) {
            return false;
        }
    }
    return true;
}

// Both helpers test the half-open range [from, to).
bool allZero(const uint8_t* s, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (s[i] != 0) {
            return false;
        }
    }
    return true;
}

bool allNonZero(const uint8_t* s, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (s[i] == 0) {
            return false;
        }
    }
    return true;
}

// Screen noise (dithering, anti-aliased text on a gradient) has high V like photographs but its
// row and column signatures disagree bit by bit; photographs light up the same high bits
// everywhere, so their XOR-fold stays small. A large XOR-fold therefore means "send raw".
bool noisy(const Signatures& s) {
    uint8_t x = 0;
    for (int i = 0; i < kBlock; ++i) {
        // All 32 signatures are folded together by XOR. Rows and columns all 0x80 cancel to 0, so
        // the block is not noisy.
        x ^= s.rows[i] ^ s.columns[i];
    }
    return x > 200;
}

bool photographic(const Signatures& s, const ClassifyInput& in) {
    // Blocks sent at 4 or 8 bits per pixel are never photographic.
    if (in.colourDepth < 9) {
        return false;
    }
    if (!allNonZero(s.rows, 0, 8) || !allNonZero(s.columns, 0, 8)) {
        return false;
    }
    if (s.variation > 200 && noisy(s)) {
        return false;
    }
    const uint32_t t = s.transitions;
    const uint32_t v = s.variation;
    // Example: t = 150 and v = 120 give raw without a photographic neighbour and photographic with
    // one. Any v below 30 passes this test.
    if (t < 200 && v >= 30 && (t < 101 || (v >= 100 && !in.photographicNeighbour))) {
        return false;
    }
    return true;
}

template <class P>
uint8_t classifyBlock(BlockRecord& record, const ClassifyInput& in) {
    const FrameView& cur = *in.current;
    // Clears per-frame outputs so values from an earlier classification of this record cannot leak
    // into the new one.
    record.overlayMethod = kOverlayNone;
    record.overlayRect = 0;
    record.vector = 0;
    record.source = 0;
    record.pixels = cur.pixel(record.x, record.y);

    Signatures s;
    computeSignatures<P>(cur, record.x, record.y, s);
    if (in.previous && unchangedSincePrevious<P>(record, s, cur, *in.previous)) {
        record.type = kRecordUnchanged;
        return record.type;
    }
    // These are stored only for changed blocks; the next frame's unchanged test compares against
    // them.
    std::memcpy(record.rowSignatures, s.rows, kBlock);
    std::memcpy(record.columnSignatures, s.columns, kBlock);
    record.variation = s.variation;
    record.transitions = s.transitions;

    const bool rowsUniform = allZero(s.rows, 0, kBlock);
    const bool columnsUniform = allZero(s.columns, 0, kBlock);
    uint8_t type;
    if (rowsUniform && columnsUniform) {
        type = kRecordSolid;
        record.vector = P::load(record.pixels);
    } else if (rowsUniform) {
        type = kRecordRowColours;
    } else if (columnsUniform) {
        type = kRecordColumnColours;
    } else if (s.rows[0] == 0 && s.rows[15] == 0 && s.columns[0] == 0 && s.columns[15] == 0) {
        type = kRecordSolidWithPatch;
        record.overlayRect = patchRectangle(record);
    } else if (photographic(s, in)) {
        type = kRecordPhotographic;
    } else {
        type = kRecordRaw;
    }
    record.type = type;
    return type;
}

} // namespace

// Any other depth leaves m_classify null and m_depth 0, so valid() is false.
BlockClassifier::BlockClassifier(int sourceDepth) {
    switch (sourceDepth) {
    case 15:
        m_classify = &classifyBlock<source::Pixel15>;
        break;
    case 16:
        m_classify = &classifyBlock<source::Pixel16>;
        break;
    case 24:
        m_classify = &classifyBlock<source::Pixel24>;
        break;
    case 32:
        m_classify = &classifyBlock<source::Pixel32>;
        break;
    default:
        return;
    }
    m_depth = sourceDepth;
}

uint16_t patchRectangle(const BlockRecord& r) {
    int top = 0, bottom = kBlock - 1, left = 0, right = kBlock - 1;
    // Zero signatures are trimmed from each side. Rows 0–3 and 12–15 zero with columns 0–4 and
    // 11–15 zero give left 5, top 4, width 6, height 8. All-zero rows stop top at 15, giving
    // height 1.
    while (top < kBlock - 1 && r.rowSignatures[top] == 0) {
        ++top;
    }
    while (bottom > top && r.rowSignatures[bottom] == 0) {
        --bottom;
    }
    while (left < kBlock - 1 && r.columnSignatures[left] == 0) {
        ++left;
    }
    while (right > left && r.columnSignatures[right] == 0) {
        --right;
    }
    return packBlockRect(left, top, right - left + 1, bottom - top + 1);
}

} // namespace zv
