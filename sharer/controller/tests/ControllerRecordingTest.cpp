// Record while sharing: files written by the controller play back, rotate after five minutes of
// media time and follow the switch.
#include "recording/RecordingReader.h"
#include "sharer/controller/tests/ControllerTestSupport.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace zv {
namespace {

using test::ControllerRig;
using test::demoConfig;

// Holds a copy of every record in file order, plus the sum of byte 7 of each frame-ending packet,
// which the tests compare with the number of frame slots played.
struct Playback {
    std::vector<PacketBytes> records;
    uint32_t endTicks = 0;
};

// Reads until next() stops returning Record. Only frame parts and key-frame rectangles go to the
// decoder, and each of them must decode.
Playback play(RecordingReader& reader, FrameDecoder& decoder) {
    Playback out;
    RecordView record;
    while (reader.next(record) == RecordStatus::Record) {
        out.records.emplace_back(record.bytes.begin(), record.bytes.end());
        if (record.command() == kCmdFramePart || record.command() == kCmdKeyFrameRects) {
            EXPECT_TRUE(decoder.onPacket(record.bytes));
            // Only the packet that closes a frame adds to endTicks, so a frame sent in several
            // parts counts once.
            if (isFrameEnd(record.bytes)) {
                out.endTicks += record.bytes[7];
            }
        }
    }
    return out;
}

// Keeps only .kvr files and sorts them, so the order does not depend on the directory iteration
// order.
std::vector<std::filesystem::path> recordingFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".kvr") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// At 10 fps each slot is 100 ms, so 20 frames give a duration of 2000 ms. A key frame is requested
// before slot 10, so the index has entries at 0 ms and 10 × 100 = 1000 ms.
TEST(ControllerRecording, RecordingMadeWhileSharingPlaysBackTheFrames) {
    ControllerRig rig(demoConfig(DemoScenario::Typing), true);
    rig.controller->setRecordWhileSharing(true);
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    // Record while sharing is on before the start, so the start itself opens the first file.
    ASSERT_EQ(rig.listener.recordingsStarted.size(), 1u);
    for (int i = 0; i < 10; ++i) {
        rig.frame();
    }
    rig.controller->requestKeyFrame();
    for (int i = 0; i < 10; ++i) {
        rig.frame();
    }
    // The picture as the viewers hold it at the end, before the capture lets go of its buffers.
    const FrameView live = rig.source.frameBuffer();
    // Copies stride × height bytes in one block, starting at row(height - 1), so the snapshot
    // survives stopCapture releasing the capture's buffers.
    std::vector<uint8_t> pixels(std::size_t(live.stride) * live.height);
    std::memcpy(pixels.data(), live.row(live.height - 1), pixels.size());
    const FrameView expected{pixels.data(), live.width, live.height, live.depth, live.stride};
    // Stopping closes the open recording; false sends no 'f' text to viewers.
    rig.controller->stopCapture(false);
    ASSERT_EQ(rig.listener.recordingsClosed.size(), 1u);

    RecordingReader reader;
    ASSERT_EQ(reader.open(rig.listener.recordingsClosed[0]), RecordingOpenError::None);
    EXPECT_EQ(reader.frameRate(), 10);
    EXPECT_EQ(reader.session().width(), 320u);
    EXPECT_EQ(reader.session().height(), 240u);
    EXPECT_EQ(reader.session().codecKind(), kCodecKindBlock);
    EXPECT_EQ(reader.header().durationMs, 2000u);
    ASSERT_EQ(reader.index().size(), 2u);
    EXPECT_EQ(reader.index()[0].timeMs, 0u);
    EXPECT_EQ(reader.index()[1].timeMs, 1000u); // the key frame of slot 10

    FrameDecoder decoder;
    ASSERT_TRUE(decoder.open(int(reader.session().width()), int(reader.session().height()),
                             reader.session().decoderParameter()));
    const Playback playback = play(reader, decoder);
    ASSERT_FALSE(playback.records.empty());
    EXPECT_EQ(playback.records.front()[1], kCmdHeaderTables); // the coder tables open every file
    EXPECT_EQ(playback.endTicks, 20u); // the time base holds: one tick per slot, none twice
    // The decoded playback must match the live picture pixel for pixel, within the rig's lossy
    // setting.
    EXPECT_EQ(test::differingPixels(expected, decoder, rig.lossy), 0);

    // Every index entry points at the first packet of a key frame.
    for (const IndexEntry& entry : reader.index()) {
        // The entry's position is its pointer's distance from the start of the index.
        ASSERT_TRUE(reader.seekToEntry(std::size_t(&entry - reader.index().data())));
        RecordView record;
        ASSERT_EQ(reader.next(record), RecordStatus::Record);
        EXPECT_EQ(record.command(), kCmdKeyFrameRects);
    }
}

// At 1 fps each frame moves the media clock by 1000 ms. After 300 frames, 300 s is not yet past
// the rotation limit; the 301st frame is, so the first file closes and a second one opens.
TEST(ControllerRecording, FilesRotateAfterFiveMinutesOfMediaTime) {
    ControllerRig rig(demoConfig(DemoScenario::Idle, 160, 120));
    rig.controller->setRecordWhileSharing(true);
    ASSERT_EQ(rig.start(1), StartResult::Ok);
    for (int i = 0; i < 300; ++i) {
        rig.frame(1000);
    }
    EXPECT_EQ(rig.listener.recordingsClosed.size(), 0u);
    rig.frame(1000); // 301 s: past 300,034 ms
    ASSERT_EQ(rig.listener.recordingsClosed.size(), 1u);
    ASSERT_EQ(rig.listener.recordingsStarted.size(), 2u);
    for (int i = 0; i < 5; ++i) {
        rig.frame(1000);
    }
    rig.controller->stopCapture(false);

    const auto files = recordingFiles(rig.records.path());
    ASSERT_EQ(files.size(), 2u);
    RecordingReader first;
    ASSERT_EQ(first.open(rig.listener.recordingsClosed[0]), RecordingOpenError::None);
    // The first file holds exactly the 300 frames before the rotation: 300 × 1000 ms.
    EXPECT_EQ(first.header().durationMs, 300000u);
    RecordingReader second;
    ASSERT_EQ(second.open(rig.listener.recordingsStarted[1]), RecordingOpenError::None);
    ASSERT_FALSE(second.index().empty());
    EXPECT_EQ(second.index()[0].timeMs, 0u);
    // The frame that crossed the limit plus five more gives 6 frames, 6000 ms and 6 ticks, with
    // the new file's clock starting again at 0.
    EXPECT_EQ(second.header().durationMs, 6000u);
    FrameDecoder decoder;
    ASSERT_TRUE(decoder.open(160, 120, 24));
    const Playback playback = play(second, decoder);
    ASSERT_GE(playback.records.size(), 2u);
    // records[0] is the coder-table record, so the first frame record sits at index 1 and must be
    // a key frame.
    EXPECT_EQ(playback.records[1][1], kCmdKeyFrameRects); // the new file starts with a key frame
    EXPECT_EQ(playback.endTicks, 6u);
}

// Turning the switch off does not close the file at once; the next frame step closes it. A later
// key frame must not reopen a file while the switch is off.
TEST(ControllerRecording, SwitchingOffClosesTheFileAfterTheNextFrame) {
    ControllerRig rig(demoConfig(DemoScenario::Typing));
    rig.controller->setRecordWhileSharing(true);
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    rig.frame();
    rig.frame();
    EXPECT_TRUE(rig.controller->recording().isOpen());
    rig.controller->setRecordWhileSharing(false);
    rig.frame();
    EXPECT_FALSE(rig.controller->recording().isOpen());
    ASSERT_EQ(rig.listener.recordingsClosed.size(), 1u);
    rig.controller->requestKeyFrame();
    rig.frame(); // a key frame does not open a new file while the switch is off
    EXPECT_FALSE(rig.controller->recording().isOpen());
}

// After the last viewer leaves, only a key frame can open the next file. That file holds one key
// frame at 10 fps, so one index entry and 100 ms.
TEST(ControllerRecording, LastViewerGoneClosesTheFileAndTheNextKeyFrameOpensOne) {
    ControllerRig rig(demoConfig(DemoScenario::Typing));
    rig.controller->setRecordWhileSharing(true);
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    rig.frame();
    rig.frame();
    rig.controller->lastViewerGone();
    EXPECT_FALSE(rig.controller->recording().isOpen());
    rig.frame(); // deltas do not start a file: it must open with a full picture
    EXPECT_FALSE(rig.controller->recording().isOpen());
    rig.controller->requestKeyFrame();
    rig.frame();
    EXPECT_TRUE(rig.controller->recording().isOpen());
    EXPECT_EQ(rig.listener.recordingsStarted.size(), 2u);
    rig.controller->stopCapture(false);
    RecordingReader reader;
    ASSERT_EQ(reader.open(rig.listener.recordingsStarted[1]), RecordingOpenError::None);
    ASSERT_EQ(reader.index().size(), 1u);
    EXPECT_EQ(reader.header().durationMs, 100u);
}

TEST(ControllerRecording, UnwritableDirectoryLeavesRecordingOff) {
    ControllerRig rig(demoConfig(DemoScenario::Idle));
    // A plain file named "file" makes blocker / "Record" impossible to create as a directory.
    const std::filesystem::path blocker = rig.records.path() / "file";
    std::ofstream(blocker) << "x";
    rig.controller->setRecordWhileSharing(true);
    // A bandwidth of 200000 gives a budget of 200000 / 8 = 25000 bytes per millisecond.
    rig.controller->applySettings(10, 24, 200000);
    ASSERT_EQ(rig.controller->startCapture(blocker / "Record", 24, 3, 10, false), StartResult::Ok);
    // The failed directory switches record while sharing off, yet the start still returns Ok.
    EXPECT_FALSE(rig.controller->recordWhileSharing());
    rig.frame();
    rig.frame();
    EXPECT_FALSE(rig.controller->recording().isOpen());
    EXPECT_TRUE(rig.listener.recordingsStarted.empty());
    EXPECT_EQ(rig.controller->framesDone(), 2u); // sharing goes on
}

} // namespace
} // namespace zv
