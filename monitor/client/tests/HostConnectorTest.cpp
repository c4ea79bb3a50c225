// Login state machine and session threads against a scripted sharer on the loopback interface.
#include "monitor/client/HostConnector.h"

#include "codec/FrameEncoder.h"
#include "common/Text.h"
#include "monitor/client/LoginText.h"
#include "monitor/client/MonitorLoop.h"
#include "monitor/client/tests/FakeSharer.h"
#include "monitor/core/HostTexts.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::FakeSharer;
using test::SharerConnection;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
// The id the script's replies carry; the client echoes it in its control request.
constexpr SessionId kSessionId = 77;

// A 64 x 48 picture of solid 16 x 16 blocks, bottom row first, 32 bits per pixel.
struct SyntheticPicture {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);
    explicit SyntheticPicture(uint32_t seed) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The block index runs 0..11 over a 4 x 3 grid of 16-pixel blocks; for example x =
                // 20, y = 35 gives 2 * 4 + 1 = 9.
                const uint32_t block = static_cast<uint32_t>((y / 16) * 4 + x / 16);
                // Row y is stored at kHeight - 1 - y: y = 0 goes to stored row 47, and y = 47 to
                // stored row 0.
                pixels[std::size_t(kHeight - 1 - y) * kWidth + x] =
                    0x00102030u * (block + 1) + seed * 0x00050301u;
            }
        }
    }
    FrameView view() {
        // The view points into the vector's memory with 32 bits per pixel and a stride of 64 * 4 =
        // 256 bytes, so the picture must outlive it.
        return FrameView{reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4};
    }
};

PacketBytes streamInfoPacket() {
    StreamInfo info;
    info.width = kWidth;
    info.height = kHeight;
    info.settingsWord20 = kCodecKindBlock;
    return *buildStreamInfo(info);
}

// Frames of the synthetic picture: a key frame first, then `deltas` changed frames.
std::vector<PacketBytes> encodedFrames(int deltas) {
    FrameEncoder encoder;
    std::vector<PacketBytes> packets;
    // One dirty rectangle from 0,0 to 63,47, so each frame encodes the whole picture.
    const Rect all{0, 0, kWidth - 1, kHeight - 1};
    for (int i = 0; i <= deltas; ++i) {
        // Seed i shifts the value of every pixel, so each frame after the first differs everywhere
        // from the one before it.
        SyntheticPicture picture(static_cast<uint32_t>(i));
        encoder.encodeFrame(picture.view(), std::span(&all, 1));
        // Every packet produced for this frame is appended in order, so a frame's packets stay
        // together.
        for (auto& packet : encoder.produceMessages(1)) {
            packets.push_back(std::move(packet));
        }
    }
    return packets;
}

void sendAll(SharerConnection& connection, const std::vector<PacketBytes>& packets) {
    for (const auto& packet : packets) {
        connection.send(packet);
    }
}

// Accepts the login and streams `deltas` + 1 frames.
FakeSharer::Script streamingScript(int deltas, bool closeAfterwards = false) {
    // Replies go in order: acceptance, title, stream info, then frames; finishSending afterwards
    // lets the client read everything before it sees the end, which the reconnect test relies on.
    return [deltas, closeAfterwards](SharerConnection& connection) {
        connection.send(buildLoginAccepted(kSessionId, "nick"));
        connection.send(buildTitle("demo"));
        connection.send(streamInfoPacket());
        sendAll(connection, encodedFrames(deltas));
        if (closeAfterwards) {
            connection.finishSending();
        }
    };
}

// Callbacks arrive from session threads while the test thread reads, so the frame and audio state
// sits behind the mutex and granted is atomic instead.
class RecordingObserver final : public SessionObserver {
  public:
    void frameComplete(const SessionKey&, const FrameDecoder& decoder, const FrameCompletion&) override {
        std::lock_guard lock(mutex);
        ++frames;
        // Copies width * height pixels, so the canvas of the latest complete frame is what the
        // first test compares.
        canvas.assign(decoder.canvas(), decoder.canvas() + std::size_t(decoder.width()) * decoder.height());
    }
    void controlGranted(const SessionKey&) override { granted = true; }
    void audioReceived(const SessionKey&, const AudioMessage& audio) override {
        std::lock_guard lock(mutex);
        audioBytes.assign(audio.data.begin(), audio.data.end());
    }

    int frameCount() {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::mutex mutex;
    int frames = 0;
    std::vector<uint32_t> canvas;
    std::vector<uint8_t> audioBytes;
    std::atomic<bool> granted{false};
};

class ConnectorLog final : public HostConnectorObserver {
  public:
    // Keeps each refusal as its row and shown text, in arrival order.
    void loginRefused(std::size_t row, std::string_view text) override { refusals.emplace_back(row, text); }
    std::vector<std::pair<std::size_t, std::string>> refusals;
};

class HostConnectorTest : public ::testing::Test {
  protected:
    // The first test expects credentials "alice_secret" to produce the login text built from
    // "alice" and "secret", so the part after the underscore is used as the password.
    void addHost(const std::string& address, const std::string& credentials = "nick_") {
        HostRow row;
        row.nickname = "host";
        row.address = address;
        row.credentials = credentials;
        row.checked = true;
        rows.rows.push_back(row);
    }
    const std::string& column(std::size_t row, HostColumn column) {
        return rows.rows[row].columnText(column);
    }
    // Runs the loop on this thread until done holds, giving up after 10 s; the result tells which
    // happened.
    bool runUntil(const std::function<bool()>& done) { return loop.runUntil(done, 10s); }
    // Lets the loop work for a while without waiting for anything in particular.
    void runFor(std::chrono::milliseconds time) {
        // A predicate that is never true makes runUntil spend the whole time processing events.
        loop.runUntil([] { return false; }, time);
    }

    MemoryHostRows rows;
    // Queue and observer are held by shared_ptr because session threads keep their own references;
    // the abandoned-thread test at the end depends on that.
    std::shared_ptr<MonitorEventQueue> queue = std::make_shared<MonitorEventQueue>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    ConnectorLog log;
    // Declared after the members it takes and before the loop that takes it, since members are
    // built in declaration order and destroyed in reverse.
    HostConnector connector{rows, queue, observer, &log};
    MonitorLoop loop{connector, queue};

    // Set to 0 ms before each test body; the tests drive ticks by calling onTimer themselves.
    void SetUp() override { loop.setTimerPeriod(0ms); }
};

TEST_F(HostConnectorTest, LogsInStreamsAndDecodesTheSharersPicture) {
    FakeSharer sharer(streamingScript(0));
    addHost(sharer.address(), "alice_secret");
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    // The row shows connecting as soon as connectNext returns, before any reply.
    EXPECT_EQ(column(0, HostColumn::Connection), hosttext::kConnecting);
    ASSERT_TRUE(runUntil([&] { return observer->frameCount() >= 1; }));

    // The login packet: 'c', mode -3, the login text with its terminator.
    auto connection = sharer.connection(0);
    const std::string text = buildLoginText("alice", "secret", "127.0.0.1");
    // Header 28 and 'c', a two-byte length, then mode -3 as four little-endian bytes.
    PacketBytes expected{28, 'c', 0, 0, 0xFD, 0xFF, 0xFF, 0xFF};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    // With a 71-byte text the packet is 8 + 71 + 1 = 80 bytes, so the length is 76 and fits in the
    // low byte; the high byte stays 0.
    expected[2] = static_cast<uint8_t>(expected.size() - 4);
    EXPECT_EQ(connection->login, expected);

    EXPECT_EQ(column(0, HostColumn::Connection), hosttext::kConnected);
    EXPECT_EQ(column(0, HostColumn::Online), "demo");
    EXPECT_EQ(connector.sessionCount(), 1u);
    SyntheticPicture picture(0);
    // Held for the rest of the test so the canvas cannot change during the comparison.
    std::lock_guard lock(observer->mutex);
    ASSERT_EQ(observer->canvas.size(), picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // Only the low 24 bits are compared; the top byte of each decoded pixel is not checked.
        ASSERT_EQ(observer->canvas[i] & 0xFFFFFF, picture.pixels[i] & 0xFFFFFF) << "pixel " << i;
    }
}

TEST_F(HostConnectorTest, SingleViewAsksForControlThenGrantsCreditAndSendsInput) {
    FakeSharer sharer([](SharerConnection& connection) {
        // Key frame plus 16 deltas, enough to reach the 16th frame after which the second credit
        // is sent.
        streamingScript(16)(connection);
        connection.send(buildControlGranted(kSessionId));
    });
    addHost(sharer.address());
    connector.setRecord(true);
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return observer->frameCount() >= 17 && observer->granted; }));
    auto connection = sharer.connection(0);
    EXPECT_EQ(connection->login[4], 0xFE); // mode -2 with "rect" on

    // Exactly three packets in this order: the control request a single view sends, the first
    // credit, then the credit after 16 frames; the size check catches any extra packet.
    ASSERT_TRUE(connection->waitFor([](const auto& packets) { return packets.size() >= 3; }));
    const auto packets = connection->received();
    EXPECT_EQ(packets[0], buildControlRequest(kSessionId));
    EXPECT_EQ(packets[1], buildFlowCredit(25));
    EXPECT_EQ(packets[2], buildFlowCredit(20)); // after the 16th complete frame
    EXPECT_EQ(packets.size(), 3u);

    // Left button down at (5, 7); queueInput hands it to the session thread, which sends it as the
    // fourth packet.
    const InputEvent click{kInputLeftDown, 0, InputEvent::mousePosition(5, 7)};
    ASSERT_TRUE(connector.sessions()[0]->queueInput(click));
    ASSERT_TRUE(connection->waitFor([](const auto& p) { return p.size() >= 4; }));
    EXPECT_EQ(connection->received()[3], buildInputEvent(click));
}

TEST_F(HostConnectorTest, GridOfSeveralHostsDoesNotAskForControl) {
    FakeSharer sharer(streamingScript(0));
    addHost(sharer.address());
    // In a 2 x 2 grid the first packet is a credit rather than a control request.
    connector.setView(2, 2);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return observer->frameCount() >= 1; }));
    auto connection = sharer.connection(0);
    ASSERT_TRUE(connection->waitFor([](const auto& p) { return !p.empty(); }));
    EXPECT_EQ(connection->received()[0], buildFlowCredit(25));
}

TEST_F(HostConnectorTest, TooManyViewersIsShownAndNotRetriedByTheTimer) {
    // The script answers with too-many-viewers instead of an acceptance.
    FakeSharer sharer([](SharerConnection& connection) { connection.send(buildTooManyViewers(5)); });
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return !log.refusals.empty(); }));
    EXPECT_EQ(log.refusals[0].second, hosttext::kTooManyConnections);
    EXPECT_EQ(column(0, HostColumn::Connection), hosttext::kTooManyConnections);
    EXPECT_FALSE(connector.connectingRow());
    // Three ticks, each followed by 50 ms of loop work, leave room for any retry; accepted()
    // staying at 1 shows none happened.
    for (int i = 0; i < 3; ++i) {
        connector.onTimer();
        runFor(50ms);
    }
    EXPECT_EQ(sharer.accepted(), 1);
    EXPECT_EQ(connector.sessionCount(), 0u);
}

struct RefusalCase {
    const char* name;
    PacketBytes text;
    std::string_view shown;
};

class RefusalTest : public HostConnectorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, EndsTheLoginWithItsText) {
    // Copied out of GetParam so the script lambda owns its bytes when the sharer's thread runs it
    // later.
    const PacketBytes text = GetParam().text;
    FakeSharer sharer([text](SharerConnection& connection) {
        connection.send(buildLoginAccepted(kSessionId, "nick"));
        // The refusal follows an acceptance, so the client must handle it after its first reply
        // too.
        connection.send(text);
    });
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return !log.refusals.empty(); }));
    EXPECT_EQ(log.refusals[0].second, GetParam().shown);
    EXPECT_EQ(column(0, HostColumn::Connection), GetParam().shown);
}

// Each case pairs the packet a sharer sends with the text the log and the row must show; the name
// field becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(Texts, RefusalTest,
                         ::testing::Values(RefusalCase{"mn", buildTooManyViewers(3),
                                                       hosttext::kTooManyConnections},
                                           RefusalCase{"ep", buildWrongPassword(), hosttext::kWrongPassword},
                                           RefusalCase{"hr", buildWrongHost(), hosttext::kWrongDomain},
                                           RefusalCase{"cn", buildVisitsLeft(-1), hosttext::kUsesExhausted}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostConnectorTest, VisitsLeftAreShownAndTheLoginGoesOn) {
    FakeSharer sharer([](SharerConnection& connection) {
        connection.send(buildLoginAccepted(kSessionId, "nick"));
        // Zero visits left is shown in the Online column and does not end the login, unlike -1 in
        // the refusal cases.
        connection.send(buildVisitsLeft(0));
        connection.send(streamInfoPacket());
    });
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return connector.sessionCount() == 1; }));
    EXPECT_EQ(column(0, HostColumn::Online), "可用次数 0");
    EXPECT_TRUE(log.refusals.empty());
}

TEST_F(HostConnectorTest, DroppedSessionShowsDisconnectedAndTheTimerReconnects) {
    // finishSending after the frames lets the client see the end only after reading the whole
    // stream.
    FakeSharer sharer(streamingScript(0, true));
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    // Waits for a decoded frame and for the session to be removed after the end; on timeout the
    // message prints the counts and both columns.
    ASSERT_TRUE(runUntil([&] { return observer->frameCount() >= 1 && connector.sessionCount() == 0; }))
        << observer->frameCount() << " frames, " << connector.sessionCount() << " sessions, "
        << column(0, HostColumn::Connection) << "/" << column(0, HostColumn::Online);
    EXPECT_EQ(column(0, HostColumn::Online), hosttext::kDisconnected);
    EXPECT_EQ(column(0, HostColumn::Connection), "");
    // One explicit tick reconnects; a second accepted connection and a second decoded frame show
    // the new session streams.
    connector.onTimer();
    ASSERT_TRUE(runUntil([&] { return sharer.accepted() == 2 && observer->frameCount() >= 2; }));
}

TEST_F(HostConnectorTest, LoginClosedBySharerShowsDisconnected) {
    // The connection is shut right after the login, before any reply.
    FakeSharer sharer([](SharerConnection& connection) { connection.close(); });
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return !connector.connectingRow(); }));
    EXPECT_EQ(column(0, HostColumn::Online), hosttext::kDisconnected);
    EXPECT_EQ(column(0, HostColumn::Connection), "");
}

TEST_F(HostConnectorTest, RefusedConnectCountsFailuresAndOnlyTheTimerRetries) {
    // The sharer is destroyed at the end of this block, so nothing listens at the address and
    // connecting to it fails.
    std::string address;
    {
        FakeSharer gone([](SharerConnection&) {});
        address = gone.address();
    }
    addHost(address);
    connector.setView(1, 1);
    connector.connectNext(false);
    ASSERT_TRUE(runUntil([&] { return column(0, HostColumn::Connection) == hosttext::kConnectFailed; }));
    EXPECT_EQ(column(0, HostColumn::Failures), "1");
    // After a failed connect, connectNext does not try again; only onTimer does, which raises the
    // failure count to 2.
    EXPECT_FALSE(connector.connectNext(false));
    connector.onTimer();
    ASSERT_TRUE(runUntil([&] { return column(0, HostColumn::Failures) == "2"; }));
}

TEST_F(HostConnectorTest, PendingConnectIsAbandonedAfterThreePeriods) {
    // Accepts but never answers the login.
    FakeSharer sharer([](SharerConnection&) {});
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    // The connection exists but the login is never answered, so the attempt stays pending.
    ASSERT_TRUE(runUntil([&] { return sharer.accepted() == 1; }));
    runFor(50ms);
    // After 29 ticks the attempt is still pending with Online at "2"; the 30th tick abandons it,
    // counts one failure and starts the next attempt in the same call.
    for (int tick = 1; tick <= 29; ++tick) {
        connector.onTimer();
    }
    EXPECT_EQ(column(0, HostColumn::Online), "2");
    EXPECT_EQ(column(0, HostColumn::Connection), hosttext::kConnecting);
    connector.onTimer();
    EXPECT_EQ(column(0, HostColumn::Failures), "1");
    // The timer's own retry starts the next attempt at once.
    EXPECT_EQ(column(0, HostColumn::Connection), hosttext::kConnecting);
}

TEST_F(HostConnectorTest, RowsWithoutCredentialsOrAddressAreRefusedAndSkipped) {
    FakeSharer sharer(streamingScript(0));
    // Row 0 has no credentials and row 1 an address without a port; one connectNext marks both and
    // moves on to row 2.
    addHost(sharer.address(), "");
    addHost("127.0.0.1", "nick_");
    addHost(sharer.address());
    connector.setView(2, 2);
    ASSERT_TRUE(connector.connectNext(false));
    EXPECT_EQ(column(0, HostColumn::Connection), hosttext::kMissingCredentials);
    EXPECT_EQ(column(1, HostColumn::Connection), hosttext::kBadAddress);
    EXPECT_EQ(connector.connectingRow(), 2u);
}

TEST_F(HostConnectorTest, GridCapacityCapsTheSessions) {
    FakeSharer sharer(streamingScript(0));
    for (int i = 0; i < 5; ++i) {
        addHost(sharer.address());
    }
    connector.setView(2, 2);
    ASSERT_TRUE(connector.connectNext(false));
    // A 2 x 2 grid holds four sessions; the fifth row is never tried, even after a tick, so its
    // Connection column stays empty.
    ASSERT_TRUE(runUntil([&] { return connector.sessionCount() == 4; }));
    connector.onTimer();
    EXPECT_FALSE(connector.connectNext(false));
    runFor(100ms);
    EXPECT_EQ(sharer.accepted(), 4);
    EXPECT_EQ(column(4, HostColumn::Connection), "");
    EXPECT_EQ(hostCountsText(rows.rowCount(), connector.sessionCount()), "主机:5台(连接:4台)");
}

TEST_F(HostConnectorTest, IdleSessionSleepsInPollUntilInputArrives) {
    FakeSharer sharer(streamingScript(0));
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return observer->frameCount() >= 1; }));
    auto connection = sharer.connection(0);
    // The control request and the first credit have arrived before the idle check starts.
    ASSERT_TRUE(connection->waitFor([](const auto& p) { return p.size() >= 2; }));
    HostSession& session = *connector.sessions()[0];
    // Whatever was still in flight has been read once the wake-up count stands still.
    uint64_t before = session.wakeups();
    // Samples the wake-up count every 20 ms, up to 20 times, until it stops changing.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(20ms);
        const uint64_t now = session.wakeups();
        if (now == before) {
            break;
        }
        before = now;
    }
    // 300 ms with no change shows the thread sleeps in poll instead of spinning.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session.wakeups(), before);

    const InputEvent key{kInputKeyDown, 65, 0x001E0001};
    // The session has to wake from poll to send the key, which raises the wake-up count.
    ASSERT_TRUE(session.queueInput(key));
    ASSERT_TRUE(connection->waitFor([](const auto& p) { return p.size() >= 3; }));
    EXPECT_EQ(connection->received().back(), buildInputEvent(key));
    EXPECT_GT(session.wakeups(), before);
}

TEST_F(HostConnectorTest, StoppingASessionClosesItsConnection) {
    FakeSharer sharer(streamingScript(0));
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return observer->frameCount() >= 1; }));
    // closeView takes effect before it returns: the session count and the Connection column are
    // already updated.
    connector.closeView();
    EXPECT_EQ(connector.sessionCount(), 0u);
    EXPECT_EQ(column(0, HostColumn::Connection), "");
    auto connection = sharer.connection(0);
    // The sharer's reader reaches EOF, showing the client socket was closed.
    ASSERT_TRUE(connection->waitClosed());
    // The thread's own end notice of a stopped session does not touch the row.
    runFor(50ms);
    // Online still shows the title, so the stopped session's end did not overwrite it.
    EXPECT_EQ(column(0, HostColumn::Online), "demo");
}

TEST_F(HostConnectorTest, ChatGoesToTheWindowAndAudioToTheViewOfASingleHost) {
    const uint8_t mp3[] = {0xFF, 0xFB, 0x90, 0x00};
    FakeSharer sharer([&](SharerConnection& connection) {
        streamingScript(0)(connection);
        // Sent in GBK; the window gets it back as UTF-8 with "tx" in front, tagged with row 0.
        connection.send(buildOperatorChat(utf8ToGbk("【主播】:hello")));
        connection.send(*buildAudio(1152, mp3));
    });
    std::vector<MonitorEvent> chat;
    loop.setEventHandler([&](const MonitorEvent& event) {
        if (event.code == MonitorEventCode::ChatText) {
            chat.push_back(event);
        }
    });
    addHost(sharer.address());
    connector.setView(1, 1);
    ASSERT_TRUE(connector.connectNext(false));
    ASSERT_TRUE(runUntil([&] { return !chat.empty(); }));
    EXPECT_EQ(chat[0].text, "tx【主播】:hello");
    EXPECT_EQ(chat[0].row, 0);
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(observer->mutex);
        return !observer->audioBytes.empty();
    }));
    std::lock_guard lock(observer->mutex);
    // The observer must receive exactly the four audio bytes that were sent.
    EXPECT_EQ(observer->audioBytes, std::vector<uint8_t>(std::begin(mp3), std::end(mp3)));
}

// Blocks the session thread inside its first frame notification until released.
class StuckObserver final : public SessionObserver {
  public:
    // Marks entry, then blocks the session thread until the test sets release and notifies.
    void frameComplete(const SessionKey&, const FrameDecoder&, const FrameCompletion&) override {
        entered = true;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    }
    std::atomic<bool> entered{false};
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
};

TEST(HostSessionStopTest, ThreadThatDoesNotEndIsAbandonedSafely) {
    FakeSharer sharer(streamingScript(2));
    MemoryHostRows rows;
    HostRow row;
    row.address = sharer.address();
    row.credentials = "nick_";
    row.checked = true;
    rows.rows.push_back(row);
    auto queue = std::make_shared<MonitorEventQueue>();
    // The test keeps one reference to the observer; the count falling back to 1 later shows the
    // session thread dropped its own.
    auto stuck = std::make_shared<StuckObserver>();
    {
        // The connector and the loop live only in this block, so they are destroyed while the
        // session thread is still stuck.
        HostConnector connector(rows, queue, stuck);
        MonitorLoop loop(connector, queue);
        loop.setTimerPeriod(0ms);
        connector.setView(1, 1);
        ASSERT_TRUE(connector.connectNext(false));
        ASSERT_TRUE(loop.runUntil([&] { return stuck->entered.load(); }, 10s));
        // stop returns false because the thread is blocked in frameComplete and cannot end within
        // 50 ms.
        EXPECT_FALSE(connector.sessions()[0]->stop(50ms));
    }
    // The connector and its session record are gone; the thread still runs and must finish on
    // what it owns without touching them.
    {
        std::lock_guard lock(stuck->mutex);
        stuck->release = true;
    }
    stuck->released.notify_all();
    // The thread's state, and with it the observer reference, goes when the thread ends.
    for (int i = 0; i < 1000 && stuck.use_count() > 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stuck.use_count(), 1);
}

} // namespace
} // namespace zv
