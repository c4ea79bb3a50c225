// Tests of the recording writer: file layout, index, rotation, start statuses and crash safety.
#include "recording/RecordingWriter.h"

#include "common/ByteOrder.h"
#include "recording/RecordingReader.h"
#include "recording/tests/RecordingTestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::test {
namespace {

constexpr uint8_t kRate = 10;
// At 10 frames per second one tick is 100 ms, which turns tick counts into expected durations and
// index times.
constexpr uint32_t kFrameMs = 1000 / kRate;

// A sound format of the base size plus `extra` bytes, filled with 0x55. Bytes 16–17 hold `extra`
// as little-endian 16 bits, and the writer checks this count against the total length.
std::vector<uint8_t> soundFormat(uint16_t extra) {
    std::vector<uint8_t> format(kSoundFormatBaseSize + extra, 0x55);
    format[16] = static_cast<uint8_t>(extra);
    format[17] = static_cast<uint8_t>(extra >> 8);
    return format;
}

class RecordingWriterTest : public TempDirFixture {
  protected:
    void SetUp() override {
        TempDirFixture::SetUp();
        // tm_mon counts from 0, so 11 is December. This fixed time gives the manual name
        // "12_12_13_45_09".
        m_clock.calendar.tm_mon = 11;
        m_clock.calendar.tm_mday = 12;
        m_clock.calendar.tm_hour = 13;
        m_clock.calendar.tm_min = 45;
        m_clock.calendar.tm_sec = 9;
        // Every test starts from a configured writer without sound.
        ASSERT_TRUE(m_writer.configure(setup({})));
    }

    RecordingSetup setup(std::vector<uint8_t> sound) {
        RecordingSetup s;
        s.directory = m_dir;
        s.frameRate = kRate;
        s.width = 640;
        s.height = 480;
        // Each stream-info byte is 0xA0 plus its position, so its bytes can be recognized in the
        // session description.
        for (std::size_t i = 0; i < s.streamInfo.size(); ++i) {
            s.streamInfo[i] = static_cast<uint8_t>(0xA0 + i);
        }
        s.soundFormat = std::move(sound);
        return s;
    }

    // One frame slot: write the frame, then let the clock move on by `ticks` frames.
    void frame(bool key, uint8_t ticks = 1, uint8_t seed = 0) {
        // Two packets per frame. The bytes are also appended to m_written, so tests can compare
        // the records area with everything written.
        const auto bytes = makeFrame(key, 2, ticks, seed);
        m_written.insert(m_written.end(), bytes.begin(), bytes.end());
        m_writer.addFrame(bytes, key);
        m_clock.ticks += ticks;
        m_clock.mediaMs += ticks * kFrameMs;
    }

    std::filesystem::path startFile(std::string_view name) {
        std::filesystem::path path;
        EXPECT_EQ(m_writer.start(name, &path), RecordingStartStatus::Started);
        return path;
    }

    FakeRecordingClock m_clock;
    ObserverLog m_events;
    RecordingWriter m_writer{m_clock, &m_events};
    std::vector<uint8_t> m_written;
};

TEST_F(RecordingWriterTest, FileLayoutWithoutSound) {
    const std::vector<uint8_t> tables = makePacket('b', std::vector<uint8_t>(50, 7));
    m_writer.setCoderTables(tables);
    // 500 ticks have passed before the start, yet the duration below counts only from the file's
    // first key frame.
    m_clock.ticks = 500; // the file's time counts from its own first key frame
    const auto path = startFile("layout");
    EXPECT_EQ(path, m_dir / "layout.kvr");
    frame(true, 2);
    frame(false, 3);
    m_writer.stop();

    const auto file = readFileBytes(path);
    ASSERT_GE(file.size(), kRecordsOffset);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "TVR1");
    EXPECT_EQ(loadLe16(file.data() + 4), 64);
    EXPECT_EQ(loadLe16(file.data() + 6), 1600);
    // The duration is the 2 + 3 = 5 ticks after the first key frame, at 100 ms each.
    EXPECT_EQ(loadLe32(file.data() + 8), 500u); // 5 ticks at 10 frames per second
    // Byte 12 is 20. Byte 14 is 0 when there is no sound, and bytes 15–19 stay zero.
    EXPECT_EQ(file[12], 20);
    EXPECT_EQ(file[13], kRate);
    EXPECT_EQ(file[14], 0);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 15, file.begin() + 20), std::vector<uint8_t>(5, 0));

    // The 44-byte session description follows the 20-byte header: width at +4, height at +8, frame
    // rate at +24.
    const std::span<const uint8_t> session(file.data() + 20, 44);
    EXPECT_EQ(loadLe32(session.data() + 4), 640u);
    EXPECT_EQ(loadLe32(session.data() + 8), 480u);
    EXPECT_EQ(loadLe32(session.data() + 24), kRate);
    // Bytes 14–15 of the description come straight from streamInfo (0xAE, 0xAF), so fields the
    // writer does not set keep the stream info's values.
    EXPECT_EQ(loadLe16(session.data() + 14), 0xAFAE); // the rest of the stream info is kept
    EXPECT_EQ(session[0], 0xA0);

    // The first index entry is time 0, pointing just past the coder tables, which open the records
    // area.
    EXPECT_EQ(loadLe32(file.data() + 64), 0u);
    EXPECT_EQ(loadLe32(file.data() + 68), 1600u + tables.size());
    // The rest of the 192-entry index stays zero.
    EXPECT_TRUE(std::all_of(file.begin() + 72, file.begin() + 1600, [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> records(tables);
    records.insert(records.end(), m_written.begin(), m_written.end());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1600, file.end()), records);
    EXPECT_EQ(m_events.started, std::vector{path});
    EXPECT_EQ(m_events.stopped, std::vector{path});
    // One request: the file was started outside a key frame.
    EXPECT_EQ(m_events.keyFramesWanted, 1);
}

struct SoundLayoutCase {
    uint16_t extraBytes;
    bool sound;
    uint16_t indexOffset;
    std::size_t capacity;
};

class SoundLayoutTest : public RecordingWriterTest, public ::testing::WithParamInterface<SoundLayoutCase> {};

// Without sound the index starts at 64 and holds (1600 − 64) / 8 = 192 entries. A sound format of
// 18 base bytes plus 12 extra moves the index to 94, leaving 188 entries: 1506 / 8 rounded down.
// With no extra bytes the index sits at 82, leaving 189.
TEST_P(SoundLayoutTest, IndexFollowsTheSoundFormat) {
    const auto& c = GetParam();
    const auto format = c.sound ? soundFormat(c.extraBytes) : std::vector<uint8_t>{};
    ASSERT_TRUE(m_writer.configure(setup(format)));
    EXPECT_EQ(m_writer.indexCapacity(), c.capacity);
    const auto path = startFile("sound");
    frame(true);
    m_writer.stop();

    const auto file = readFileBytes(path);
    ASSERT_GE(file.size(), kRecordsOffset);
    EXPECT_EQ(loadLe16(file.data() + 4), c.indexOffset);
    // With sound, byte 14 is 10 and the session word at +24 gets bit 24 next to the frame rate.
    EXPECT_EQ(file[14], c.sound ? 10 : 0);
    EXPECT_EQ(loadLe32(file.data() + 20 + 24), (c.sound ? 1u << 24 : 0u) | kRate);
    // The sound format is stored unchanged right after the session description, at 64.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 64, file.begin() + 64 + format.size()), format);
    // No coder tables are set, so the first frame starts the records area at 1600.
    EXPECT_EQ(loadLe32(file.data() + c.indexOffset + 4), 1600u);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundLayoutTest,
                         ::testing::Values(SoundLayoutCase{0, false, 64, 192},
                                           SoundLayoutCase{12, true, 94, 188},
                                           SoundLayoutCase{0, true, 82, 189}));

TEST_F(RecordingWriterTest, RejectsMalformedSoundFormats) {
    // A format one byte shorter than its count declares is refused.
    auto wrongCount = soundFormat(12);
    wrongCount.pop_back();
    EXPECT_FALSE(m_writer.configure(setup(wrongCount)));
    // Ten bytes are shorter than the base format.
    EXPECT_FALSE(m_writer.configure(setup(std::vector<uint8_t>(10, 0))));
    // 64 + 18 + 1518 reaches exactly 1600, leaving no room for one 8-byte entry. Eight bytes fewer
    // leave exactly one.
    EXPECT_FALSE(m_writer.configure(setup(soundFormat(1600 - 64 - 18)))); // no room for one entry
    EXPECT_TRUE(m_writer.configure(setup(soundFormat(1600 - 64 - 18 - 8))));
}

TEST_F(RecordingWriterTest, ReconfiguringKeepsTheOpenFilesLayout) {
    const auto first = startFile("before");
    frame(true);
    ASSERT_TRUE(m_writer.configure(setup(soundFormat(12))));
    // The reconfigure added sound, yet the open file still reports the capacity of the layout it
    // started with.
    EXPECT_EQ(m_writer.indexCapacity(), 192u);
    frame(true);
    m_writer.setAutomatic(true);
    // Automatic mode and more than five minutes of media time make the next key frame rotate.
    m_clock.mediaMs = 400000;
    frame(true); // rotation: the new file takes the new layout
    EXPECT_EQ(m_writer.indexCapacity(), 188u);
    const auto second = m_writer.currentPath();
    m_writer.stop();

    auto file = readFileBytes(first);
    EXPECT_EQ(loadLe16(file.data() + 4), 64);
    EXPECT_EQ(file[14], 0);
    // The first file's second entry points just past the first frame. No coder tables were set, so
    // that is 1600 plus one frame.
    EXPECT_EQ(loadLe32(file.data() + 64 + 8 + 4), 1600u + makeFrame(true, 2, 1, 0).size());
    file = readFileBytes(second);
    EXPECT_EQ(loadLe16(file.data() + 4), 94);
    EXPECT_EQ(file[14], 10);
    EXPECT_EQ(loadLe32(file.data() + 94 + 4), 1600u);
}

TEST_F(RecordingWriterTest, OpenFileHasHeaderAndZeroIndexUntilStop) {
    const auto path = startFile("open");
    frame(true);
    frame(false);
    m_writer.addSound(makeSound(3));

    // What a killed sharer leaves: real index offset, zero duration, zero index, whole records.
    auto file = readFileBytes(path);
    EXPECT_EQ(loadLe16(file.data() + 4), 64);
    EXPECT_EQ(loadLe32(file.data() + 8), 0u);
    // While the file is open, the index area stays zero and only the records grow.
    EXPECT_TRUE(std::all_of(file.begin() + 64, file.begin() + 1600, [](uint8_t b) { return b == 0; }));
    RecordingReader reader;
    ASSERT_EQ(reader.openMemory(file), RecordingOpenError::None);
    EXPECT_TRUE(reader.index().empty());
    RecordView record;
    int count = 0;
    while (reader.next(record) == RecordStatus::Record) {
        ++count;
    }
    EXPECT_EQ(count, 5);

    m_writer.stop();
    file = readFileBytes(path);
    // After stop, the duration covers the two one-tick frames (200 ms), and the first entry points
    // at 1600.
    EXPECT_EQ(loadLe32(file.data() + 8), 200u);
    EXPECT_EQ(loadLe32(file.data() + 68), 1600u);
    EXPECT_FALSE(m_writer.isOpen());
}

TEST_F(RecordingWriterTest, IndexPointsAtFramesNeverAtSound) {
    m_writer.setCoderTables(makePacket('b', {1, 2, 3}));
    const auto path = startFile("interleaved");
    // Each frame is preceded by a sound packet, so every key frame sits right after sound. Key
    // frames fall at 0, 20 and 40, which are 0, 2000 and 4000 ms.
    for (int i = 0; i < 60; ++i) {
        m_writer.addSound(makeSound(static_cast<uint8_t>(i)));
        frame(i % 20 == 0, 1, static_cast<uint8_t>(i));
    }
    m_writer.stop();

    RecordingReader reader;
    ASSERT_EQ(reader.open(path), RecordingOpenError::None);
    ASSERT_EQ(reader.index().size(), 3u);
    for (std::size_t i = 0; i < reader.index().size(); ++i) {
        EXPECT_EQ(reader.index()[i].timeMs, i * 20 * kFrameMs);
        ASSERT_TRUE(reader.seekToEntry(i));
        RecordView record;
        ASSERT_EQ(reader.next(record), RecordStatus::Record);
        // The entry must land on the key frame's first 'z' packet, not on the sound packet in
        // front of it.
        EXPECT_EQ(record.marker(), 28);
        EXPECT_EQ(record.command(), 'z');
        EXPECT_EQ(record.payload()[2], 'l');
    }
}

TEST_F(RecordingWriterTest, DeltaFramesBeforeTheFirstKeyFrameAreLeftOut) {
    const auto path = startFile("late");
    // The delta frame comes before any key frame, so it must not reach the file. The seven ticks
    // that follow must not count toward the file's time either.
    m_writer.addFrame(makeFrame(false, 1, 1, 9), false);
    m_clock.ticks += 7;
    frame(true);
    m_writer.stop();
    const auto file = readFileBytes(path);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1600, file.end()), m_written);
    EXPECT_EQ(loadLe32(file.data() + 64), 0u); // the key frame is time 0
    // Only the key frame's single tick (100 ms) counts.
    EXPECT_EQ(loadLe32(file.data() + 8), 100u);
}

TEST_F(RecordingWriterTest, RotatesAtTheFirstKeyFrameAfterFiveMinutes) {
    m_writer.setAutomatic(true);
    const auto tables = makePacket('b', std::vector<uint8_t>(20, 1));
    m_writer.setCoderTables(tables);
    const auto first = startFile(automaticRecordingName(m_clock.calendar));
    frame(true);
    // A key frame at 300034 ms does not rotate, while the manual test shows 300035 ms ending the
    // file.
    m_clock.mediaMs = 300034; // not yet beyond the limit
    frame(true);
    EXPECT_EQ(m_writer.currentPath(), first);
    // The delta frame at 300134 ms is over the limit, but rotation waits for the next key frame,
    // so both delta frames stay in the first file.
    frame(false); // now 300134 ms: marks the index full, stays in this file
    frame(false);
    EXPECT_EQ(m_writer.currentPath(), first);
    EXPECT_EQ(m_writer.indexEntryCount(), 2u);
    // The first file's duration must stop at the tick count seen just before the key frame that
    // opens the second file.
    const uint32_t ticksAtRotation = m_clock.ticks;
    m_clock.calendar.tm_min = 50;
    frame(true, 1, 42);
    const auto second = m_writer.currentPath();
    // The new file's automatic name comes from the clock's calendar at rotation, with the minute
    // now 50.
    EXPECT_EQ(second, m_dir / "ZV12-12_13_50.kvr");
    m_writer.stop();

    ASSERT_EQ(m_events.stopped.size(), 2u);
    EXPECT_EQ(m_events.stopped[0], first);
    // The only request comes from the manual start. The rotation opened the new file with a key
    // frame, so no request was needed.
    EXPECT_EQ(m_events.keyFramesWanted, 1); // the rotation happened at a key frame already
    const auto firstFile = readFileBytes(first);
    EXPECT_EQ(loadLe32(firstFile.data() + 8), ticksAtRotation * kFrameMs);
    RecordingReader reader;
    ASSERT_EQ(reader.open(second), RecordingOpenError::None);
    ASSERT_EQ(reader.index().size(), 1u);
    // The new file starts with the coder tables again, and its key frame is entry 0 at time 0.
    EXPECT_EQ(reader.index()[0], (IndexEntry{0, static_cast<uint32_t>(1600 + tables.size())}));
    EXPECT_EQ(reader.header().durationMs, kFrameMs);
    const auto secondFile = readFileBytes(second);
    std::vector<uint8_t> expected(tables);
    const auto key = makeFrame(true, 2, 1, 42);
    expected.insert(expected.end(), key.begin(), key.end());
    EXPECT_EQ(std::vector<uint8_t>(secondFile.begin() + 1600, secondFile.end()), expected);
}

TEST_F(RecordingWriterTest, SoundAloneMarksTheFileForRotation) {
    m_writer.setAutomatic(true);
    const auto first = startFile("sound");
    frame(true);
    m_clock.mediaMs = 400000;
    m_writer.addSound(makeSound(1));
    // A sound packet past the limit already marks the file for rotation, so a clock that later
    // reads 0 does not undo the mark.
    m_clock.mediaMs = 0; // the mark stays even if the clock were to say otherwise
    frame(true);
    EXPECT_NE(m_writer.currentPath(), first);
    EXPECT_TRUE(m_writer.isOpen());
}

TEST_F(RecordingWriterTest, ManualRecordingEndsInsteadOfRotating) {
    const auto first = startFile(manualRecordingName(m_clock.calendar));
    EXPECT_EQ(first, m_dir / "12_12_13_45_09.kvr");
    frame(true);
    // The same over-limit key frame that rotates in automatic mode closes a manual recording, and
    // no second file appears.
    m_clock.mediaMs = 300035;
    frame(true);
    EXPECT_FALSE(m_writer.isOpen());
    EXPECT_EQ(m_events.stopped, std::vector{first});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);
}

TEST_F(RecordingWriterTest, FullIndexStartsANewFile) {
    m_writer.setAutomatic(true);
    const auto first = startFile("full");
    // 192 key frames fill the no-sound index exactly without rotating. The 193rd key frame opens a
    // new file and becomes its first entry.
    for (int i = 0; i < 192; ++i) {
        frame(true, 1, static_cast<uint8_t>(i));
    }
    EXPECT_EQ(m_writer.indexEntryCount(), 192u);
    EXPECT_EQ(m_writer.currentPath(), first);
    frame(true);
    EXPECT_NE(m_writer.currentPath(), first);
    EXPECT_EQ(m_writer.indexEntryCount(), 1u);
    m_writer.stop();

    RecordingReader reader;
    ASSERT_EQ(reader.open(first), RecordingOpenError::None);
    ASSERT_EQ(reader.index().size(), 192u);
    // Entry 191 is frame 191, at 191 × 100 = 19100 ms.
    EXPECT_EQ(reader.index()[191].timeMs, 191 * kFrameMs);
    ASSERT_TRUE(reader.seekToEntry(191));
    RecordView record;
    ASSERT_EQ(reader.next(record), RecordStatus::Record);
    // Payload bytes from 4 on hold seed + 0 for a frame's first packet, so this is the frame
    // written with seed 191.
    EXPECT_EQ(record.payload()[4], 191); // the seed of that frame
}

TEST_F(RecordingWriterTest, StartStatuses) {
    std::filesystem::path path;
    // With no file open, an empty name is refused. A name containing a parent-directory step is
    // refused too.
    EXPECT_EQ(m_writer.start("", &path), RecordingStartStatus::Refused);
    EXPECT_EQ(m_writer.start("../escape", &path), RecordingStartStatus::Refused);

    RecordingWriter unconfigured(m_clock);
    EXPECT_EQ(unconfigured.start("x", &path), RecordingStartStatus::Refused);

    auto missing = setup({});
    missing.directory = m_dir / "no" / "such";
    ASSERT_TRUE(m_writer.configure(missing));
    // A directory that does not exist fails at creation with status 6, and no file is left open.
    EXPECT_EQ(static_cast<int>(m_writer.start("x", &path)), 6);
    EXPECT_FALSE(m_writer.isOpen());

    ASSERT_TRUE(m_writer.configure(setup({})));
    const auto opened = startFile("x");
    path.clear();
    // With a file open, an empty name returns Started (1) and the open file's path.
    EXPECT_EQ(static_cast<int>(m_writer.start("", &path)), 1);
    EXPECT_EQ(path, opened);

    // unconfigure closes the open file and refuses starts until the writer is configured again.
    m_writer.unconfigure();
    EXPECT_FALSE(m_writer.isOpen());
    EXPECT_EQ(m_writer.start("y", &path), RecordingStartStatus::Refused);
}

TEST_F(RecordingWriterTest, NeverReplacesAnEarlierRecording) {
    // The earlier file must keep its three bytes. The new recording gets "_2" instead.
    writeFileBytes(m_dir / "ZV12-12_13_45.kvr", {1, 2, 3});
    const auto path = startFile("ZV12-12_13_45");
    EXPECT_EQ(path, m_dir / "ZV12-12_13_45_2.kvr");
    EXPECT_EQ(readFileBytes(m_dir / "ZV12-12_13_45.kvr"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RecordingNames, FollowTheLocalTime) {
    std::tm t{};
    // tm_year plays no part in either name. tm_mon counts from 0, so month 0 prints as "01".
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 8;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    EXPECT_EQ(manualRecordingName(t), "01_08_09_05_07");
    EXPECT_EQ(automaticRecordingName(t), "ZV01-08_09_05");
}

// A full disk must not leave half a record in the middle of the file. Run in a child process,
// since the file-size limit applies to the whole process.
TEST_F(RecordingWriterTest, WriteFailureKeepsOnlyCompleteRecords) {
    const auto path = m_dir / "limit.kvr";
    // The child gets a file-size limit that would otherwise hold for the whole test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit leaves 500 record bytes after the 1600-byte header area. Each frame is one
        // 60-byte packet, 64 bytes with its head, so 500 / 64 = 7 frames (448 bytes) fit, and the
        // 8th would cross the limit.
        rlimit limit{1600 + 500, 1600 + 500};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FakeRecordingClock clock;
        RecordingWriter writer(clock);
        RecordingSetup s;
        s.directory = m_dir;
        writer.configure(s);
        writer.start("limit");
        // The loop stops at the first reported failure. The child exits 0 only if a failure was
        // seen.
        for (int i = 0; i < 20 && !writer.writeFailed(); ++i) {
            writer.addFrame(makeFrame(i == 0, 1, 1, static_cast<uint8_t>(i), 60), i == 0);
        }
        const bool failed = writer.writeFailed();
        writer.stop();
        ::_exit(failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto file = readFileBytes(path);
    const std::size_t frameSize = makeFrame(true, 1, 1, 0, 60).size();
    // The file must be cut back to whole frames: 1600 + 448 = 2048 bytes, not up to the 2100-byte
    // limit.
    EXPECT_EQ((file.size() - 1600) % frameSize, 0u);
    EXPECT_EQ(file.size(), 1600 + (500 / frameSize) * frameSize);
    EXPECT_EQ(loadLe32(file.data() + 68), 1600u); // the index was still written at stop
}

} // namespace
} // namespace zv::test
