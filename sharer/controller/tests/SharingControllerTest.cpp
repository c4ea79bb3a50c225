// Sharing controller: states and start codes, frame steps into the FrameLog, key frames, bandwidth,
// media clock, notices and the cursor message.
#include "protocol/FrameFeed.h"
#include "sharer/controller/tests/ControllerTestSupport.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::ControllerRig;
using test::demoConfig;
using test::LogViewer;

// ---- States and start codes -----------------------------------------------------------------

TEST(SharingController, StartPauseResumeStop) {
    // The default rig runs the Typing demo with no cursor, no desktop guard and no worker thread,
    // so nothing happens unless the test calls stepFrame or frame; pause on a controller that has
    // not started is refused.
    ControllerRig rig;
    EXPECT_FALSE(rig.controller->isSharing());
    EXPECT_FALSE(rig.controller->pause());
    // The rig's start applies 10 fps, depth 24 and a bandwidth of 200000 before startCapture, and
    // passes its temp dir as the record directory.
    ASSERT_EQ(rig.start(), StartResult::Ok);
    EXPECT_EQ(rig.controller->state(), ShareState::Running);
    EXPECT_FALSE(rig.controller->resume()); // only from paused
    EXPECT_TRUE(rig.controller->pause());
    EXPECT_EQ(rig.controller->state(), ShareState::Paused);
    // A second pause while already paused is refused, just as resume was refused while running.
    EXPECT_FALSE(rig.controller->pause());
    EXPECT_TRUE(rig.controller->resume());
    EXPECT_EQ(rig.controller->state(), ShareState::Running);
    // With false, stop sends nothing to viewers, which is why toViewers stays empty below.
    rig.controller->stopCapture(false);
    EXPECT_EQ(rig.controller->state(), ShareState::Stopped);
    EXPECT_FALSE(rig.source.isCapturing());
    // The listener logs every stateChanged in order, so this list shows that the refused pause and
    // resume calls produced no state change.
    EXPECT_EQ(rig.listener.states, (std::vector<ShareState>{ShareState::Running, ShareState::Paused,
                                                            ShareState::Running, ShareState::Stopped}));
    ASSERT_FALSE(rig.listener.statuses.empty());
    EXPECT_EQ(rig.listener.statuses.back(), "stoped");
    EXPECT_TRUE(rig.listener.toViewers.empty());
}

// The second start uses a different depth (16) and rate (5), and the test expects the running
// values and the frame count to stay as they were.
TEST(SharingController, SecondStartReturnsOneAndChangesNothing) {
    ControllerRig rig;
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    rig.frame();
    const uint32_t done = rig.controller->framesDone();
    EXPECT_EQ(rig.controller->startCapture(rig.records.path(), 16, 3, 5, false), StartResult::AlreadyRunning);
    EXPECT_EQ(rig.controller->framesPerSecond(), 10);
    EXPECT_EQ(rig.controller->colourDepth(), 24);
    EXPECT_EQ(rig.controller->framesDone(), done);
}

// The test expects that stopping with notify sends exactly one packet to viewers, and that a stop
// on an already stopped controller sends no further packet.
TEST(SharingController, StopWithNotifySendsSizeTextToViewers) {
    ControllerRig rig;
    ASSERT_EQ(rig.start(), StartResult::Ok);
    rig.controller->stopCapture(true);
    ASSERT_EQ(rig.listener.toViewers.size(), 1u);
    // These are the exact bytes that sendToViewers must receive for the stop notice.
    const std::vector<uint8_t> expected = {28, 'f', 5, 0, 's', 'i', 'z', 'e', 0};
    EXPECT_EQ(rig.listener.toViewers[0], expected);
    rig.controller->stopCapture(true); // already stopped: nothing more
    EXPECT_EQ(rig.listener.toViewers.size(), 1u);
}

// A source whose start always refuses, so startCapture has no capture to run; stop and
// captureFrame do nothing.
class FailingSource final : public CaptureSource {
  public:
    bool start(const CaptureOptions&) override { return false; }
    void stop() override {}
    bool captureFrame() override { return false; }
};

TEST(SharingController, CaptureThatCannotStartGivesThree) {
    FailingSource source;
    FrameLog log;
    test::FakeTickClock clock;
    test::FixedWallClock wall;
    SharingControllerParts parts;
    parts.source = &source;
    parts.frameLog = &log;
    parts.clock = &clock;
    parts.wallClock = &wall;
    // Only the source, log and clocks are set; the listener, cursor, guard and audio parts keep
    // their defaults.
    SharingController controller(parts, SharingOptions{false, false});
    EXPECT_EQ(controller.startCapture("/tmp", 24, 3, 10, false), StartResult::CaptureFailed);
    EXPECT_FALSE(controller.isSharing());
}

TEST(SharingController, MissingEncoderGivesFourteen) {
    DemoDesktopSource source(demoConfig(DemoScenario::Idle));
    FrameLog log;
    test::FakeTickClock clock;
    test::FixedWallClock wall;
    SharingControllerParts parts;
    parts.source = &source;
    parts.frameLog = &log;
    parts.clock = &clock;
    parts.wallClock = &wall;
    // The factory returns an empty pointer, and the test expects EncoderUnavailable with the
    // source no longer capturing, so a capture that did start must be stopped again.
    parts.encoderFactory = [] { return std::unique_ptr<FrameEncoder>(); };
    SharingController controller(parts, SharingOptions{false, false});
    EXPECT_EQ(controller.startCapture("/tmp", 24, 3, 10, false), StartResult::EncoderUnavailable);
    EXPECT_FALSE(controller.isSharing());
    EXPECT_FALSE(source.isCapturing());
}

class FakeAudio final : public SharingAudio {
  public:
    bool openEncoder(int bytesPerSecond) override {
        requestedBytesPerSecond = bytesPerSecond;
        return encoderOpens;
    }
    bool openMicrophone() override { return microphoneOpens; }
    void close() override { ++closed; }
    uint32_t audioClockMs() const override { return clock; }
    AudioFormat format() const override {
        AudioFormat f;
        f.formatTag = 0x55;
        f.channels = 1;
        f.samplesPerSecond = 11025;
        f.averageBytesPerSecond = 3000;
        f.blockAlign = 1;
        f.extra = {1, 0, 2, 0, 0, 0, 104, 0, 1, 0, 0x71, 5};
        return f;
    }

    bool encoderOpens = true;
    bool microphoneOpens = true;
    int requestedBytesPerSecond = 0;
    int closed = 0;
    uint32_t clock = 0;
};

TEST(SharingController, AudioEncoderThatCannotOpenGivesFourAndReleasesTheCapture) {
    DemoDesktopSource source(demoConfig(DemoScenario::Idle));
    FrameLog log;
    test::FakeTickClock clock;
    test::FixedWallClock wall;
    FakeAudio audio;
    audio.encoderOpens = false;
    SharingControllerParts parts;
    parts.source = &source;
    parts.frameLog = &log;
    parts.clock = &clock;
    parts.wallClock = &wall;
    parts.audio = &audio;
    SharingController controller(parts, SharingOptions{false, false});
    // The audio step of 9 is clamped to 5, and the test expects that to request 5000 bytes per
    // second, after which the capture is released and sharing does not start.
    EXPECT_EQ(controller.startCapture("/tmp", 24, 9, 10, true), StartResult::AudioEncoderFailed);
    EXPECT_EQ(audio.requestedBytesPerSecond, 5000); // the step is clamped to 1..5
    EXPECT_FALSE(controller.isSharing());
    EXPECT_FALSE(source.isCapturing());
}

TEST(SharingController, AudioAnnouncedAndItsClockDrivesTheMediaTime) {
    DemoDesktopSource source(demoConfig(DemoScenario::Idle));
    FrameLog log;
    test::FakeTickClock clock;
    test::FixedWallClock wall;
    FakeAudio audio;
    test::RecordingListener listener;
    SharingControllerParts parts;
    parts.source = &source;
    parts.frameLog = &log;
    parts.clock = &clock;
    parts.wallClock = &wall;
    parts.audio = &audio;
    parts.listener = &listener;
    SharingController controller(parts, SharingOptions{false, false});
    // Settings must be applied before the start; 200000 keeps bandwidth from limiting the step.
    ASSERT_TRUE(controller.applySettings(10, 24, 200000));
    ASSERT_EQ(controller.startCapture("/tmp", 24, 3, 10, true), StartResult::Ok);
    // streamInfo holds the last packet given to streamInfoChanged; it is parsed first as a packet
    // and then as stream info.
    const auto packet = parsePacket(listener.streamInfo);
    ASSERT_TRUE(packet);
    const auto info = parseStreamInfo(*packet);
    ASSERT_TRUE(info && info->picture);
    EXPECT_TRUE(info->picture->audioPresent());
    ASSERT_TRUE(info->picture->audio);
    EXPECT_EQ(info->picture->audio->formatTag, 0x55);

    // The sound captured, not the tick, says how far the picture is due: 2,000 ms of sound is
    // frame 21 (2,000 + one period).
    audio.clock = 2000;
    // The tick clock has not moved since the start, so the frames counted here come only from the
    // audio clock: 2000 ms plus one 100 ms period gives 21 slots.
    controller.stepFrame();
    EXPECT_EQ(controller.framesDone(), 21u);
    controller.stopCapture(false);
    // Stop must close the audio exactly once.
    EXPECT_EQ(audio.closed, 1);
}

TEST(SharingController, SettingsApplyOnlyWhileStopped) {
    ControllerRig rig;
    // 30 fps is normalised to 12 (as in the FramePacer cases), and 800 becomes a budget of 100,
    // that is 800 / 8, the same scale as 8 giving one byte per millisecond below.
    EXPECT_TRUE(rig.controller->applySettings(30, 16, 800));
    EXPECT_EQ(rig.controller->framesPerSecond(), 12);
    EXPECT_EQ(rig.controller->colourDepth(), 16);
    EXPECT_EQ(rig.controller->bandwidthBudget(), 100);
    ASSERT_EQ(rig.controller->startCapture(rig.records.path(), 16, 3, 30, false), StartResult::Ok);
    // While running, applySettings is refused and the earlier rate and budget remain.
    EXPECT_FALSE(rig.controller->applySettings(5, 8, 128));
    EXPECT_EQ(rig.controller->framesPerSecond(), 12);
    EXPECT_EQ(rig.controller->bandwidthBudget(), 100);
}

TEST(SharingController, StreamInfoDescribesTheCapture) {
    // A 330 by 250 demo, which the stream info is expected to report as a coded size of 336 by
    // 256.
    ControllerRig rig(demoConfig(DemoScenario::Idle, 330, 250));
    ASSERT_EQ(rig.start(7, 16), StartResult::Ok);
    const auto packet = parsePacket(rig.listener.streamInfo);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->payload.size(), kStreamInfoSize);
    const auto info = parseStreamInfo(*packet);
    ASSERT_TRUE(info && info->picture);
    EXPECT_EQ(info->picture->width, 336u); // coded size
    EXPECT_EQ(info->picture->height, 256u);
    EXPECT_EQ(info->picture->codecKind(), kCodecKindBlock);
    // The decoder parameter carries the colour depth passed to start, and 7 fps is kept unchanged.
    EXPECT_EQ(info->picture->decoderParameter(), 16);
    EXPECT_EQ(info->picture->framesPerSecond(), 7);
    EXPECT_FALSE(info->picture->audioPresent());
    // The stored stream info packet must be byte for byte what the listener was given.
    EXPECT_EQ(std::vector<uint8_t>(rig.controller->streamInfoPacket().begin(),
                                   rig.controller->streamInfoPacket().end()),
              rig.listener.streamInfo);
}

// ---- Frame steps ------------------------------------------------------------------------------

class FrameStepTest : public ::testing::TestWithParam<DemoScenario> {};

// Each of the three scenarios must decode, frame by frame, to the source's frame buffer wherever
// no block went out as JPEG.
TEST_P(FrameStepTest, FramesInTheLogDecodeToTheCapturedPicture) {
    ControllerRig rig(demoConfig(GetParam()));
    ASSERT_EQ(rig.start(10, 24), StartResult::Ok);
    LogViewer viewer(rig.log);
    ASSERT_TRUE(viewer.open(320, 240, 24));
    rig.controller->stepFrame(); // nothing is due at the start tick
    EXPECT_EQ(viewer.drain(), 0);
    for (int i = 0; i < 12; ++i) {
        rig.frame();
        EXPECT_GT(viewer.drain(), 0) << "frame " << i;
        int compared = 0;
        EXPECT_EQ(test::differingPixels(rig.source.frameBuffer(), viewer.decoder(), rig.lossy, &compared), 0)
            << "frame " << i;
        // At 320 by 240 there are 20 by 15 = 300 blocks of 16 pixels, so more than two thirds must
        // be compared each frame.
        EXPECT_GT(compared, 200) << "too little of the picture is lossless to compare";
    }
    EXPECT_EQ(rig.controller->framesDone(), 12u);
    EXPECT_EQ(viewer.decoder().framesCompleted(), 12u);
    // Twelve frames in a row need only the opening key frame.
    EXPECT_EQ(rig.controller->keyFramesSent(), 1u);
    ASSERT_FALSE(viewer.packets.empty());
    EXPECT_EQ(viewer.packets.front()[1], kCmdKeyFrameRects); // the run opens with a key frame
    // framesAvailable is called once for each frame written.
    EXPECT_EQ(rig.listener.framesNotified, 12);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FrameStepTest,
                         ::testing::Values(DemoScenario::Idle, DemoScenario::Typing, DemoScenario::Mixed));

// One step that covers several due slots writes a single frame whose end packet counts them.
TEST(SharingController, FrameEndByteCountsTheSlotsTheFrameCloses) {
    ControllerRig rig(demoConfig(DemoScenario::Idle));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    LogViewer viewer(rig.log);
    ASSERT_TRUE(viewer.open(320, 240, 24));
    rig.frame();
    viewer.drain();
    viewer.packets.clear();
    rig.frame(300); // three slots at once
    viewer.drain();
    int ends = 0;
    for (const PacketBytes& p : viewer.packets) {
        if (isFrameEnd(p)) {
            // Byte 7 of the frame end holds the slot count: 300 ms at a 100 ms period is 3.
            EXPECT_EQ(p[7], 3);
            ++ends;
        }
    }
    EXPECT_EQ(ends, 1);
    // One earlier frame plus the three slots gives 4, so framesDone counts slots, not frames
    // written.
    EXPECT_EQ(rig.controller->framesDone(), 4u);
}

// A requested key frame is expected to raise the log generation by one and to reset
// framesSinceKey, with keyFramesSent counting the opening key frame and this one.
TEST(SharingController, KeyFrameRequestStartsANewGenerationWithTheWholePicture) {
    ControllerRig rig(demoConfig(DemoScenario::Typing));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    LogViewer early(rig.log);
    ASSERT_TRUE(early.open(320, 240, 24));
    for (int i = 0; i < 5; ++i) {
        rig.frame();
    }
    early.drain();
    // The generation is read after five frames, so any step caused by the request shows as exactly
    // one more.
    const uint64_t generation = rig.log.generation();
    rig.controller->requestKeyFrame();
    rig.frame();
    EXPECT_EQ(rig.log.generation(), generation + 1);
    EXPECT_EQ(rig.controller->keyFramesSent(), 2u);
    EXPECT_EQ(rig.controller->framesSinceKey(), 1u);

    // A viewer that joins now starts at the key frame and sees the whole picture.
    LogViewer late(rig.log);
    ASSERT_TRUE(late.open(320, 240, 24));
    late.drain();
    ASSERT_FALSE(late.packets.empty());
    EXPECT_EQ(late.packets.front()[1], kCmdKeyFrameRects);
    EXPECT_EQ(test::differingPixels(rig.source.frameBuffer(), late.decoder(), rig.lossy), 0);

    // The viewer that was there all along reads the delta before the key frame and stays exact.
    early.drain();
    EXPECT_EQ(test::differingPixels(rig.source.frameBuffer(), early.decoder(), rig.lossy), 0);
}

TEST(SharingController, LiveViewerSkippingTheKeyFrameMissesNothing) {
    ControllerRig rig(demoConfig(DemoScenario::Typing));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    // A live viewer skips periodic key frames: only the packets outside them reach its decoder.
    FrameFeed feed;
    FrameDecoder decoder;
    ASSERT_TRUE(decoder.open(320, 240, 24));
    // Each round restores the feed's credit to 1000 and then reads until next gives no packet,
    // passing only frame parts and key frame rectangles to the decoder.
    auto pump = [&] {
        feed.setCredit(1000);
        while (SharedPacket p = feed.next(rig.log)) {
            if ((*p)[1] == kCmdFramePart || (*p)[1] == kCmdKeyFrameRects) {
                decoder.onPacket(*p);
            }
        }
    };
    for (int i = 0; i < 4; ++i) {
        rig.frame();
        pump();
    }
    rig.controller->requestKeyFrame();
    rig.frame();
    pump();
    rig.frame();
    pump();
    // Although the decoder never saw the requested key frame, its canvas must still match the
    // source.
    EXPECT_EQ(test::differingPixels(rig.source.frameBuffer(), decoder, rig.lossy), 0);
}

// At 1 fps a 160 by 120 Idle screen gives 300 frames of 1000 ms each; the 301st frame is expected
// to be a key frame.
TEST(SharingController, KeyFrameForcedAfterThreeHundredSecondsOfFrames) {
    ControllerRig rig(demoConfig(DemoScenario::Idle, 160, 120));
    ASSERT_EQ(rig.start(1), StartResult::Ok);
    for (int i = 0; i < 300; ++i) {
        rig.frame(1000);
    }
    // A quiet screen passes the twenty-second check: something, but little, was sent.
    EXPECT_EQ(rig.controller->keyFramesSent(), 1u);
    EXPECT_EQ(rig.controller->framesSinceKey(), 300u);
    // The forced key frame brings keyFramesSent to 2 and framesSinceKey back to 1.
    rig.frame(1000);
    EXPECT_EQ(rig.controller->keyFramesSent(), 2u);
    EXPECT_EQ(rig.controller->framesSinceKey(), 1u);
}

TEST(SharingController, BusyBandwidthRaisesTheLevelStepByStepThenSkips) {
    ControllerRig rig(demoConfig(DemoScenario::Mixed));
    // The quality level is expected to start at 1 before any frame.
    ASSERT_EQ(rig.start(10, 24, 8), StartResult::Ok); // 1 byte per millisecond
    EXPECT_EQ(rig.controller->qualityLevel(), 1);
    rig.frame(); // the key frame goes out: the run must start with a picture
    const uint32_t done = rig.controller->framesDone();
    int previous = rig.controller->qualityLevel();
    for (int i = 0; i < 12; ++i) {
        rig.frame();
        // After the key frame each busy frame is expected to raise the level by one, never past 9.
        EXPECT_EQ(rig.controller->qualityLevel(), std::min(previous + 1, 9));
        previous = rig.controller->qualityLevel();
    }
    EXPECT_EQ(rig.controller->qualityLevel(), 9);
    // framesDone is unchanged because every frame after the key frame was skipped, and
    // framesSkipped counts all 12.
    EXPECT_EQ(rig.controller->framesDone(), done); // every one of them skipped
    EXPECT_EQ(rig.controller->framesSkipped(), 12u);
}

// On the Idle demo at one byte per millisecond, the key frame and four frames are expected to
// leave the level at 5.
TEST(SharingController, QuietScreenLowersTheLevelOneStepPerFrame) {
    ControllerRig rig(demoConfig(DemoScenario::Idle));
    ASSERT_EQ(rig.start(10, 24, 8), StartResult::Ok);
    rig.frame();
    for (int i = 0; i < 4; ++i) {
        rig.frame();
    }
    ASSERT_EQ(rig.controller->qualityLevel(), 5);
    // Far behind, the backlog is taken without a rate check; the small frames then lower the level.
    rig.frame(60000);
    EXPECT_EQ(rig.controller->qualityLevel(), 4);
    rig.frame(60000);
    // Each minute-long step lowers the level by only one, from 5 to 4 and then to 3.
    EXPECT_EQ(rig.controller->qualityLevel(), 3);
}

// 60000 ms at 10 fps would be 600 slots, but the test expects ten seconds' worth: 1 + 100 = 101.
TEST(SharingController, FallingFarBehindCountsAtMostTenSecondsOfSlots) {
    ControllerRig rig(demoConfig(DemoScenario::Idle));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    rig.frame();
    EXPECT_EQ(rig.controller->framesDone(), 1u);
    rig.frame(60000);
    EXPECT_EQ(rig.controller->framesDone(), 101u);
}

TEST(SharingController, PauseOfAMinuteOwesNoFrames) {
    ControllerRig rig(demoConfig(DemoScenario::Idle));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    for (int i = 0; i < 25; ++i) {
        rig.frame();
    }
    ASSERT_EQ(rig.controller->framesDone(), 25u);
    ASSERT_TRUE(rig.controller->pause());
    // A minute while paused adds no frames.
    rig.frame(60000);
    EXPECT_EQ(rig.controller->framesDone(), 25u); // nothing while paused
    ASSERT_TRUE(rig.controller->resume());
    // Right after resume, at the same tick, nothing is due: the paused minute is not owed as
    // backlog.
    rig.controller->stepFrame();
    EXPECT_EQ(rig.controller->framesDone(), 25u);
    rig.frame();
    EXPECT_EQ(rig.controller->framesDone(), 26u);
    // 25 frames of 100 ms plus one more is 2600 ms of running time; the paused minute is not
    // counted, which leaves 2 whole seconds.
    EXPECT_EQ(rig.controller->elapsedSeconds(), 2u);
}

TEST(SharingController, ElapsedTimeIsReportedWhenTheSecondsChange) {
    // Hours are not padded while minutes and seconds take two digits: 3725 s is 1 h 2 min 5 s.
    EXPECT_EQ(formatElapsedTime(0), "0:00:00");
    EXPECT_EQ(formatElapsedTime(3725), "1:02:05");
    EXPECT_EQ(formatElapsedTime(36000 + 59), "10:00:59");
    ControllerRig rig(demoConfig(DemoScenario::Idle));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    // Two ticks in the same second report only one text, "0:00:00".
    rig.controller->tickElapsed();
    rig.controller->tickElapsed();
    for (int i = 0; i < 15; ++i) {
        rig.frame();
    }
    // 15 frames of 100 ms put the time at 1.5 s, so these two ticks report "0:00:01" once between
    // them.
    rig.controller->tickElapsed();
    rig.controller->tickElapsed();
    EXPECT_EQ(rig.listener.elapsed, (std::vector<std::string>{"0:00:00", "0:00:01"}));
}

// ---- Notices ----------------------------------------------------------------------------------

TEST(SharingController, PausedScreenShowsTheNoticeAndFreezes) {
    // The notice is checked by counting strong red pixels in the box from x 60 to 260 and y 100 to
    // 145 of the 320 by 240 picture.
    ControllerRig rig(demoConfig(DemoScenario::Typing));
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    LogViewer viewer(rig.log);
    ASSERT_TRUE(viewer.open(320, 240, 24));
    for (int i = 0; i < 3; ++i) {
        rig.frame();
    }
    viewer.drain();
    // The typing content may already hold some red pixels, so later counts are compared with this
    // baseline.
    const int before = test::noticePixels(viewer.decoder().canvasView(), 60, 100, 260, 145);

    EXPECT_TRUE(rig.controller->toggleScreenPaused());
    rig.frame();
    viewer.drain();
    const int shown = test::noticePixels(viewer.decoder().canvasView(), 60, 100, 260, 145);
    // At least 30 more red pixels must appear, and the canvas must still match the source's frame
    // buffer outside lossy blocks.
    EXPECT_GT(shown, before + 30);
    EXPECT_EQ(test::differingPixels(rig.source.frameBuffer(), viewer.decoder(), rig.lossy), 0);

    // Frozen: the demo keeps typing, the viewers keep the paused picture; frames still flow.
    const std::vector<uint32_t> frozen(viewer.decoder().canvas(), viewer.decoder().canvas() + 320 * 240);
    const uint64_t completed = viewer.decoder().framesCompleted();
    for (int i = 0; i < 5; ++i) {
        rig.frame();
    }
    viewer.drain();
    // Five more frames complete yet leave the canvas unchanged.
    EXPECT_EQ(viewer.decoder().framesCompleted(), completed + 5);
    EXPECT_TRUE(std::equal(frozen.begin(), frozen.end(), viewer.decoder().canvas()));

    // Released: the live picture returns without the notice.
    EXPECT_FALSE(rig.controller->toggleScreenPaused());
    rig.frame();
    viewer.drain();
    EXPECT_EQ(test::noticePixels(viewer.decoder().canvasView(), 60, 100, 260, 145), before);
    // After release the canvas is compared with the source's screen rather than its frame buffer.
    EXPECT_EQ(test::differingPixels(rig.source.screen(), viewer.decoder(), rig.lossy), 0);
}

// Desktop guard the test switches; it counts how often the controller asks for it.
class SwitchableGuard final : public DesktopGuard {
  public:
    bool attached() override {
        ++checks;
        return attachedNow;
    }
    bool attachedNow = true;
    int checks = 0;
};

TEST(SharingController, UnreachableDesktopShowsNoDesktop) {
    SwitchableGuard guard;
    ControllerRig rig(demoConfig(DemoScenario::Typing), false, &guard);
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    LogViewer viewer(rig.log);
    ASSERT_TRUE(viewer.open(320, 240, 24));
    rig.frame();
    rig.frame();
    viewer.drain();
    const int before = test::noticePixels(viewer.decoder().canvasView(), 60, 100, 260, 145);
    const int checksBefore = guard.checks;
    rig.controller->stepFrame(); // same tick: no new check within 200 ms
    EXPECT_EQ(guard.checks, checksBefore);

    guard.attachedNow = false;
    // 300 ms is beyond the 200 ms between checks, so the guard is asked again and now reports the
    // desktop as not attached.
    rig.frame(300);
    viewer.drain();
    EXPECT_GT(test::noticePixels(viewer.decoder().canvasView(), 60, 100, 260, 145), before + 30);
    guard.attachedNow = true;
    rig.frame(300);
    viewer.drain();
    // Once attached again, the red count returns to the baseline and the canvas matches the
    // screen.
    EXPECT_EQ(test::noticePixels(viewer.decoder().canvasView(), 60, 100, 260, 145), before);
    EXPECT_EQ(test::differingPixels(rig.source.screen(), viewer.decoder(), rig.lossy), 0);
}

// ---- Cursor -----------------------------------------------------------------------------------

TEST(SharingController, EveryFrameIsFollowedByACursorMessageAndKeyFramesCarryTheShape) {
    // true attaches DemoCursor, which follows the demo's cursor with the standard arrow.
    ControllerRig rig(demoConfig(DemoScenario::Mixed), true);
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    LogViewer viewer(rig.log);
    ASSERT_TRUE(viewer.open(320, 240, 24));
    for (int i = 0; i < 6; ++i) {
        rig.frame();
        viewer.drain();
    }
    rig.controller->requestKeyFrame();
    rig.frame();
    viewer.drain();
    int cursorMessages = 0;
    int withShape = 0;
    for (std::size_t i = 0; i < viewer.packets.size(); ++i) {
        const PacketBytes& p = viewer.packets[i];
        if (p[1] != kCmdCursor) {
            continue;
        }
        ++cursorMessages;
        ASSERT_GT(i, 0u);
        // Byte 6 of kFrameKindFull marks a full key frame packet, so a cursor message must come
        // right after a frame end or a key frame.
        EXPECT_TRUE(isFrameEnd(viewer.packets[i - 1]) || viewer.packets[i - 1][6] == kFrameKindFull)
            << "a cursor message follows its frame";
        const auto cursor = parseCursor(*parsePacket(p));
        ASSERT_TRUE(cursor);
        withShape += cursor->image.empty() ? 0 : 1;
    }
    EXPECT_EQ(cursorMessages, 8); // seven frames and the key frame of the last slot
    EXPECT_EQ(withShape, 2);      // the first frame and the requested key frame

    // A viewer that joins at the key frame gets the shape with it.
    LogViewer late(rig.log);
    late.drain();
    bool shape = false;
    for (const PacketBytes& p : late.packets) {
        if (p[1] == kCmdCursor) {
            shape = shape || !parseCursor(*parsePacket(p))->image.empty();
        }
    }
    EXPECT_TRUE(shape);
}

// ---- Region alignment and the worker thread ----------------------------------------------------

TEST(SharingController, RegionWidthRoundsToEightAndStaysOnScreen) {
    // A 101 wide region at the right edge grows to 104 and, since right cannot pass 1920, its left
    // edge moves to 1816.
    const CaptureRegion r = alignCaptureRegion(CaptureRegion{1920 - 101, 100, 1920, 300}, 1920, 1080);
    EXPECT_EQ(r.width(), 104);
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.left, 1920 - 104);
    EXPECT_EQ(r.height(), 200);
    // Width 102 becomes 104 from the left edge, and height 1070 becomes 1072 with the bottom held
    // at 1080, so the top moves up by 2.
    const CaptureRegion low = alignCaptureRegion(CaptureRegion{10, 10, 112, 1080}, 1920, 1080);
    EXPECT_EQ(low.width(), 104);
    EXPECT_EQ(low.left, 10);
    EXPECT_EQ(low.top, 8); // height 1,070 becomes 1,072, moved up by 2
    EXPECT_EQ(low.bottom, 1080);
    // 1919 cannot fit a 1916 wide screen, so the region spans it from 0 to 1916.
    const CaptureRegion wide = alignCaptureRegion(CaptureRegion{0, 0, 1919, 10}, 1916, 1080);
    EXPECT_EQ(wide.left, 0); // never moved below 0
    EXPECT_EQ(wide.right, 1916);
}

TEST(SharingController, WorkerThreadRunsFramesAndStops) {
    // The worker runs on a real thread, but FakeTickClock's sleepMs advances the fake time, so
    // frames fall due without real waiting; waitForFrames allows at most 30 s of real time.
    ControllerRig rig(demoConfig(DemoScenario::Typing), false, nullptr, true);
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    ASSERT_TRUE(rig.listener.waitForFrames(5));
    rig.controller->stopCapture(false);
    // workerEnded is called once per run, and stop returns only after that call has been made.
    EXPECT_EQ(rig.listener.workerEndedCalls.load(), 1);
    EXPECT_FALSE(rig.source.isCapturing());
    LogViewer viewer(rig.log);
    ASSERT_TRUE(viewer.open(320, 240, 24));
    EXPECT_GT(viewer.drain(), 0);
    EXPECT_GE(viewer.decoder().framesCompleted(), 5u);
    // A new run after the stop starts cleanly.
    ASSERT_EQ(rig.start(10), StartResult::Ok);
    // framesNotified keeps counting across runs, so the wait target is two more than the count so
    // far.
    ASSERT_TRUE(rig.listener.waitForFrames(rig.listener.notified() + 2));
    rig.controller->stopCapture(false);
    EXPECT_EQ(rig.listener.workerEndedCalls.load(), 2);
}

} // namespace
} // namespace zv
