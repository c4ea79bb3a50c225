// Tests of sequence export and replay.
#include "capture/demo/FileSequence.h"

#include "capture/demo/DemoDesktopSource.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zv {
namespace {

// Makes a fresh directory, named from the process id and a counter, and removes it in the
// destructor. The error_code overload keeps the destructor from throwing.
class TempDir {
  public:
    TempDir() {
        m_path = std::filesystem::temp_directory_path() /
                 ("zv_capture_test_" + std::to_string(::getpid()) + "_" + std::to_string(s_counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    // Keeps two TempDirs in the same process from getting the same name.
    static inline int s_counter = 0;
    std::filesystem::path m_path;
};

DemoConfig config() {
    DemoConfig c;
    c.width = 320;
    c.height = 200;
    c.scenario = DemoScenario::Mixed;
    c.seed = 11;
    return c;
}

// Two sources match when their dirty lists agree zone by zone and their frame buffers agree byte
// for byte over stride * height.
void expectSameFrame(CaptureSource& a, CaptureSource& b) {
    ASSERT_EQ(a.zoneCount(), b.zoneCount());
    for (int i = 0; i < a.zoneCount(); ++i) {
        const Rect& ra = a.dirtyRect(i);
        const Rect& rb = b.dirtyRect(i);
        EXPECT_TRUE(ra.left == rb.left && ra.top == rb.top && ra.right == rb.right && ra.bottom == rb.bottom)
            << i;
    }
    const FrameView fa = a.frameBuffer(), fb = b.frameBuffer();
    ASSERT_EQ(fa.stride, fb.stride);
    EXPECT_EQ(std::memcmp(fa.bits, fb.bits, static_cast<std::size_t>(fa.stride) * fa.height), 0);
}

// Exports 40 frames and checks the index. Then, at depth 24, a live source and a replay must agree
// on each capture's result, dirty lists and pixels, with frameNumber counting from 0.
TEST(FileSequence, ReplayGivesTheSameFramesAndDirtyLists) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(exportDemoSequence(dir.path(), config(), 40, &error)) << error;
    const auto index = readSequenceIndex(dir.path(), &error);
    ASSERT_TRUE(index.has_value()) << error;
    EXPECT_EQ(index->frameCount(), 40);
    EXPECT_EQ(index->width, 320);

    DemoDesktopSource live(config());
    FileSequenceSource replay(dir.path());
    CaptureOptions o;
    o.depth = 24;
    ASSERT_TRUE(live.start(o));
    ASSERT_TRUE(replay.start(o)) << replay.lastError();
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(live.captureFrame(), replay.captureFrame()) << n;
        expectSameFrame(live, replay);
        EXPECT_EQ(replay.frameNumber(), n);
    }
    EXPECT_TRUE(replay.atEnd());
    // Without looping, the replay reports nothing new once it has reached the end.
    EXPECT_FALSE(replay.captureFrame()); // nothing new after the end
}

TEST(FileSequence, LoopStartsOverWithEverythingDirty) {
    TempDir dir;
    ASSERT_TRUE(exportDemoSequence(dir.path(), config(), 3));
    // The second argument turns looping on: the fourth capture wraps to frame 0 with every zone
    // dirty.
    FileSequenceSource replay(dir.path(), true);
    ASSERT_TRUE(replay.start(CaptureOptions{}));
    for (int n = 0; n < 3; ++n)
        replay.captureFrame();
    ASSERT_TRUE(replay.captureFrame());
    EXPECT_EQ(replay.frameNumber(), 0);
    for (int i = 0; i < replay.zoneCount(); ++i)
        EXPECT_FALSE(replay.dirtyRect(i).empty());
}

// The index is intact, so start succeeds. The missing file for frame 1 only fails the second
// capture, and lastError names it.
TEST(FileSequence, MissingFrameFileIsReported) {
    TempDir dir;
    ASSERT_TRUE(exportDemoSequence(dir.path(), config(), 2));
    std::filesystem::remove(dir.path() / sequenceFrameName(1));
    FileSequenceSource replay(dir.path());
    ASSERT_TRUE(replay.start(CaptureOptions{}));
    EXPECT_TRUE(replay.captureFrame());
    EXPECT_FALSE(replay.captureFrame());
    EXPECT_NE(replay.lastError().find("frame_00001"), std::string::npos);
}

class BadIndexTest : public ::testing::TestWithParam<const char*> {};

// Writes the parameter as the index file. readSequenceIndex must reject it with a non-empty error,
// and start must fail too.
TEST_P(BadIndexTest, IsRejected) {
    TempDir dir;
    std::ofstream(dir.path() / "sequence.txt") << GetParam();
    std::string error;
    EXPECT_FALSE(readSequenceIndex(dir.path(), &error).has_value());
    EXPECT_FALSE(error.empty());
    FileSequenceSource replay(dir.path());
    EXPECT_FALSE(replay.start(CaptureOptions{}));
}

// Each string breaks the index one way: empty, no header line, a different number after the header
// word, zero or very large size, fewer frame lines than announced, a frame 1 where 0 is due, a
// frame line shorter than its counts, a second field of 99999, a non-number field, and a frame
// line before the frames line.
INSTANTIATE_TEST_SUITE_P(Cases, BadIndexTest,
                         ::testing::Values("", "size 10 10\nframes 0\n",
                                           "zelvane-sequence 2\nsize 10 10\nframes 0\n",
                                           "zelvane-sequence 1\nsize 0 10\nframes 0\n",
                                           "zelvane-sequence 1\nsize 99999 10\nframes 0\n",
                                           "zelvane-sequence 1\nsize 10 10\nframes 2\nframe 0 0\n",
                                           "zelvane-sequence 1\nsize 10 10\nframes 1\nframe 1 0\n",
                                           "zelvane-sequence 1\nsize 10 10\nframes 1\nframe 0 2 0 0 1 1\n",
                                           "zelvane-sequence 1\nsize 10 10\nframes 1\nframe 0 99999\n",
                                           "zelvane-sequence 1\nsize 10 10\nframes 1\nframe 0 1 0 0 x 1\n",
                                           "zelvane-sequence 1\nsize 10 10\nframe 0 0\nframes 1\n"));

} // namespace
} // namespace zv
