// First analysis of a dirty block: neighbour-difference signatures, the unchanged test and the
// record type that describes the block before any reference search.
#pragma once

#include <cstdint>

#include "codec/BlockRecord.h"
#include "common/Frame.h"

namespace zv {

// What the classifier needs to know beyond the block itself.
struct ClassifyInput {
    const FrameView* current = nullptr;
    // The picture the viewers hold from the last frame; null disables the unchanged test.
    const FrameView* previous = nullptr;
    int colourDepth = 24;              // bits per pixel sent (4, 8, 16, 24)
    bool photographicNeighbour = false; // the block to the left or above is already type 7
};

// Busy/quiet threshold of a row or column signature.
constexpr uint8_t kQuietSignature = 32;

// One routine per source depth, chosen once; identical apart from pixel width.
class BlockClassifier {
public:
    // sourceDepth 15, 16, 24 or 32; anything else leaves the classifier invalid.
    explicit BlockClassifier(int sourceDepth = 32);
    bool valid() const { return m_classify != nullptr; }
    int sourceDepth() const { return m_depth; }

    // record.x / record.y name the block. Fills the signatures, V, T, pixels, the type and, for
    // type 1 the colour (vector), for type 5 the patch rectangle (overlayRect). When the unchanged
    // test finds the block equal to the previous picture the stored signatures stay as they were.
    uint8_t classify(BlockRecord& record, const ClassifyInput& input) const {
        return m_classify(record, input);
    }

private:
    using ClassifyFn = uint8_t (*)(BlockRecord&, const ClassifyInput&);
    ClassifyFn m_classify = nullptr;
    int m_depth = 0;
};

// The rectangle bounded by the first and last non-zero row and column signatures (the part of a
// type-5 block that differs from its one-coloured border). Only meaningful when both exist.
uint16_t patchRectangle(const BlockRecord& record);

} // namespace zv
