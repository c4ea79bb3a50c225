// Finds moved and repeated content among a frame's changed blocks and turns it into block
// references and overlays (record type 4, overlay methods 4, 5 and 7).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/BlockRecord.h"
#include "codec/PatchTable.h"
#include "common/Frame.h"

namespace zv {

// Where a block's content comes from: destination minus source position in picture pixels,
// and which picture (0 the one being decoded, 1 the previous frame).
struct Displacement {
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t source = 0;

    bool operator==(const Displacement&) const = default;
};

// Vector as the writer sends it: a source left of the picture's column 0 is named through the
// previous memory row, (dx - width, dy - 1), as the reader expects.
uint32_t packReference(Displacement d, int blockX, int pictureWidth);

struct SearchStats {
    int blockReferences = 0;
    int overlays = 0;
    int patchLookups = 0;
    int patchHits = 0;
};

// Runs once per frame after classification. The tables belong to the encoder; the search reads
// the previous-frame table and adds the frame's own patches to the current-frame table.
class ReferenceSearch {
public:
    struct Frame {
        BlockRecord* records = nullptr;
        int blockColumns = 0;
        int blockRows = 0;
        FrameView current;
        const FrameView* previous = nullptr;  // null on a key frame: the viewer holds no picture yet
        int level = 6;
        int colourDepth = 24;
    };

    void begin(const Frame& frame, PatchTable& previousTable, PatchTable& currentTable);
    // Step 2 over the analysed blocks (ascending block indices).
    void forwardPass(std::span<const int> blocks);
    // Step 3 (24 and 32-bit sources) over the same blocks, walked backwards.
    void backwardPass(std::span<const int> blocks);
    const SearchStats& stats() const { return m_stats; }

    // Overlay choice; public for tests. Returns whether the proposal was taken.
    bool propose(int block, uint8_t method, uint16_t rect, Displacement d);

private:
    static constexpr int kRecentVectors = 8;

    enum class Axis { Rows, Columns };

    const FrameView* pictureOf(uint8_t source) const { return source ? m_frame.previous : &m_frame.current; }
    bool ready(int sourceBlock, int destBlock) const;
    bool sourceUsable(int sx, int sy, int w, int h, uint8_t source, int destBlock) const;
    bool vectorAcceptable(const BlockRecord& r, Displacement d) const;
    bool overlayUseful(const BlockRecord& r) const;
    bool matchesWhole(int block, Displacement d) const;
    void matchMap(int block, Displacement d, uint16_t rows[16]) const;

    bool tryNeighbour(int block, int neighbour, Axis axis, bool towardsNeighbourEdge);
    bool neighbourVectors(int block, bool backwards);
    bool extend(int block, Displacement d);
    bool lookup(int x, int y, int w, int h, Displacement& hit);
    void findPatch(int block);
    void searchAnchored(int block);
    void furtherSearch(int block);
    bool recentVectors(int block);
    void searchStrips(int block);
    void wholeFromNeighbours(int block);
    void storePatches(int block, uint8_t classifiedType);
    void proposePhotographicPart(int block);
    void setReference(int block, Displacement d);
    void remember(Displacement d);
    bool tried(Displacement d) const;
    void noteTried(Displacement d);
    int anchorRow(int block) const;
    int anchorColumn(int block) const;

    Frame m_frame;
    PatchTable* m_previousTable = nullptr;
    PatchTable* m_currentTable = nullptr;
    std::vector<Displacement> m_vectors;  // per block: the displacement behind type 4 / overlay 4
    std::array<Displacement, kRecentVectors> m_recent{};
    std::array<int, kRecentVectors> m_recentHits{};
    int m_recentCount = 0;
    bool m_haveLast = false;
    Displacement m_last;
    std::array<Displacement, 6> m_tried{};
    int m_triedCount = 0;
    SearchStats m_stats;
};

} // namespace zv
