// The session server over real loopback TCP: login and frame push, classification, bad clients.
#include "protocol/server/SessionServer.h"

#include "codec/JpegCoder.h"
#include "protocol/server/tests/ServerTestSupport.h"
#include "sharer/core/EventLog.h"

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <thread>

namespace zv {
namespace {

using asio::ip::tcp;
using namespace zv::test;

// A blocking viewer. Reads give up after a generous time so that a broken server fails the
// test instead of hanging it; nothing is asserted about how fast anything arrives.
class ScriptedViewer {
  public:
    // Connects to the server on loopback and sets a ten-second receive timeout on the native
    // socket, so every blocking read below ends in an error instead of hanging when the server
    // stays silent; sends have no such limit.
    explicit ScriptedViewer(uint16_t port) : m_socket(m_io) {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval timeout{10, 0};
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    void send(std::span<const uint8_t> bytes) {
        asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()));
    }
    void send(std::string_view text) {
        send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    // The next packet, or nullopt when the connection ended (or timed out).
    std::optional<PacketBytes> packet() {
        // Reads the envelope first, takes the payload length from its bytes 2 and 3 (low byte
        // first), then reads exactly that many payload bytes. For example, 0x10 and 0x01 give
        // 0x0110 = 272 payload bytes. The returned packet holds the envelope followed by the
        // payload.
        PacketBytes bytes(kEnvelopeSize);
        if (!readExactly(bytes.data(), kEnvelopeSize)) {
            return std::nullopt;
        }
        // Sixteen bits of length, so a payload is at most 65,535 bytes.
        const size_t length = bytes[2] | (bytes[3] << 8);
        bytes.resize(kEnvelopeSize + length);
        if (!readExactly(bytes.data() + kEnvelopeSize, length)) {
            return std::nullopt;
        }
        return bytes;
    }

    // Everything until the server closes the connection.
    std::string readToEnd() {
        std::string all;
        char chunk[4096];
        // Any error ends the loop: end of stream, a reset, or the receive timeout. A server that
        // stops sending without closing therefore still returns what arrived, and the test's
        // comparison fails instead of blocking.
        for (;;) {
            std::error_code ec;
            const size_t n = m_socket.read_some(asio::buffer(chunk), ec);
            if (ec) {
                return all;
            }
            all.append(chunk, n);
        }
    }

    // True when the server closed the connection (end of stream rather than a timeout).
    bool closedByServer() {
        // A byte that did arrive is consumed and gives false; so does a timeout, because only end
        // of stream or a reset count as the server closing.
        char byte;
        std::error_code ec;
        m_socket.read_some(asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    // Exactly count bytes (fewer when the connection ends first).
    std::string readBytes(size_t count) {
        std::string bytes(count, '\0');
        std::error_code ec;
        // asio::read keeps reading until count bytes are in or an error occurs; got is shorter
        // only when the stream ended or timed out first.
        const size_t got = asio::read(m_socket, asio::buffer(bytes.data(), count), ec);
        bytes.resize(got);
        return bytes;
    }

    void close() {
        // The error_code overload keeps close() from throwing when the socket is already closed or
        // broken.
        std::error_code ec;
        m_socket.close(ec);
    }

  private:
    bool readExactly(uint8_t* out, size_t count) {
        std::error_code ec;
        // A partial read is treated as failure, so packet() never returns a truncated packet.
        asio::read(m_socket, asio::buffer(out, count), ec);
        return !ec;
    }

    // Declared before m_socket, because the socket is built from m_io in the constructor's
    // initializer list and must also be destroyed before it.
    asio::io_context m_io;
    tcp::socket m_socket;
};

// Hands the event log one fixed calendar day with a zeroed time of day, and a Unix time of zero,
// so its entries don't depend on the real clock.
class FixedClock final : public WallClock {
  public:
    std::tm localTime() const override {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 12;
        return t;
    }
    int64_t unixSeconds() const override { return 0; }
};

// Accepts everyone unless a refusal has been set before the server starts.
class ScriptedLoginPolicy final : public LoginPolicy {
  public:
    // Returns a copy of the refusal when one is set and a default LoginAnswer otherwise. The
    // server calls this from its io thread, so the refusal must be set before startServer.
    LoginAnswer decide(const LoginAttempt&) override { return refusal ? *refusal : LoginAnswer{}; }
    std::optional<LoginAnswer> refusal;
};

class SessionServerTest : public ::testing::Test {
  protected:
    // The log directory is named after the process id and the test name, so concurrent test
    // processes and separate tests never share it. The comma operator creates the directory before
    // the EventLog receives the path. This relies on m_logDir being declared before m_eventLog.
    SessionServerTest()
        : m_logDir(std::filesystem::temp_directory_path() /
                   ("zv-server-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          m_eventLog((std::filesystem::create_directories(m_logDir), m_logDir), m_clock) {}

    // The server is stopped while the io thread still runs. The work guard is released, the
    // io_context is stopped and the thread is joined. Only then is the server destroyed, once no
    // handler can run on it anymore, and the log directory is removed last.
    ~SessionServerTest() override {
        if (m_server) {
            m_server->stop();
        }
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        m_server.reset();
        std::filesystem::remove_all(m_logDir);
    }

    ServerConfig config() const {
        // Port 0 lets the system pick a free port, which tests read back with port(). Without
        // automaticTick, only explicit tick() calls advance idle counting, so tick-based tests are
        // exact.
        ServerConfig c;
        c.port = 0;
        c.bindAddress = "127.0.0.1";
        c.automaticTick = false;
        c.title = "Desk";
        return c;
    }

    void startServer(ServerConfig c) {
        m_server = std::make_unique<SessionServer>(m_io, std::move(c), m_frameLog, m_policy, &m_eventLog);
        SessionEvents events;
        // Both callbacks run off the test thread. The key-frame counter is atomic, and the
        // viewer-change count is guarded by m_mutex and signalled through m_changed.
        events.requestKeyFrame = [this] { ++m_keyFrameRequests; };
        events.viewersChanged = [this] {
            std::lock_guard lock(m_mutex);
            ++m_viewerChanges;
            m_changed.notify_all();
        };
        m_server->setEvents(std::move(events));
        const ServerStartResult result = m_server->start();
        ASSERT_EQ(result.status, ServerStartResult::Status::Listening);
        ASSERT_NE(m_server->port(), 0);
        // The io thread starts only after start() reported Listening; the work guard keeps run()
        // from returning while nothing is queued.
        m_thread = std::thread([this] { m_io.run(); });
    }

    // Waits (with a generous safety limit) until the viewer list has changed n times in all.
    bool waitForViewerChanges(int n) {
        std::unique_lock lock(m_mutex);
        // The count is cumulative over the whole test: a login and its disconnect are two changes.
        // The wait gives up after ten seconds and then returns false.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_viewerChanges >= n; });
    }

    // Runs everything the io thread has queued, twice over so that the completions of writes
    // the last handler started are handled too.
    void settle() {
        // A posted handler runs after everything queued before it, so waiting for it drains the
        // queue. The second round also drains handlers that the first round's handlers queued,
        // such as write completions. This must never be called on the io thread, or it would wait
        // on itself.
        for (int round = 0; round < 2; ++round) {
            std::promise<void> done;
            asio::post(m_io, [&] { done.set_value(); });
            done.get_future().wait();
        }
    }

    void tickAndSettle() {
        m_server->tick();
        settle();
    }

    std::string logText() {
        // A missing log file yields an empty string.
        std::ifstream in(m_logDir / std::string(kLogFileName));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Logs a viewer in and reads the login answers up to and including 'y'.
    void login(ScriptedViewer& viewer, std::string_view text, int32_t mode = kLoginModeLive) {
        // A successful login answers with exactly these four packets in this order: the accept, a
        // text, the header tables and the stream info.
        viewer.send(buildLogin(mode, text));
        for (uint8_t expected : {kCmdLogin, kCmdText, kCmdHeaderTables, kCmdStreamInfo}) {
            auto p = viewer.packet();
            ASSERT_TRUE(p);
            ASSERT_EQ((*p)[1], expected);
        }
    }

    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::thread m_thread;
    FrameLog m_frameLog;
    ScriptedLoginPolicy m_policy;
    FixedClock m_clock;
    std::filesystem::path m_logDir;
    EventLog m_eventLog;
    std::unique_ptr<SessionServer> m_server;
    std::atomic<int> m_keyFrameRequests{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_viewerChanges = 0;
};

TEST_F(SessionServerTest, LoginThenFramesFromTheLog) {
    // The log holds a key frame with sequence numbers 1, 2 and 3, then delta 4, before any viewer
    // connects.
    ASSERT_EQ(m_frameLog.appendAll(keyFrame(1), true), FrameLog::AppendResult::Appended);
    ASSERT_EQ(m_frameLog.append(delta(4)), FrameLog::AppendResult::Appended);
    startServer(config());
    m_server->setStreamInfo(streamInfoPayload());

    ScriptedViewer viewer(m_server->port());
    viewer.send(buildLogin(kLoginModeLive, "alice_0123456789abcdef0123456789abcdef\tfedcba"));

    auto reply = viewer.packet();
    ASSERT_TRUE(reply);
    // The accepted name is only the text before the underscore of the login string.
    const auto accepted = parseLoginAccepted(*parsePacket(*reply));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->name, "alice");
    auto title = viewer.packet();
    ASSERT_TRUE(title);
    // The configured title "Desk" comes back with the prefix "tm".
    EXPECT_EQ(textOf(*title), "tmDesk");
    auto tables = viewer.packet();
    ASSERT_TRUE(tables);
    EXPECT_EQ(*tables, jpeg::headerTablesMessage());
    auto info = viewer.packet();
    ASSERT_TRUE(info);
    const auto stream = parseStreamInfo(*parsePacket(*info));
    ASSERT_TRUE(stream && stream->picture);
    EXPECT_EQ(stream->picture->width, 320u);

    // The key frame that is already in the log, then the delta behind it.
    std::vector<uint32_t> seqs;
    // Four packets: the three of the key frame already in the log, then delta 4.
    for (int i = 0; i < 4; ++i) {
        auto p = viewer.packet();
        ASSERT_TRUE(p);
        seqs.push_back(seqOf(*p));
    }
    EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(m_server->viewerCount(), 1u);
    EXPECT_GE(m_keyFrameRequests.load(), 1);

    // The capture thread appends and notifies; the viewer receives what was appended.
    std::thread capture([this] {
        // Appends and notifies from a thread other than the io thread, as a capture thread would.
        // Deltas 5 to 9 carry 100 padding bytes each, and the viewer must receive them in order.
        for (uint32_t seq = 5; seq < 10; ++seq) {
            m_frameLog.append(delta(seq, 100));
            m_server->notifyFramesAvailable();
        }
    });
    capture.join();
    for (uint32_t seq = 5; seq < 10; ++seq) {
        auto p = viewer.packet();
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)[1], kCmdFramePart);
        EXPECT_EQ(seqOf(*p), seq);
    }

    viewer.close();
    // Two changes in all: the login and this disconnect.
    ASSERT_TRUE(waitForViewerChanges(2));
    EXPECT_EQ(m_server->viewerCount(), 0u);
    const std::string log = logText();
    EXPECT_NE(log.find("alice 登录"), std::string::npos);
    // The logout entry is matched with three spaces between the name and the word.
    EXPECT_NE(log.find("alice   退出"), std::string::npos);
}

TEST_F(SessionServerTest, SessionIdsAreUniqueAndViewerLimitAnswersMn) {
    ServerConfig c = config();
    // With two places taken, the third login gets the text "mn2" and its connection is closed,
    // while both earlier viewers stay counted.
    c.maxViewers = 2;
    startServer(c);
    ScriptedViewer a(m_server->port());
    ScriptedViewer b(m_server->port());
    ScriptedViewer late(m_server->port());
    a.send(buildLogin(kLoginModeLive, "a"));
    b.send(buildLogin(kLoginModeLive, "b"));
    const auto idA = parseLoginAccepted(*parsePacket(*a.packet()))->sessionId;
    const auto idB = parseLoginAccepted(*parsePacket(*b.packet()))->sessionId;
    EXPECT_NE(idA, idB);

    late.send(buildLogin(kLoginModeLive, "c"));
    auto refusal = late.packet();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(textOf(*refusal), "mn2");
    EXPECT_TRUE(late.closedByServer());
    EXPECT_EQ(m_server->viewerCount(), 2u);
}

// Each refusal text from the policy comes back verbatim as a text packet, followed by the close,
// and no viewer is counted.
class RefusalOverTcpTest : public SessionServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusalOverTcpTest, ConnectionEndsAfterTheRefusal) {
    LoginAnswer refused;
    refused.accepted = false;
    refused.replyText = GetParam();
    m_policy.refusal = refused;
    startServer(config());
    ScriptedViewer viewer(m_server->port());
    viewer.send(buildLogin(kLoginModeLive, "guest"));
    auto answer = viewer.packet();
    ASSERT_TRUE(answer);
    EXPECT_EQ(textOf(*answer), GetParam());
    EXPECT_TRUE(viewer.closedByServer());
    EXPECT_EQ(m_server->viewerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalOverTcpTest, ::testing::Values("ep", "cn-1", "already logged in"));

TEST_F(SessionServerTest, PolicyRequestGetsThePolicyWithThePortAndItsNul) {
    startServer(config());
    ScriptedViewer flash(m_server->port());
    // The explicit length 23 keeps the trailing NUL, which a plain literal would cut off.
    flash.send(std::string_view("<policy-file-request/>\0", 23));
    const std::string expected = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                                 std::to_string(m_server->port()) + ",80\" /></cross-domain-policy>";
    // The answer is the policy naming the server's own port and 80, followed by one NUL; exactly
    // that many bytes are read.
    const std::string answer = flash.readBytes(expected.size() + 1);
    EXPECT_EQ(answer, expected + std::string(1, '\0'));
}

TEST_F(SessionServerTest, HttpWithoutWebServerGetsPlain404AndClose) {
    startServer(config());
    ScriptedViewer browser(m_server->port());
    browser.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The plain 404 is followed by the server closing, which is what lets readToEnd return.
    EXPECT_EQ(browser.readToEnd(), kNotFoundAnswer);
}

TEST_F(SessionServerTest, RtmpIsClosed) {
    startServer(config());
    ScriptedViewer flash(m_server->port());
    // A first byte of 3 classifies the connection as RTMP, which is closed rather than served.
    std::vector<uint8_t> handshake(1537, 0);
    handshake[0] = 3;
    flash.send(handshake);
    EXPECT_TRUE(flash.closedByServer());
}

TEST_F(SessionServerTest, BusyPortIsReportedWithItsNumber) {
    startServer(config());
    ServerConfig c = config();
    c.port = m_server->port();
    // A second server on the same io_context and the same port reports the busy port with its
    // number in the user text and does not listen.
    SessionServer second(m_io, c, m_frameLog, m_policy, &m_eventLog);
    const ServerStartResult interactive = second.start();
    EXPECT_EQ(interactive.status, ServerStartResult::Status::PortInUse);
    EXPECT_EQ(interactive.userText, std::to_string(c.port) + "端口被其他程序占用，不能启动");
    EXPECT_FALSE(second.listening());

    // In service mode the user text drops the number, but the event log records it.
    c.serviceMode = true;
    SessionServer service(m_io, c, m_frameLog, m_policy, &m_eventLog);
    const ServerStartResult automatic = service.start();
    EXPECT_EQ(automatic.status, ServerStartResult::Status::PortInUse);
    EXPECT_EQ(automatic.userText, "启动失败端口被占用");
    EXPECT_NE(logText().find("启动失败,端口被占用" + std::to_string(c.port)), std::string::npos);
}

TEST_F(SessionServerTest, BadClientsDoNotDisturbAViewer) {
    m_frameLog.appendAll(keyFrame(1), true);
    startServer(config());
    ScriptedViewer good(m_server->port());
    login(good, "good");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(good.packet()); // the key frame
    }

    ScriptedViewer garbage(m_server->port());
    // Bytes that don't form a valid packet get this connection closed without touching the
    // logged-in viewer.
    garbage.send("\xFF\x01garbage that is no packet");
    EXPECT_TRUE(garbage.closedByServer());

    {
        // Announces a full-size packet and leaves after half of it.
        ScriptedViewer quitter(m_server->port());
        // The header announces a payload of 0xFFFF bytes, but only 30,000 follow before the client
        // leaves, so the server is left holding a partial packet when the socket closes.
        std::vector<uint8_t> part(4 + 30000, 'x');
        part[0] = kMarkerDirect;
        part[1] = kCmdEcho;
        part[2] = 0xFF;
        part[3] = 0xFF;
        quitter.send(part);
        quitter.close();
    }
    {
        // A login text without its NUL, cut off by the packet's end.
        ScriptedViewer noNul(m_server->port());
        std::vector<uint8_t> payload = {0xFD, 0xFF, 0xFF, 0xFF, 'b', 'o', 'b'};
        // The name runs to the packet's end with no NUL, and it is still accepted as "bob".
        noNul.send(*buildPacket(kCmdLogin, payload));
        auto reply = noNul.packet();
        ASSERT_TRUE(reply);
        EXPECT_EQ(parseLoginAccepted(*parsePacket(*reply))->name, "bob");
    }

    // The first viewer is still served: an echo comes back and new frames arrive.
    const PacketBytes echo = *buildEcho(bytesOf("ping"));
    good.send(echo);
    auto back = good.packet();
    ASSERT_TRUE(back);
    // An echo comes back byte for byte unchanged.
    EXPECT_EQ(*back, echo);
    m_frameLog.append(delta(7));
    m_server->notifyFramesAvailable();
    auto frame = good.packet();
    ASSERT_TRUE(frame);
    EXPECT_EQ(seqOf(*frame), 7u);
}

TEST_F(SessionServerTest, SilentConnectionIsDroppedAfter61Ticks) {
    startServer(config());
    ScriptedViewer silent(m_server->port());
    ScriptedViewer viewer(m_server->port());
    login(viewer, "v");
    // One tick past kIdleLimit (60) drops the silent connection, which never sent a byte.
    for (int i = 0; i < 61; ++i) {
        tickAndSettle();
    }
    EXPECT_TRUE(silent.closedByServer());
    // The logged-in viewer took its keep-alive echoes and is still there.
    std::vector<uint8_t> echoes;
    // A keep-alive echo goes out every eight ticks, so 61 ticks give 61 / 8 = 7 echoes to the
    // logged-in viewer.
    for (int i = 0; i < 61 / 8; ++i) {
        auto p = viewer.packet();
        ASSERT_TRUE(p);
        echoes.push_back((*p)[1]);
    }
    EXPECT_EQ(echoes, std::vector<uint8_t>(61 / 8, kCmdEcho));
    EXPECT_EQ(m_server->viewerCount(), 1u);
}

TEST_F(SessionServerTest, StopClosesEveryConnectionAndFreesThePort) {
    startServer(config());
    ScriptedViewer viewer(m_server->port());
    login(viewer, "v");
    const uint16_t port = m_server->port();
    // After stop() the listener is closed and no viewers remain. A fresh server can then bind the
    // same port, which shows the port was released.
    m_server->stop();
    EXPECT_FALSE(m_server->listening());
    EXPECT_EQ(m_server->viewerCount(), 0u);
    EXPECT_TRUE(viewer.closedByServer());

    ServerConfig c = config();
    c.port = port;
    SessionServer again(m_io, c, m_frameLog, m_policy, &m_eventLog);
    EXPECT_EQ(again.start().status, ServerStartResult::Status::Listening);
    again.stop();
}

TEST_F(SessionServerTest, StopToViewersSendsSize) {
    startServer(config());
    ScriptedViewer viewer(m_server->port());
    login(viewer, "v");
    m_server->sendStopToViewers();
    auto p = viewer.packet();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, buildSharerText("size"));
    // Five payload bytes for the four letters of "size".
    EXPECT_EQ(p->size(), kEnvelopeSize + 5);
}

} // namespace
} // namespace zv
