// The sharer's frame encoder: finds the changed blocks of a captured frame, classifies them,
// searches moved content, and cuts the frame into screen-update messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/BlockClassifier.h"
#include "codec/BlockRecord.h"
#include "codec/PatchTable.h"
#include "codec/ReferenceSearch.h"
#include "codec/ScreenCodec.h"
#include "common/Frame.h"

namespace zv {

// Frame-packet constants shared by the encoder and the decoder.
namespace framepacket {
constexpr uint8_t kMarker = 28;
constexpr uint8_t kCommandUpdate = 'z';
constexpr uint8_t kCommandKeyFrameRects = 0xAC;
constexpr uint8_t kCommandFlowControl = 0x7F;
constexpr uint8_t kKindReset = 'l';
constexpr uint8_t kKindDelta = 'd';
constexpr uint8_t kKindRectangles = 'm';
constexpr std::size_t kEnvelopeBytes = 4;  // marker, command, u16 length
constexpr std::size_t kHeaderBytes = 8;    // envelope and first row, row count, kind, end byte
constexpr int kMaxRectangles = 30;
constexpr int kMaxBlockRows = 255;
} // namespace framepacket

// Receives the messages of one frame in order. Called on the thread that calls produceMessages().
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Before the first message of a key frame: the sender empties its queue of unsent messages.
    virtual void keyFrameStarts() {}
    // One complete packet; the bytes are valid during the call only.
    virtual void message(std::span<const uint8_t> packet) = 0;
};

// Collects the packets as byte vectors.
class MessageList : public MessageSink {
public:
    void keyFrameStarts() override { queueEmptied = true; }
    void message(std::span<const uint8_t> packet) override { packets.emplace_back(packet.begin(), packet.end()); }

    std::vector<std::vector<uint8_t>> packets;
    bool queueEmptied = false;
};

struct FrameSummary {
    bool keyFrame = false;
    int messages = 0;
    int slices = 0;
    std::size_t bytes = 0;  // all packets of the frame, envelopes included
    int level = 0;          // level in force after the adaptive step
};

// What the analysis of the last frame found.
struct FrameAnalysis {
    int analysedBlocks = 0;
    int typeCount[8] = {};
    int overlayReference = 0;  // type-6 blocks with a method-4 overlay
    int overlayJpeg = 0;
    SearchStats search;
};

enum class EncodeStatus { Encoded, BadGeometry };

// Use from one thread: encodeFrame() then produceMessages() once per captured frame; the other
// calls between frames. The frame buffer passed to encodeFrame() must stay unchanged until
// produceMessages() has returned (the writer reads the pixels from it).
class FrameEncoder {
public:
    static constexpr int kDefaultLevel = 6;
    static constexpr int kDefaultColourDepth = 24;
    static constexpr std::size_t kSmallFrameBytes = 10000;

    // Uses the ScreenCodec writer.
    FrameEncoder();
    // With a given writer (tests).
    explicit FrameEncoder(std::unique_ptr<ScreenCodec> writer);
    ~FrameEncoder();

    // 1..9; other values are ignored.
    void setLevel(int level);
    int level() const { return m_level; }
    // Bits per pixel sent: 4, 8, 16 or 24 (above 16 means 24). A change asks for a key frame.
    void setColourDepth(int depth);
    int colourDepth() const { return m_colourDepth; }
    // The next frame becomes a reset point for every viewer.
    void requestKeyFrame() { m_keyFrameSent = false; }
    bool keyFramePending() const { return !m_keyFrameSent; }

    // Analyses one frame. previous is the picture the viewers hold, i.e. the frame buffer as it
    // was when the last frame was encoded (the capture's previous-frame copy); dirty lists the
    // changed areas in picture coordinates, inclusive. Width and height must be multiples of 16
    // and give at most 255 block rows; both views share geometry and depth (15, 16, 24, 32).
    EncodeStatus encodeFrame(const FrameView& current, const FrameView& previous, std::span<const Rect> dirty);
    // The same, keeping its own copy of the previous frame (updated from the changed blocks).
    EncodeStatus encodeFrame(const FrameView& current, std::span<const Rect> dirty);

    // Writes the analysed frame's messages: the rectangle list (when there were dirty areas), the
    // slices, the end-of-frame marker on the last one (endMarker; the recording reads it as the
    // frame's duration) and after a key frame the extra empty reset message.
    FrameSummary produceMessages(MessageSink& sink, uint8_t endMarker = 1);
    std::vector<std::vector<uint8_t>> produceMessages(uint8_t endMarker = 1, FrameSummary* summary = nullptr);

    // Frees the grid, the tables and the previous-frame copy (capture stopped).
    void release();

    BlockGridView grid() const;
    int blockColumns() const { return m_blockColumns; }
    int blockRows() const { return m_blockRows; }
    const BlockRecord& record(int column, int row) const { return m_records[std::size_t(row) * m_blockColumns + column]; }
    const FrameAnalysis& analysis() const { return m_analysis; }
    std::size_t previousPatchCount() const { return m_previousTable.size(); }

private:
    bool prepareGrid(const FrameView& current);
    void collectDirtyBlocks(std::span<const Rect> dirty);
    void collectRectangles(std::span<const Rect> dirty);
    void endOfFrame();
    void emit(MessageSink& sink, std::span<const uint8_t> packet, FrameSummary& summary);
    std::size_t buildHeader(uint8_t* out, uint8_t command, std::size_t payload, int firstRow, int rowCount,
                            uint8_t kind, uint8_t end);

    std::unique_ptr<ScreenCodec> m_writer;
    BlockClassifier m_classifier;
    ReferenceSearch m_search;
    PatchTable m_previousTable;
    PatchTable m_currentTable;

    std::vector<BlockRecord> m_records;
    std::vector<uint8_t> m_dirtyBlocks;
    std::vector<int> m_analysed;  // block indices analysed this frame, ascending
    std::vector<Rect> m_rectangles;
    std::vector<uint8_t> m_ownPrevious;
    std::vector<uint8_t> m_packet;   // message being built
    std::vector<uint8_t> m_held;     // slice held back until we know whether it is the last one
    int m_width = 0;
    int m_height = 0;
    int m_depth = 0;
    int m_blockColumns = 0;
    int m_blockRows = 0;
    FrameView m_current;
    int m_level = kDefaultLevel;
    int m_colourDepth = kDefaultColourDepth;
    bool m_keyFrameSent = false;
    bool m_frameIsKey = false;
    bool m_haveFrame = false;
    bool m_dirtyReported = false;
    FrameAnalysis m_analysis;
};

} // namespace zv
