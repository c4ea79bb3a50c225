// Recorded picture sequences: export of the demo desktop and replay of any such directory as a
// capture source, so that recorded screens can be encoded and benchmarked.
//
// Directory layout:
//   sequence.txt       index, one item per line:
//                        "zelvane-sequence 1"
//                        "size <width> <height>"
//                        "frames <count>"
//                        "frame <i> <n> <l t r b> x n"   dirty rectangles of frame i, screen pixels,
//                                                       inclusive (frame 0 is normally the whole screen)
//                      other lines ("scenario ...", "seed ...", "#...") are notes and ignored.
//   frame_00000.bgra   width x height pixels B,G,R,A, 4 bytes each, bottom row first.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/demo/DemoDesktop.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv {

struct SequenceIndex {
    int width = 0;
    int height = 0;
    std::vector<std::vector<Rect>> dirty; // one list per frame

    int frameCount() const { return static_cast<int>(dirty.size()); }
};

constexpr int kMaxSequenceSide = 16384;
constexpr int kMaxSequenceFrames = 1000000;
constexpr int kMaxSequenceRects = 4096;

std::string sequenceFrameName(int index);
// Reads and checks sequence.txt; nullopt (with a reason in error) when it is missing or malformed.
std::optional<SequenceIndex> readSequenceIndex(const std::filesystem::path& directory,
                                               std::string* error = nullptr);

// Writes frames 0 .. frames-1 of the demo desktop. False when the directory or a file cannot be written.
bool exportDemoSequence(const std::filesystem::path& directory, const DemoConfig& config, int frames,
                        std::string* error = nullptr);

// Replays a sequence directory. Each captureFrame() loads the next frame and marks its recorded dirty
// list; after the last frame it returns false (or starts over when looping, with everything dirty).
class FileSequenceSource : public CaptureSource {
  public:
    explicit FileSequenceSource(std::filesystem::path directory, bool loop = false);

    bool start(const CaptureOptions& options) override;
    void stop() override;
    bool captureFrame() override;

    const std::string& lastError() const { return m_error; }
    int frameCount() const { return m_index.frameCount(); }
    // Number of the frame the last captureFrame() loaded (-1 before the first).
    int frameNumber() const { return m_current; }
    // True once the last frame has been delivered (never while looping).
    bool atEnd() const { return !m_loop && m_current + 1 >= m_index.frameCount(); }

  private:
    bool loadFrame(int index);

    std::filesystem::path m_directory;
    bool m_loop;
    SequenceIndex m_index;
    FrameBuffer m_screen;
    int m_current = -1;
    std::string m_error;
};

} // namespace zv
