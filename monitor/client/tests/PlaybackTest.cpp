// Recording playback: opening, pacing against an injected clock, pause, seek, end of file and
// cut files, with files made by the recording writer.
#include "monitor/client/PlaybackEngine.h"
#include "monitor/client/PlaybackSession.h"
#include "monitor/client/SessionPacketHandler.h"
#include "recording/RecordingWriter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <stdlib.h>

namespace zv {
namespace {

using Kind = PlaybackEngine::StepKind;

class ManualClock final : public PlaybackClock {
  public:
    // Tests measure arrival times relative to this starting value.
    int64_t now = 5000;
    int64_t nowMs() const override { return now; }
};

class WriterClock final : public RecordingClock {
  public:
    // Frame tick counter that writeRecording sets to each frame's index before adding the frame.
    uint32_t ticks = 0;
    uint32_t mediaTimeMs() const override { return 0; }
    uint32_t frameTicks() const override { return ticks; }
    std::tm localTime() const override { return {}; }
};

// One frame of one 'z' packet whose payload starts with the frame number; the end byte closes
// `ticks` frame ticks.
PacketBytes framePacket(bool key, uint16_t number, uint8_t ticks) {
    // The frame number goes little-endian into the first two payload bytes, followed by three
    // filler bytes.
    const uint8_t payload[] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), 1, 2, 3};
    return *buildFramePart(kCmdFramePart, FrameHeader{0, 1, key ? kFrameKindFull : kFrameKindDelta, ticks},
                           payload);
}

uint16_t frameNumberOf(const RecordView& record) {
    // Bytes 8 and 9 of the record hold the little-endian frame number that framePacket put first
    // in the payload.
    return static_cast<uint16_t>(record.bytes[8] | record.bytes[9] << 8);
}

class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed and then kept
        // as the directory path.
        std::string pattern = (std::filesystem::temp_directory_path() / "zvplayXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // `frames` frames of one tick each; every `keyEvery`-th is a key frame.
    std::filesystem::path writeRecording(uint8_t rate, int frames, int keyEvery) {
        WriterClock clock;
        RecordingWriter writer(clock);
        RecordingSetup setup;
        setup.directory = m_dir;
        setup.frameRate = rate;
        setup.width = 64;
        setup.height = 32;
        // The codec kind goes into byte 16 of the stream info.
        setup.streamInfo[16] = static_cast<uint8_t>(kCodecKindBlock);
        EXPECT_TRUE(writer.configure(setup));
        std::filesystem::path path;
        // Each call gets a new name, test0, test1 and so on; the session thread test opens
        // test0.kvr by that name.
        EXPECT_EQ(writer.start("test" + std::to_string(m_files++), &path), RecordingStartStatus::Started);
        for (int i = 0; i < frames; ++i) {
            // Frame i is written at tick i and spans one tick, so at rate r it is due i * 1000 / r
            // ms after start.
            clock.ticks = static_cast<uint32_t>(i);
            writer.addFrame(framePacket(i % keyEvery == 0, static_cast<uint16_t>(i), 1), i % keyEvery == 0);
        }
        // The final tick equals the frame count, so the recording's length takes in the last
        // frame's tick.
        clock.ticks = static_cast<uint32_t>(frames);
        writer.stop();
        return path;
    }

    void open(const std::filesystem::path& path) { ASSERT_EQ(m_reader.open(path), RecordingOpenError::None); }

    // Steps until a record comes, moving the clock over every wait; the time it came at.
    int64_t nextRecordTime(PlaybackEngine& engine, RecordView* record = nullptr) {
        // At most 100000 steps, so an engine that never delivers fails the test instead of
        // hanging.
        for (int guard = 0; guard < 100000; ++guard) {
            const auto step = engine.step();
            if (step.kind == Kind::Record) {
                if (record) {
                    *record = step.record;
                }
                return m_clock.now;
            }
            // Paused, Ended or any other step returns -1, which no measured time can equal because
            // the clock starts at 5000 and only grows.
            if (step.kind != Kind::Wait) {
                return -1;
            }
            // Advancing the clock by exactly the requested wait makes the next step find the
            // record due.
            m_clock.now += step.waitMs;
        }
        return -1;
    }

    std::filesystem::path m_dir;
    int m_files = 0;
    RecordingReader m_reader;
    PlaybackControl m_control;
    ManualClock m_clock;
};

struct RateCase {
    uint8_t rate;
    int64_t frameMs;
};

class PlaybackPacingTest : public PlaybackTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(PlaybackPacingTest, FramesComeWhenTheirTicksAreDue) {
    open(writeRecording(GetParam().rate, 12, 5));
    PlaybackEngine engine(m_reader, m_control, m_clock);
    const int64_t start = m_clock.now;
    for (int i = 0; i < 12; ++i) {
        RecordView record;
        // Frame i arrives exactly i frame lengths after start; at rate 25, for example, frame 3
        // comes after 120 ms.
        ASSERT_EQ(nextRecordTime(engine, &record) - start, i * GetParam().frameMs) << "frame " << i;
        EXPECT_EQ(frameNumberOf(record), i);
    }
    // After 12 frames the position is the end of the twelfth tick: 12 * 100 = 1200 ms at rate 10.
    EXPECT_EQ(engine.positionMs(), 12 * GetParam().frameMs);
}

// Rate 0 is paced like rate 1, one frame per second.
INSTANTIATE_TEST_SUITE_P(Rates, PlaybackPacingTest,
                         ::testing::Values(RateCase{10, 100}, RateCase{25, 40}, RateCase{0, 1000},
                                           RateCase{1, 1000}));

TEST_F(PlaybackTest, PausingForAMinuteDoesNotSkipAMinute) {
    open(writeRecording(10, 20, 5));
    PlaybackEngine engine(m_reader, m_control, m_clock);
    const int64_t start = m_clock.now;
    // Frames 0..4 play, at 0 to 400 ms.
    for (int i = 0; i < 5; ++i) {
        nextRecordTime(engine);
    }
    m_control.setPaused(true);
    EXPECT_EQ(engine.step().kind, Kind::Paused);
    // A minute passes while paused, and the engine must not count it as played time.
    m_clock.now += 60000;
    EXPECT_EQ(engine.step().kind, Kind::Paused);
    m_control.setPaused(false);
    RecordView record;
    // Frame 5 is due 500 ms into playback, so it comes 60 s + 500 ms after start: the paused
    // minute delays it but skips nothing.
    EXPECT_EQ(nextRecordTime(engine, &record) - start, 60000 + 500);
    EXPECT_EQ(frameNumberOf(record), 5);
}

TEST_F(PlaybackTest, SeekLandsOnTheEarlierKeyFrameAndCatchesUpAtFullSpeed) {
    // Key frames at 0, 10, 20 and 30 give four index entries.
    open(writeRecording(10, 40, 10));
    ASSERT_EQ(m_reader.index().size(), 4u);
    PlaybackEngine engine(m_reader, m_control, m_clock);
    nextRecordTime(engine);
    // 1500 ms is frame 15 at 100 ms per frame; playback restarts at the key frame before it, frame
    // 10 in index entry 1.
    m_control.seek(1500);
    const auto first = engine.step();
    ASSERT_EQ(first.kind, Kind::Record);
    EXPECT_EQ(first.record.offset, m_reader.index()[1].offset);
    EXPECT_EQ(frameNumberOf(first.record), 10);
    // Frames 11 to 15 (up to the target) follow without waiting; frame 16 is due 100 ms later.
    const int64_t seekTime = m_clock.now;
    for (int i = 11; i <= 15; ++i) {
        const auto step = engine.step();
        ASSERT_EQ(step.kind, Kind::Record) << "frame " << i;
        EXPECT_EQ(frameNumberOf(step.record), i);
    }
    const auto wait = engine.step();
    ASSERT_EQ(wait.kind, Kind::Wait);
    EXPECT_EQ(wait.waitMs, 100u);
    // The clock never moved, so the catch-up frames came without any wait.
    EXPECT_EQ(m_clock.now, seekTime);
}

TEST_F(PlaybackTest, SeekingTwiceToTheSameTimeIsHonouredTwice) {
    open(writeRecording(10, 30, 10));
    PlaybackEngine engine(m_reader, m_control, m_clock);
    // Seeking again to the same 1000 ms after playing on must rewind to frame 10 once more; a
    // repeated target is not ignored.
    m_control.seek(1000);
    RecordView record;
    nextRecordTime(engine, &record);
    EXPECT_EQ(frameNumberOf(record), 10);
    for (int i = 0; i < 5; ++i) {
        nextRecordTime(engine);
    }
    m_control.seek(1000);
    nextRecordTime(engine, &record);
    EXPECT_EQ(frameNumberOf(record), 10);
}

TEST_F(PlaybackTest, CatchUpIsCappedAtThreeHundredSeconds) {
    // One key frame, then 500 one-second frames.
    open(writeRecording(1, 501, 1000));
    PlaybackEngine engine(m_reader, m_control, m_clock);
    // The 400 s target is past the 300 s catch-up cap, so from key frame 0 only the frames ending
    // by 300 s come at once.
    m_control.seek(400000);
    const int64_t seekTime = m_clock.now;
    int immediate = 0;
    for (;;) {
        const auto step = engine.step();
        if (step.kind != Kind::Record) {
            ASSERT_EQ(step.kind, Kind::Wait);
            break;
        }
        ++immediate;
    }
    // Frames 0..300 end within the 300 s that play at once; the rest run in real time.
    EXPECT_EQ(immediate, 301);
    EXPECT_EQ(m_clock.now, seekTime);
    RecordView record;
    // Frame 301 then waits one full frame, 1000 ms, in real time.
    EXPECT_EQ(nextRecordTime(engine, &record) - seekTime, 1000);
    EXPECT_EQ(frameNumberOf(record), 301);
}

TEST_F(PlaybackTest, EndPausesAndPlayStartsAgainFromTheLastTarget) {
    open(writeRecording(10, 20, 10));
    PlaybackEngine engine(m_reader, m_control, m_clock);
    // From frame 10, frames 10..19 play to the end, 10 records in all.
    m_control.seek(1000);
    int records = 0;
    PlaybackEngine::Step step;
    for (int guard = 0; guard < 1000; ++guard) {
        step = engine.step();
        if (step.kind == Kind::Record) {
            ++records;
        } else if (step.kind == Kind::Wait) {
            m_clock.now += step.waitMs;
        } else {
            break;
        }
    }
    EXPECT_EQ(step.kind, Kind::Ended);
    EXPECT_EQ(records, 10);
    // Reaching the end pauses the control, so the next step reports Paused.
    EXPECT_TRUE(m_control.paused());
    EXPECT_EQ(engine.step().kind, Kind::Paused);
    // Unpausing replays from the last seek target, frame 10, rather than from the start.
    m_control.setPaused(false);
    RecordView record;
    nextRecordTime(engine, &record);
    EXPECT_EQ(frameNumberOf(record), 10);
}

TEST_F(PlaybackTest, FileWithoutIndexPlaysFromTheFirstRecord) {
    const auto path = writeRecording(10, 12, 4);
    {
        // As a writer that was killed leaves it: no index.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Zeroing the bytes between the index offset and the first record removes the index and
        // leaves every record intact.
        file.seekp(kIndexOffsetWithoutSound);
        const std::vector<char> zeros(kRecordsOffset - kIndexOffsetWithoutSound, 0);
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    open(path);
    EXPECT_TRUE(m_reader.index().empty());
    PlaybackEngine engine(m_reader, m_control, m_clock);
    // Without an index the seek can only start from the first record, at kRecordsOffset.
    m_control.seek(700);
    RecordView record;
    nextRecordTime(engine, &record);
    EXPECT_EQ(record.offset, kRecordsOffset);
    EXPECT_EQ(frameNumberOf(record), 0);
}

struct OpenCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string_view text;
};

class PlaybackOpenTest : public PlaybackTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PlaybackOpenTest, RefusesWithItsText) {
    const auto path = m_dir / "file.kvr";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(GetParam().bytes.data()),
               static_cast<std::streamsize>(GetParam().bytes.size()));
    const auto result = openRecording(path);
    EXPECT_EQ(result.reader, nullptr);
    EXPECT_EQ(result.errorText(), GetParam().text);
}

std::vector<uint8_t> magicAnd(std::size_t size) {
    // The four magic bytes followed by zeros, so the magic check passes and the check after it
    // refuses the file.
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 'T';
    bytes[1] = 'V';
    bytes[2] = 'R';
    bytes[3] = '1';
    return bytes;
}

// 10 bytes are too short to read, 100 bytes of 'x' fail the magic, and the magic followed by zeros
// fails the next check.
INSTANTIATE_TEST_SUITE_P(Files, PlaybackOpenTest,
                         ::testing::Values(OpenCase{"short", std::vector<uint8_t>(10, 0), "文件无法读取!"},
                                           OpenCase{"magic", std::vector<uint8_t>(100, 'x'),
                                                    "不支持的文件格式!"},
                                           OpenCase{"description", magicAnd(40), "文件格式无法读取!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, MissingFileCannotBeOpened) {
    EXPECT_EQ(openRecording(m_dir / "missing.kvr").errorText(), "文件无法打开!");
}

TEST_F(PlaybackTest, CutFilesPlayEveryCompleteRecord) {
    const auto path = writeRecording(10, 30, 7);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), {});
    // Where each record ends in the whole file.
    std::vector<uint64_t> ends;
    {
        RecordingReader reader;
        ASSERT_EQ(reader.openMemory(whole), RecordingOpenError::None);
        RecordView record;
        while (reader.next(record) == RecordStatus::Record) {
            // Where each record ends in the full file; a cut keeps a record only when its end lies
            // within the cut.
            ends.push_back(record.offset + record.bytes.size());
        }
    }
    ASSERT_EQ(ends.size(), 30u);
    // Cuts step 97 bytes through the header and 3 bytes through the records, up to and including
    // the whole file.
    for (std::size_t cut = 0; cut <= whole.size(); cut += cut < kRecordsOffset ? 97 : 3) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        RecordingReader reader;
        if (reader.openMemory(part) != RecordingOpenError::None) {
            // Opening may fail only for cuts shorter than the index offset; any longer cut must
            // open and play.
            EXPECT_LT(cut, kIndexOffsetWithoutSound);
            continue;
        }
        PlaybackControl control;
        ManualClock clock;
        SessionIdentity identity;
        // Each played packet is handed to a session handler so that decoding a cut file is
        // exercised too.
        SessionPacketHandler handler(identity, nullptr, nullptr, nullptr);
        handler.openPicture(64, 32, 0, kCodecKindBlock);
        PlaybackEngine engine(reader, control, clock);
        // The seek target varies with the cut, taken modulo 2500 ms, which stays inside the 3000
        // ms recording.
        control.seek(static_cast<uint32_t>(cut % 2500));
        std::size_t played = 0;
        for (int guard = 0; guard < 10000; ++guard) {
            const auto step = engine.step();
            if (step.kind == Kind::Record) {
                ++played;
                if (const auto packet = parsePacket(step.record.bytes)) {
                    handler.handle(*packet);
                }
            } else if (step.kind == Kind::Wait) {
                clock.now += step.waitMs;
            } else {
                break;
            }
        }
        // From the key frame the seek chose to the last complete record.
        const uint64_t from = reader.index().empty()
                                  ? kRecordsOffset
                                  : reader.seekToTime(static_cast<uint32_t>(cut % 2500)).offset;
        std::size_t expected = 0;
        for (const uint64_t end : ends) {
            expected += end <= cut && end > from ? 1 : 0;
        }
        EXPECT_EQ(played, expected) << "cut at " << cut;
    }
}

class FrameCounter final : public SessionObserver {
  public:
    void frameComplete(const SessionKey&, const FrameDecoder&, const FrameCompletion&) override { ++frames; }
    std::atomic<int> frames{0};
};

TEST_F(PlaybackTest, SessionThreadPlaysToTheEndAndReportsIt) {
    open(writeRecording(100, 10, 5));
    auto reader = std::make_unique<RecordingReader>();
    ASSERT_EQ(reader->open(m_dir / "test0.kvr"), RecordingOpenError::None);
    auto control = std::make_shared<PlaybackControl>();
    auto observer = std::make_shared<FrameCounter>();
    auto queue = std::make_shared<MonitorEventQueue>();
    // Plays on its own thread; the test sees its progress only through events on the queue.
    auto session = PlaybackSession::start(std::move(reader), control, observer, queue);
    ASSERT_NE(session, nullptr);
    bool ended = false;
    int64_t lastPosition = -1;
    for (int guard = 0; guard < 200 && !ended; ++guard) {
        // Waits up to 50 ms for the queue descriptor to become readable, then drains every event;
        // 200 rounds allow about 10 s.
        pollfd fd{queue->fd(), POLLIN, 0};
        ::poll(&fd, 1, 50);
        while (auto event = queue->take()) {
            if (event->code == MonitorEventCode::PlaybackEnded) {
                ended = true;
            } else if (event->code == MonitorEventCode::PlaybackPosition) {
                lastPosition = event->value;
            }
        }
    }
    EXPECT_TRUE(ended);
    // 10 frames at rate 100 last 10 * 10 = 100 ms, the last position reported.
    EXPECT_EQ(lastPosition, 100);
    EXPECT_EQ(observer->frames, 10);
    // As in the engine tests, the end leaves the control paused.
    EXPECT_TRUE(control->paused());
    // The thread has ended, so stop succeeds.
    EXPECT_TRUE(session->stop());
}

TEST(PlaybackTimeText, FormatsMinutesAndHours) {
    EXPECT_EQ(playbackTimeText(0), "00:00");
    EXPECT_EQ(playbackTimeText(61000), "01:01");
    // Hours appear once the time reaches an hour; 3662 s is shown as 1:01:02.
    EXPECT_EQ(playbackTimeText(3600000 + 62000), "1:01:02");
    // 200 hours is shown as 99:00:00 rather than its real count.
    EXPECT_EQ(playbackTimeText(200ull * 3600000), "99:00:00");
}

} // namespace
} // namespace zv
