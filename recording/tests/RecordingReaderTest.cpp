// Tests of the recording reader: open failures, cut and damaged files, missing index, seeking.
#include "recording/RecordingReader.h"

#include "common/ByteOrder.h"
#include "recording/RecordingWriter.h"
#include "recording/tests/RecordingTestSupport.h"

#include <gtest/gtest.h>
#include <random>

namespace zv::test {
namespace {

// One parameter row: the file's bytes, the error both open paths must return, and the text that
// error maps to; `name` becomes the test's name suffix.
struct OpenCase {
    const char* name;
    std::vector<uint8_t> bytes;
    RecordingOpenError error;
    const char* text;
};

// Builds a zero-filled buffer of `size` bytes whose first four bytes (fewer when `size` is below
// four) are copied from `magic`, so only the length and the magic vary between cases.
std::vector<uint8_t> withMagic(std::size_t size, const char* magic = "TVR1") {
    std::vector<uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(magic[i]);
    }
    return bytes;
}

// Combines the temporary directory with the parameter interface, so each row gets its own empty
// directory.
class OpenFailureTest : public TempDirFixture, public ::testing::WithParamInterface<OpenCase> {};

// Each row is checked twice: once through a file on disk and once from memory. The reader must
// count as open only when the error is None.
TEST_P(OpenFailureTest, ReportsTheUserText) {
    const auto& c = GetParam();
    const auto path = m_dir / "case.kvr";
    writeFileBytes(path, c.bytes);
    RecordingReader reader;
    EXPECT_EQ(reader.open(path), c.error);
    EXPECT_EQ(recordingOpenErrorText(c.error), c.text);
    EXPECT_EQ(reader.isOpen(), c.error == RecordingOpenError::None);
    RecordingReader memory;
    // The memory reader must fail the same way as the file reader for the same bytes.
    EXPECT_EQ(memory.openMemory(c.bytes), c.error);
}

// The rows mark the size limits the reader keeps. Below 20 bytes it gives CannotRead whatever the
// magic, even "RIFF" at 10 bytes. At 100 bytes a wrong magic gives UnsupportedFormat. 63 bytes
// with the right magic give FormatUnreadable, and exactly 64 bytes open with an empty text.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailureTest,
    ::testing::Values(OpenCase{"Empty", {}, RecordingOpenError::CannotRead, "文件无法读取!"},
                      OpenCase{"ShortHeader", withMagic(19), RecordingOpenError::CannotRead, "文件无法读取!"},
                      OpenCase{"ShortForeign", withMagic(10, "RIFF"), RecordingOpenError::CannotRead,
                               "文件无法读取!"},
                      OpenCase{"WrongMagic", withMagic(100, "TVR2"), RecordingOpenError::UnsupportedFormat,
                               "不支持的文件格式!"},
                      OpenCase{"ShortDescription", withMagic(63), RecordingOpenError::FormatUnreadable,
                               "文件格式无法读取!"},
                      OpenCase{"PrefixOnly", withMagic(64), RecordingOpenError::None, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a path that does not exist and a directory give CannotOpen, and a failed open leaves the
// reader closed.
TEST(RecordingReaderOpen, MissingFileAndDirectoryCannotBeOpened) {
    RecordingReader reader;
    EXPECT_EQ(reader.open("/nonexistent/zv/file.kvr"), RecordingOpenError::CannotOpen);
    EXPECT_EQ(recordingOpenErrorText(RecordingOpenError::CannotOpen), "文件无法打开!");
    EXPECT_EQ(reader.open(std::filesystem::temp_directory_path()), RecordingOpenError::CannotOpen);
    EXPECT_FALSE(reader.isOpen());
}

// A finished recording with key frames at 0, 2 s, 4 s, sound in between, and the byte ranges of
// all its records.
class RecordedFileTest : public TempDirFixture {
  protected:
    // At 5 frames per second one tick is 200 ms, and each of the 30 frames closes one tick, so the
    // file lasts 30 × 200 = 6000 ms. Key frames at i = 0, 10, 20 fall on ticks 0, 10, 20, which
    // are 0, 2000 and 4000 ms. The media clock never moves, so no rotation can happen.
    void SetUp() override {
        TempDirFixture::SetUp();
        RecordingSetup setup;
        setup.directory = m_dir;
        setup.frameRate = 5;
        setup.width = 320;
        setup.height = 240;
        ObserverLog events;
        RecordingWriter writer(m_clock, &events);
        ASSERT_TRUE(writer.configure(setup));
        writer.setCoderTables(makePacket('b', std::vector<uint8_t>(33, 2)));
        ASSERT_EQ(writer.start("clip", &m_path), RecordingStartStatus::Started);
        for (int i = 0; i < 30; ++i) {
            // Frames have 1 to 3 packets of growing size (20 + 7i bytes), so record boundaries
            // fall at irregular offsets.
            writer.addFrame(makeFrame(i % 10 == 0, 1 + i % 3, 1, static_cast<uint8_t>(i), 20 + i * 7),
                            i % 10 == 0);
            // The ticks advance only after addFrame, which matches the clock rule that the value
            // seen during addFrame is the one before that frame's ticks.
            m_clock.ticks += 1;
            // Sound follows frames 1, 5, 9, …, 29, which gives eight sound packets between the
            // frames.
            if (i % 4 == 1) {
                writer.addSound(makeSound(static_cast<uint8_t>(i), 10 + i));
            }
        }
        writer.stop();
        m_bytes = readFileBytes(m_path);
        // Walks the records from offset 1600. Each record has a 4-byte head whose bytes 2–3 hold
        // the payload length (little-endian), so a record ends 4 + length bytes after it starts.
        // Every record end is collected for the cut tests.
        for (std::size_t at = 1600; at + 4 <= m_bytes.size();) {
            const std::size_t end = at + 4 + loadLe16(m_bytes.data() + at + 2);
            m_recordEnds.push_back(end);
            at = end;
        }
        // The walk must land exactly on the end of the file, or the writer left a partial record.
        ASSERT_EQ(m_recordEnds.back(), m_bytes.size());
    }

    FakeRecordingClock m_clock;
    std::filesystem::path m_path;
    std::vector<uint8_t> m_bytes;
    std::vector<std::size_t> m_recordEnds;
};

TEST_F(RecordedFileTest, ReadsHeaderSessionAndIndex) {
    RecordingReader reader;
    ASSERT_EQ(reader.open(m_path), RecordingOpenError::None);
    // 6000 ms is 30 ticks × 200 ms. The three index entries are the key frames at 0, 2000 and 4000
    // ms.
    EXPECT_EQ(reader.header().durationMs, 6000u);
    EXPECT_EQ(reader.frameRate(), 5);
    EXPECT_EQ(reader.session().width(), 320u);
    EXPECT_EQ(reader.session().height(), 240u);
    ASSERT_EQ(reader.index().size(), 3u);
    EXPECT_EQ(reader.index()[1].timeMs, 2000u);
    EXPECT_EQ(reader.recordsOffset(), 1600u);
}

// Every prefix of the file: the right failure, or every complete record and nothing else.
TEST_F(RecordedFileTest, FileCutAtAnyByteYieldsItsCompleteRecords) {
    for (std::size_t cut = 0; cut <= m_bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        // An exact-size copy, so that reading past the cut is caught by the address sanitizer.
        const std::vector<uint8_t> part(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        RecordingReader reader;
        const auto error = reader.openMemory(part);
        // These thresholds repeat the open-failure rows: below 20 bytes the file cannot be read,
        // and below 64 bytes the session description is incomplete.
        if (cut < 20) {
            ASSERT_EQ(error, RecordingOpenError::CannotRead);
            continue;
        }
        if (cut < 64) {
            ASSERT_EQ(error, RecordingOpenError::FormatUnreadable);
            continue;
        }
        ASSERT_EQ(error, RecordingOpenError::None);
        // An index entry is kept only when its record's 4-byte head lies inside the cut file.
        for (const auto& entry : reader.index()) {
            EXPECT_LE(entry.offset + 4, cut);
        }
        std::size_t complete = 0;
        RecordView record;
        RecordStatus status;
        while ((status = reader.next(record)) == RecordStatus::Record) {
            ASSERT_LT(complete, m_recordEnds.size());
            EXPECT_EQ(record.offset + record.bytes.size(), m_recordEnds[complete]);
            ++complete;
        }
        // upper_bound finds the first record end past the cut, so its distance from the start
        // counts the records that end at or before `cut`.
        const auto expected =
            std::upper_bound(m_recordEnds.begin(), m_recordEnds.end(), cut) - m_recordEnds.begin();
        EXPECT_EQ(complete, static_cast<std::size_t>(expected));
        // Reading ends cleanly when the cut is at or before the records offset (no record begun)
        // or falls exactly on a record end. Otherwise the last record is partial and must be
        // reported as Truncated.
        const bool atBoundary = cut <= 1600 || (complete > 0 && m_recordEnds[complete - 1] == cut);
        EXPECT_EQ(status, atBoundary ? RecordStatus::End : RecordStatus::Truncated);
    }
}

TEST_F(RecordedFileTest, CutFilesReadTheSameFromDisk) {
    // Steps of 37 bytes from the records offset, so cuts land both on boundaries and inside
    // records.
    for (std::size_t cut = 1600; cut <= m_bytes.size(); cut += 37) {
        const std::vector<uint8_t> part(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        writeFileBytes(m_dir / "cut.kvr", part);
        RecordingReader file;
        RecordingReader memory;
        ASSERT_EQ(file.open(m_dir / "cut.kvr"), RecordingOpenError::None);
        ASSERT_EQ(memory.openMemory(part), RecordingOpenError::None);
        EXPECT_EQ(std::vector(file.index().begin(), file.index().end()),
                  std::vector(memory.index().begin(), memory.index().end()));
        RecordView a;
        RecordView b;
        RecordStatus sa;
        RecordStatus sb;
        // Both readers are advanced in step and must agree on every status, offset and byte,
        // including the final End or Truncated.
        do {
            sa = file.next(a);
            sb = memory.next(b);
            ASSERT_EQ(sa, sb);
            if (sa == RecordStatus::Record) {
                ASSERT_EQ(a.offset, b.offset);
                ASSERT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end()));
            }
        } while (sa == RecordStatus::Record);
    }
}

TEST_F(RecordedFileTest, SeeksToTheKeyFrameBeforeTheTarget) {
    RecordingReader reader;
    ASSERT_EQ(reader.openMemory(m_bytes), RecordingOpenError::None);
    const auto& index = reader.index();

    // For 3500 ms the nearest key frame at or before it is entry 1 at 2000 ms. frameTicks 10 is
    // 2000 ms × 5 fps / 1000, and catchUpMs 1500 is 3500 − 2000.
    auto point = reader.seekToTime(3500);
    EXPECT_EQ(point.offset, index[1].offset);
    EXPECT_EQ(point.entryTimeMs, 2000u);
    EXPECT_EQ(point.frameTicks, 10u);
    EXPECT_EQ(point.catchUpMs, 1500u);
    RecordView record;
    ASSERT_EQ(reader.next(record), RecordStatus::Record);
    EXPECT_EQ(record.offset, index[1].offset);
    // Byte 2 of a frame packet's payload is 'l' only for key-frame packets (see makeFrame), so the
    // seek landed on a key frame.
    EXPECT_EQ(record.payload()[2], 'l');

    // A target equal to an entry's time picks that entry, with nothing to catch up.
    point = reader.seekToTime(4000);
    EXPECT_EQ(point.offset, index[2].offset);
    EXPECT_EQ(point.catchUpMs, 0u);

    // The raw catch-up would be 404000 − 4000 = 400000 ms, which is cut to 300000.
    point = reader.seekToTime(404000); // far beyond the last key frame: catch-up is capped
    EXPECT_EQ(point.entryTimeMs, 4000u);
    EXPECT_EQ(point.catchUpMs, 300000u);

    point = reader.seekToTime(0);
    EXPECT_EQ(point.offset, index[0].offset);
    // Only entries 0–2 exist. The failed seek leaves the position where the seek to time 0 put it.
    EXPECT_FALSE(reader.seekToEntry(3));
    EXPECT_EQ(reader.position(), index[0].offset);
}

// Writers that keep placeholders in the header until close (index offset 20, inside the header,
// and a made-up duration) leave such files when they die; they play from their first record.
TEST_F(RecordedFileTest, FileWithoutUsableIndexPlaysFromTheFirstRecord) {
    // The index offset is tried inside the header (20), at a zeroed index (64), at the records
    // offset (1600) and past the end (0xFFFF). The bytes at 4 hold the 16-bit index offset and
    // those at 8 the duration. Zeroing 64..1600 wipes the index area.
    for (uint16_t indexOffset : {uint16_t{20}, uint16_t{64}, uint16_t{1600}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(indexOffset);
        auto bytes = m_bytes;
        storeLe16(bytes.data() + 4, indexOffset);
        storeLe32(bytes.data() + 8, 1000);
        std::fill(bytes.begin() + 64, bytes.begin() + 1600, 0);
        RecordingReader reader;
        ASSERT_EQ(reader.openMemory(bytes), RecordingOpenError::None);
        EXPECT_TRUE(reader.index().empty());
        // With no index, seeking falls back to the first record, and the whole target time becomes
        // catch-up.
        const auto point = reader.seekToTime(5000);
        EXPECT_EQ(point.offset, 1600u);
        EXPECT_EQ(point.catchUpMs, 5000u);
        std::size_t count = 0;
        RecordView record;
        while (reader.next(record) == RecordStatus::Record) {
            ++count;
        }
        // The index damage must not hide any record from sequential reading.
        EXPECT_EQ(count, m_recordEnds.size());
    }
}

// Index entries are 8 bytes: time at +0, record offset at +4. Moving the second entry's offset to
// the file size keeps only the first entry. Moving the first entry's offset to 100, before the
// records, leaves none. So the index is kept only up to its first bad entry.
TEST_F(RecordedFileTest, IndexEntriesOutsideTheRecordsAreIgnored) {
    auto bytes = m_bytes;
    storeLe32(bytes.data() + 64 + 8 + 4, static_cast<uint32_t>(bytes.size())); // second entry past the end
    RecordingReader reader;
    ASSERT_EQ(reader.openMemory(bytes), RecordingOpenError::None);
    EXPECT_EQ(reader.index().size(), 1u);

    bytes = m_bytes;
    storeLe32(bytes.data() + 64 + 4, 100); // first entry inside the prefix
    ASSERT_EQ(reader.openMemory(bytes), RecordingOpenError::None);
    EXPECT_TRUE(reader.index().empty());
}

// Byte 13 of the header holds the frame rate. With the rate read as 1, the entry at 2000 ms gives
// 2000 × 1 / 1000 = 2 ticks for a 2500 ms seek.
TEST_F(RecordedFileTest, FrameRateZeroCountsAsOne) {
    auto bytes = m_bytes;
    bytes[13] = 0;
    RecordingReader reader;
    ASSERT_EQ(reader.openMemory(bytes), RecordingOpenError::None);
    EXPECT_EQ(reader.frameRate(), 1);
    EXPECT_EQ(reader.seekToTime(2500).frameTicks, 2u);
}

// Random bytes behind a valid magic: records always tile the file from the records offset.
TEST(RecordingReaderGarbage, RecordsStayInsideTheFile) {
    // A fixed seed makes the 400 rounds the same on every run. Sizes range from 20 to 4019 bytes.
    std::mt19937 random(1234);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes(20 + random() % 4000);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        std::copy(kRecordingMagic.begin(), kRecordingMagic.end(), bytes.begin());
        // Every other round places the 16-bit fields at 4 and 6 in plausible ranges, so the index
        // and record parsing get past the header more often than random bytes would allow.
        if (round % 2 == 0 && bytes.size() > 8) {
            storeLe16(bytes.data() + 4, static_cast<uint16_t>(64 + random() % 1600));
            storeLe16(bytes.data() + 6, static_cast<uint16_t>(random() % 2000));
        }
        RecordingReader reader;
        // With a valid magic, only files shorter than 64 bytes may fail to open.
        if (reader.openMemory(bytes) != RecordingOpenError::None) {
            EXPECT_LT(bytes.size(), 64u);
            continue;
        }
        for (const auto& entry : reader.index()) {
            EXPECT_GE(entry.offset, reader.recordsOffset());
            EXPECT_LE(entry.offset + 4, bytes.size());
        }
        // A random seek followed by rewind must bring reading back to the records offset.
        reader.seekToTime(static_cast<uint32_t>(random()));
        reader.rewind();
        uint64_t expectedOffset = reader.recordsOffset();
        RecordView record;
        // Records must follow each other without gaps or overlap and must never reach past the
        // buffer.
        while (reader.next(record) == RecordStatus::Record) {
            ASSERT_EQ(record.offset, expectedOffset);
            ASSERT_LE(record.offset + record.bytes.size(), bytes.size());
            expectedOffset += record.bytes.size();
        }
    }
}

} // namespace
} // namespace zv::test
