// The web endpoint behind a real session server: pages, downloads, uploads and a WebSocket viewer.
#include "sharer/app/WebEndpoint.h"

#include "protocol/server/SessionServer.h"
#include "protocol/server/tests/ServerTestSupport.h"
#include "sharer/core/EventLog.h"
#include "web/HttpResponse.h"

#include <algorithm>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {
namespace {

using asio::ip::tcp;

// A blocking client; reads give up after a generous time so a broken server fails the test.
class Client {
  public:
    // localAddress: another loopback address to speak from (a second machine, as the server sees it).
    explicit Client(uint16_t port, const char* localAddress = nullptr) : m_socket(m_io) {
        // Binding to another loopback address before connecting makes the server see a different
        // peer address. Port 0 lets the system pick the local port.
        if (localAddress) {
            m_socket.open(tcp::v4());
            m_socket.bind(tcp::endpoint(asio::ip::make_address(localAddress), 0));
        }
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // SO_RCVTIMEO on the native handle makes a blocked read return after 10 seconds, so
        // readBytes comes back short instead of hanging.
        timeval timeout{10, 0};
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    // asio::write keeps writing until every byte has gone out and throws on error.
    void send(std::string_view bytes) { asio::write(m_socket, asio::buffer(bytes.data(), bytes.size())); }
    // Small writes leave as their own segments instead of waiting to be merged.
    void setNoDelay() { m_socket.set_option(tcp::no_delay(true)); }
    // On timeout or end of stream the error is kept in ec and the string shrinks to what actually
    // arrived, so callers see the shortfall as a shorter result.
    std::string readBytes(size_t count) {
        std::string bytes(count, '\0');
        std::error_code ec;
        bytes.resize(asio::read(m_socket, asio::buffer(bytes.data(), count), ec));
        return bytes;
    }
    // One response: header block and Content-Length bytes of body.
    std::string response() {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string byte = readBytes(1);
            if (byte.empty()) {
                return head;
            }
            head += byte;
        }
        const size_t at = head.find("Content-Length: ");
        // Answers without Content-Length, such as "101 Switching Protocols", "100 Continue" or the
        // audio header, come back as the head alone.
        if (at == std::string::npos) {
            return head;
        }
        // 16 is the length of "Content-Length: ". stoull stops at the "\r", so "Content-Length:
        // 6\r\n" reads 6 body bytes.
        return head + readBytes(std::stoull(head.substr(at + 16)));
    }
    // A masked client frame.
    void sendFrame(uint8_t first, std::string_view payload) {
        std::string frame;
        frame += static_cast<char>(first);
        // Lengths below 126 fit in the 7 length bits next to the mask bit. Longer payloads use
        // marker 126 plus a 16-bit big-endian length, so 300 bytes are sent as 0xFE 0x01 0x2C.
        if (payload.size() < 126) {
            frame += static_cast<char>(0x80 | payload.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(payload.size() >> 8);
            frame += static_cast<char>(payload.size() & 0xFF);
        }
        // Client-to-server frames carry a mask. Each payload byte is XORed with mask[i % 4], and
        // the server undoes this with the same four bytes.
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (size_t i = 0; i < payload.size(); ++i) {
            frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        send(frame);
    }
    // The payload of the next server frame (which must be an unmasked binary message).
    std::optional<std::string> message() {
        const std::string head = readBytes(2);
        // 0x82 is a final binary frame. Any other first byte, or a short read, gives nullopt.
        if (head.size() != 2 || static_cast<uint8_t>(head[0]) != 0x82) {
            return std::nullopt;
        }
        size_t length = static_cast<uint8_t>(head[1]);
        // 126 means a 16-bit big-endian length follows, and only this form and the 7-bit form are
        // read here.
        if (length == 126) {
            const std::string more = readBytes(2);
            length = (static_cast<uint8_t>(more[0]) << 8) | static_cast<uint8_t>(more[1]);
        }
        return readBytes(length);
    }

  private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

// A fixed clock keeps the event log's contents independent of the time the test runs.
class ZeroClock final : public WallClock {
  public:
    std::tm localTime() const override { return {}; }
    int64_t unixSeconds() const override { return 0; }
};

class WebEndpointTest : public ::testing::Test {
  protected:
    // The directory name carries the process id and the test name, so concurrent runs and
    // different tests do not share files.
    WebEndpointTest()
        : m_dir(std::filesystem::temp_directory_path() /
                ("zv-web-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          m_files((std::filesystem::create_directories(m_dir / "share"), m_dir / "share")),
          m_eventLog(m_dir, m_clock) {}

    // The server is stopped, then the work guard is dropped so that io.run can return, and the
    // thread is joined before anything it might touch is destroyed.
    ~WebEndpointTest() override {
        if (m_server) {
            m_server->stop();
        }
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // The server holds a raw pointer to m_web as its HTTP handler. Implicit destruction would
        // free m_web first, because it is declared later, so the server is reset explicitly before
        // it.
        m_server.reset();
        m_web.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Port 0 gives an ephemeral port that tests read back through port(). Account mode is on
    // exactly when account text is given.
    void start(bool downloads = true, std::string accountText = {}) {
        ServerConfig config;
        config.port = 0;
        config.bindAddress = "127.0.0.1";
        config.automaticTick = false;
        m_server = std::make_unique<SessionServer>(m_io, config, m_frameLog, m_policy, &m_eventLog);
        WebEndpointSettings settings;
        settings.pageTitle = "Desk <1>";
        settings.downloadsAllowed = downloads;
        settings.accountMode = !accountText.empty();
        settings.accountText = std::move(accountText);
        m_web = std::make_unique<WebEndpoint>(
            settings, m_files, [this] { return static_cast<int>(m_server->viewerCount()); }, &m_eventLog);
        // The MP3 stream check is delegated to the server, which matches both the session id and
        // the peer address.
        m_web->setAudioListenerCheck(
            [this](uint32_t id, std::string_view peer) { return m_server->hasViewer(id, peer); });
        // Reports arrive on the io thread, so they are collected under the mutex and read back as
        // a copy by reports().
        m_web->setTransferReport([this](const std::string& text) {
            std::lock_guard lock(m_reportMutex);
            m_reports.push_back(text);
        });
        m_server->setHttpHandler(m_web.get());
        ASSERT_TRUE(m_server->start().ok());
        m_thread = std::thread([this] { m_io.run(); });
    }

    void writeShared(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir / "share" / name, std::ios::binary) << bytes;
    }

    std::vector<std::string> reports() {
        std::lock_guard lock(m_reportMutex);
        return m_reports;
    }

    std::string logText() {
        std::ifstream in(m_dir / std::string(kLogFileName));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Upgrades, logs in over WebSocket and reads the answers up to 'y'.
    void webSocketLogin(Client& client) {
        // A fixed key is used so that the 101 answer must carry the one accept value the WebSocket
        // handshake derives from it.
        client.send("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const std::string answer = client.response();
        ASSERT_NE(answer.find("101 Switching Protocols"), std::string::npos) << answer;
        ASSERT_NE(answer.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << answer;
        // "guest" is let in by the accept-all policy.
        const PacketBytes login = buildLogin(kLoginModeLive, "guest");
        client.sendFrame(0x82, {reinterpret_cast<const char*>(login.data()), login.size()});
        // After login the server answers in this order: 'c', the text packet, the header tables,
        // then 'y'.
        for (uint8_t expected : {kCmdLogin, kCmdText, kCmdHeaderTables, kCmdStreamInfo}) {
            const std::optional<std::string> message = client.message();
            ASSERT_TRUE(message);
            ASSERT_GE(message->size(), kEnvelopeSize);
            ASSERT_EQ(static_cast<uint8_t>((*message)[1]), expected);
            // One packet per message: its length field covers the rest.
            ASSERT_EQ(message->size(), kEnvelopeSize + (static_cast<uint8_t>((*message)[2]) |
                                                        (static_cast<uint8_t>((*message)[3]) << 8)));
        }
    }

    // Runs what the io thread has queued.
    void settle() {
        // Each round posts a marker and waits until the io thread runs it. On that single thread,
        // handlers queued earlier run before the marker, and the second round also covers work
        // those handlers queued in turn.
        for (int round = 0; round < 2; ++round) {
            std::promise<void> done;
            asio::post(m_io, [&] { done.set_value(); });
            done.get_future().wait();
        }
    }

    asio::io_context m_io;
    // Keeps io.run from returning while the server has nothing to do.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::thread m_thread;
    std::filesystem::path m_dir;
    SharedFileList m_files;
    ZeroClock m_clock;
    EventLog m_eventLog;
    FrameLog m_frameLog;
    AcceptAllLoginPolicy m_policy;
    std::unique_ptr<SessionServer> m_server;
    std::unique_ptr<WebEndpoint> m_web;
    std::mutex m_reportMutex;
    std::vector<std::string> m_reports; // transfer progress texts, in order
};

TEST_F(WebEndpointTest, PageAndCheckOnOneKeptAliveConnection) {
    start();
    Client client(m_server->port());
    // Two requests are pipelined in one send. The keep-alive connection must answer them in order.
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /check.htm HTTP/1.1\r\n\r\n");
    const std::string page = client.response();
    EXPECT_NE(page.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(page.find("Server: halvor.svr\r\n"), std::string::npos);
    // The page title is HTML-escaped into the page, and the placeholder must not remain.
    EXPECT_NE(page.find("Desk &lt;1&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<!--ZV_TITLE-->"), std::string::npos);
    // check.htm reports the viewer count in its title: 0 here, because no viewer is connected.
    EXPECT_NE(client.response().find("<title>0</title>"), std::string::npos);
    client.send("GET /cursor.gif HTTP/1.1\r\n\r\n");
    const std::string cursor = client.response();
    EXPECT_NE(cursor.find("Content-Type: image/gif\r\n"), std::string::npos) << cursor;
    EXPECT_NE(cursor.find("\r\n\r\nGIF89a"), std::string::npos);
}

TEST_F(WebEndpointTest, CheckCountsWebSocketViewers) {
    start();
    Client viewer(m_server->port());
    ASSERT_NO_FATAL_FAILURE(webSocketLogin(viewer));
    Client browser(m_server->port());
    browser.send("GET /check.htm HTTP/1.1\r\n\r\n");
    EXPECT_NE(browser.response().find("<title>1</title>"), std::string::npos);
}

TEST_F(WebEndpointTest, RangeZeroToZeroSendsOneByte) {
    start();
    writeShared("data.bin", "abcdef");
    Client client(m_server->port());
    client.send("GET /data.bin HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n");
    const std::string answer = client.response();
    // The range 0-0 is inclusive, so exactly byte "a" is sent, with 6 as the full size in
    // Content-Range.
    EXPECT_EQ(answer.rfind("HTTP/1.1 206 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Range: bytes 0-0/6\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: 1\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "a");
}

TEST_F(WebEndpointTest, LargeFileArrivesWholeAndTheNextRequestIsAnsweredAfterIt) {
    start();
    std::string big(300 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // The content depends on each position, so a lost, repeated or reordered chunk fails the
        // comparison.
        big[i] = static_cast<char>(i * 7 + i / 251);
    }
    writeShared("big.bin", big);
    Client client(m_server->port());
    // The check request queued behind the download must be answered only after all of the file's
    // bytes.
    client.send("GET /big.bin HTTP/1.1\r\n\r\nGET /check.htm HTTP/1.1\r\n\r\n");
    const std::string answer = client.response();
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == big);
    EXPECT_NE(client.response().find("<title>0</title>"), std::string::npos);
    const std::vector<std::string> shown = reports();
    ASSERT_FALSE(shown.empty());
    // The last transfer report gives 100% and the full byte count of the file.
    EXPECT_EQ(shown.back(), "下载文件100%\r\n" + std::to_string(big.size()) + "B");
}

TEST_F(WebEndpointTest, DownloadsOffAnswersNoFile) {
    start(false);
    writeShared("data.bin", "abcdef");
    Client client(m_server->port());
    client.send("GET /data.bin HTTP/1.1\r\n\r\n");
    const std::string answer = client.response();
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    // With downloads off, an existing shared file is answered as a 404 with the body "no file!".
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "no file!");
}

TEST_F(WebEndpointTest, UploadLandsInTheSharedDirectoryAndIsLogged) {
    start();
    // The filename carries a Windows path, but only "note.txt" must land in the share. The CRLF
    // before the boundary ends the data, while the inner "\r\n" stays.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\tmp\\note.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nhello\r\nworld\r\n--XyZ--\r\n";
    Client client(m_server->port());
    client.send(
        "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body + "GET /check.htm HTTP/1.1\r\n\r\n");
    // There are three answers on one connection: the interim 100 Continue, the upload result
    // naming the file, then the pipelined check.
    EXPECT_NE(client.response().find("100 Continue"), std::string::npos);
    EXPECT_NE(client.response().find("note.txt"), std::string::npos);
    EXPECT_NE(client.response().find("<title>0</title>"), std::string::npos);
    std::ifstream in(m_dir / "share" / "note.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello\r\nworld");
    // The event log names the peer address and the full path that was written.
    EXPECT_NE(logText().find("127.0.0.1上传文件:" + (m_dir / "share" / "note.txt").string()),
              std::string::npos);
    const std::vector<std::string> shown = reports();
    ASSERT_FALSE(shown.empty());
    // The report counts the whole request body (its Content-Length), not just the file data.
    EXPECT_EQ(shown.back(), "接收文件100%\r\n" + std::to_string(body.size()) + "B");
}

// Every byte its own TCP segment: the request line, headers, part header, data and boundary all
// arrive in pieces, and the file still ends right before the closing boundary.
TEST_F(WebEndpointTest, UploadWrittenOneByteAtATimeLandsComplete) {
    start();
    // The data contains a near-boundary "--XyQ" and ends in "--Xy", a prefix of the real boundary.
    // Since 37 is odd, i*37 over 0..255 takes every byte value, including CR, LF and '-'.
    std::string data = "line one\r\n--XyQ is not the boundary\r\n--Xy";
    for (int i = 0; i < 300; ++i) {
        data += static_cast<char>(i * 37);
    }
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"bytes.bin\"\r\n\r\n" +
                             data + "\r\n--XyZ--\r\n";
    const std::string request =
        "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body + "GET /check.htm HTTP/1.1\r\n\r\n";
    Client client(m_server->port());
    // Without this, the one-byte writes could be merged into fewer segments.
    client.setNoDelay();
    for (const char byte : request) {
        client.send(std::string_view(&byte, 1));
    }
    EXPECT_NE(client.response().find("100 Continue"), std::string::npos);
    EXPECT_NE(client.response().find("bytes.bin"), std::string::npos);
    EXPECT_NE(client.response().find("<title>0</title>"), std::string::npos);
    std::ifstream in(m_dir / "share" / "bytes.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
}

// Requests that try to leave the shared directory, over a real socket: none may read the file
// beside the directory, or write a file anywhere but inside it.
TEST_F(WebEndpointTest, TraversalCorpusNeverLeavesTheSharedDirectory) {
    start();
    // The secret sits beside the share, and link.txt inside the share points to it, so following
    // the link would also leak it.
    const std::string secret = "beside-the-share-7f3a";
    std::ofstream(m_dir / "secret.txt") << secret;
    writeShared("inside.txt", "inside");
    std::filesystem::create_symlink(m_dir / "secret.txt", m_dir / "share" / "link.txt");

    std::string absolute;
    // Each '/' of the absolute path is percent-encoded, so "/tmp/x" becomes "%2ftmp%2fx".
    for (const char c : (m_dir / "secret.txt").string()) {
        absolute += c == '/' ? std::string("%2f") : std::string(1, c);
    }
    // There are five fixed targets plus two for each of the 31 prefixes, 67 in all. The assert
    // keeps the corpus from shrinking unnoticed.
    std::vector<std::string> targets = {"link.txt", (m_dir / "secret.txt").string().substr(1), absolute,
                                        "%2f" + absolute, "%252f" + absolute};
    for (const char* prefix :
         {"../", "..\\", "..%2f", "..%2F", "..%5c", "..%5C", "%2e%2e/", "%2e%2e%2f", "%2E%2E%2F", "%2e%2e%5c",
          ".%2e/", "%2e./", "%252e%252e%252f", "..%252f", "....//", "..././", "./../", "inside.txt/../../",
          "inside.txt%2f..%2f..%2f", "share/../", "%2e%2e%00/", "..%00/", "..%c0%af", "%c0%ae%c0%ae/",
          "..;/", "..//", "..\\\\", "%5c..%5c", "/../", "%2f..%2f", "x/../../"}) {
        targets.push_back(std::string(prefix) + "secret.txt");
        targets.push_back(std::string(prefix) + "share/../secret.txt");
    }
    ASSERT_GE(targets.size(), 50u);

    Client client(m_server->port());
    for (const std::string& target : targets) {
        // An open range "bytes=0-" also drives the ranged read path for each target.
        client.send("GET /" + target + " HTTP/1.1\r\nRange: bytes=0-\r\n\r\n");
        const std::string answer = client.response();
        // An empty answer would mean the connection stopped answering partway through the corpus.
        ASSERT_FALSE(answer.empty()) << target;
        EXPECT_EQ(answer.find(secret), std::string::npos) << target;
    }
    // The connection is still answering after the corpus.
    client.send("GET /inside.txt HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.response().ends_with("\r\n\r\ninside"));

    // Lists m_dir without the log and sorts the names, so a file written beside the share shows up
    // as a difference.
    const auto entriesBeside = [this] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            // The log records the accepted uploads.
            if (entry.path().filename() != std::string(kLogFileName)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entriesBeside();
    for (const std::string& target : targets) {
        // Keeps the traversal prefix and swaps the file name, so "../secret.txt" becomes
        // "../escaped.txt" in both the URL and the filename.
        const std::string name = target.substr(0, target.rfind("secret.txt")) + "escaped.txt";
        const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
                                 "\"\r\n\r\nescaped\r\n--B--\r\n";
        Client uploader(m_server->port());
        uploader.send("POST /upload/" + name + " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        uploader.response();
    }
    // Lets every upload finish on the io thread before the directory is listed.
    settle();
    EXPECT_EQ(entriesBeside(), before);
    std::ifstream kept(m_dir / "secret.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), secret);
    // Every entry must sit directly in the share, so a created subdirectory also fails.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "share")) {
        EXPECT_TRUE(entry.path().parent_path() == m_dir / "share") << entry.path();
    }
}

TEST_F(WebEndpointTest, UploadDoesNotFollowALinkPlantedUnderItsName) {
    start();
    std::ofstream(m_dir / "outside.txt") << "keep";
    // A symlink already has the name the upload will use, and writing through it would overwrite
    // outside.txt.
    std::filesystem::create_symlink(m_dir / "outside.txt", m_dir / "share" / "note.txt");
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"note.txt\"\r\n\r\n"
        "evil\r\n--XyZ--\r\n";
    Client client(m_server->port());
    client.send(
        "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    client.response(); // whatever the answer, the file outside must stay as it was
    settle();
    std::ifstream in(m_dir / "outside.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(WebEndpointTest, WebSocketViewerGetsFramesAsMessagesAndReturnsToHttpOnClose) {
    start();
    // The stream info is set before login so that 'y' can be answered, and settle runs what the io
    // thread has queued first.
    m_server->setStreamInfo(test::streamInfoPayload());
    settle();
    Client client(m_server->port());
    ASSERT_NO_FATAL_FAILURE(webSocketLogin(client));
    const std::vector<uint8_t> frame = test::keyFrame(1, 200);
    ASSERT_EQ(m_frameLog.appendAll(frame, true), FrameLog::AppendResult::Appended);
    m_server->notifyFramesAvailable();
    // The rectangle list (short: 2-byte header), then the picture slice (4-byte header).
    const std::vector<PacketBytes> packets = test::splitPackets(frame);
    // The first packet has a short 2-byte length header. The second is over 125 bytes, which
    // drives the 16-bit length path of message().
    for (size_t i = 0; i < 2; ++i) {
        const std::optional<std::string> message = client.message();
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, std::string(packets[i].begin(), packets[i].end()));
    }
    EXPECT_EQ(packets[0][1], kCmdKeyFrameRects);
    EXPECT_GT(packets[1].size(), 125u);

    // 0x81 is a final text frame and 0x88 a close. After the close, the same connection must go
    // back to answering HTTP.
    client.sendFrame(0x81, "ignored text"); // text messages are ignored
    client.sendFrame(0x88, "");
    client.send("GET /check.htm HTTP/1.1\r\n\r\n");
    EXPECT_NE(client.response().find("<title>0</title>"), std::string::npos);
    // Closing the viewer's connection logs its exit and removes it from the viewer count.
    EXPECT_NE(logText().find("guest   退出"), std::string::npos);
    EXPECT_EQ(m_server->viewerCount(), 0u);
}

// With only-my-users on, the login form must name an account with its password.
TEST_F(WebEndpointTest, AccountModeChecksTheLoginPassword) {
    // Each case logs in on a fresh connection. Only the right account and password get a session
    // cookie.
    start(true, "test1_123=50+\r\n");
    const auto login = [this](std::string_view form) {
        Client client(m_server->port());
        client.send("POST /login HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
                    std::string(form));
        return client.response();
    };
    EXPECT_EQ(login("uf=test1&pw=wrong").find("Set-Cookie: zelv="), std::string::npos);
    EXPECT_EQ(login("uf=nobody&pw=123").find("Set-Cookie: zelv="), std::string::npos);
    EXPECT_NE(login("uf=test1&pw=123").find("Set-Cookie: zelv="), std::string::npos);
}

// Without accounts anyone may upload, so whoever logs in gets the working upload button.
TEST_F(WebEndpointTest, WithoutAccountsALoginBringsTheUploadButton) {
    start();
    Client client(m_server->port());
    client.send("POST /login HTTP/1.1\r\nContent-Length: 11\r\n\r\nuf=ann&pw=x");
    const std::string login = client.response();
    const size_t at = login.find("Set-Cookie: zelv=");
    ASSERT_NE(at, std::string::npos) << login;
    // The offset 12 skips "Set-Cookie: ", leaving "zelv=..." up to the ';' to send back as the
    // Cookie header.
    const std::string cookie = login.substr(at + 12, login.find(';', at) - at - 12);
    client.send("GET / HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
    const std::string page = client.response();
    EXPECT_NE(page.find("<input id=btup type=button value='上传文件'"), std::string::npos);
    EXPECT_EQ(page.find("action='login'>"), std::string::npos);
}

// In account mode an upload needs the cookie of a web login whose account grants "+".
TEST_F(WebEndpointTest, AccountModeUploadNeedsTheUploadRight) {
    // The "+" on writer's line is what grants the upload right, and reader has none.
    start(true, "writer_123=50+\r\nreader_456=50\r\n");
    const auto cookieOf = [this](std::string_view form) {
        Client client(m_server->port());
        client.send("POST /login HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
                    std::string(form));
        const std::string answer = client.response();
        const size_t at = answer.find("Set-Cookie: zelv=");
        return at == std::string::npos ? std::string()
                                       : answer.substr(at + 12, answer.find(';', at) - at - 12);
    };
    const auto upload = [this](const std::string& name, const std::string& cookie) {
        const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
                                 "\"\r\n\r\ndata\r\n--B--\r\n";
        Client client(m_server->port());
        client.send("POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n" +
                    (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return client.response();
    };
    const std::string writer = cookieOf("uf=writer&pw=123");
    const std::string reader = cookieOf("uf=reader&pw=456");
    ASSERT_FALSE(writer.empty());
    ASSERT_FALSE(reader.empty());

    // The page offers a file input only to those who may use it.
    const auto page = [this](const std::string& cookie) {
        Client client(m_server->port());
        client.send("GET / HTTP/1.1\r\n" + (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") +
                    "\r\n");
        return client.response();
    };
    const std::string writerPage = page(writer);
    const std::string readerPage = page(reader);
    const std::string anonymousPage = page("");
    EXPECT_NE(writerPage.find("<input type='file' name=uf"), std::string::npos);
    EXPECT_EQ(writerPage.find("action='login'>"), std::string::npos);
    EXPECT_NE(readerPage.find("action='upload'><input type='input' name=uf"), std::string::npos);
    EXPECT_EQ(readerPage.find("type='file'"), std::string::npos);
    EXPECT_NE(anonymousPage.find("<form id=myfm method='post' action='login'>"), std::string::npos);
    EXPECT_EQ(anonymousPage.find("action='upload'"), std::string::npos);

    for (const auto& [file, cookie] :
         {std::pair<std::string, std::string>{"anon.txt", ""}, {"read.txt", reader}}) {
        const std::string refused = upload(file, cookie);
        // A refused upload is answered with 200 and the not-logged-in page, and no file may
        // appear.
        EXPECT_TRUE(refused.starts_with("HTTP/1.0 200 OK\r\n")) << file;
        EXPECT_TRUE(refused.ends_with(notLoggedInPage())) << file;
        EXPECT_FALSE(std::filesystem::exists(m_dir / "share" / file)) << file;
    }
    // 100 Continue shows that the upload was accepted. settle waits for the file to be written
    // before it is checked.
    EXPECT_NE(upload("write.txt", writer).find("100 Continue"), std::string::npos);
    settle();
    EXPECT_TRUE(std::filesystem::exists(m_dir / "share" / "write.txt"));
}

// The live MP3 stream is for a logged-in viewer asking with its own SessionId from its own address.
TEST_F(WebEndpointTest, Mp3StreamNeedsALoggedInViewerFromItsAddress) {
    start();
    Client viewer(m_server->port());
    const PacketBytes login = buildLogin(kLoginModeLive, "ear");
    viewer.send({reinterpret_cast<const char*>(login.data()), login.size()});
    std::string reply = viewer.readBytes(kEnvelopeSize);
    ASSERT_EQ(reply.size(), kEnvelopeSize);
    // The reply's length comes from bytes 2 and 3 of its envelope, so exactly one whole 'c' packet
    // is read.
    reply += viewer.readBytes(static_cast<uint8_t>(reply[2]) | (static_cast<uint8_t>(reply[3]) << 8));
    const PacketBytes bytes(reply.begin(), reply.end());
    const auto accepted = parseLoginAccepted(*parsePacket(bytes));
    ASSERT_TRUE(accepted);
    const std::string id = std::to_string(accepted->sessionId);

    Client listener(m_server->port());
    listener.send("GET /live.mp3?r=" + id + " HTTP/1.1\r\n\r\n");
    // A matching viewer gets only the stream header. It has no Content-Length, so response()
    // returns the head alone.
    EXPECT_EQ(listener.response(), "HTTP/1.1 200 OK\r\nServer: halvor.svr\r\nConnection: Keep-Alive\r\n"
                                   "Content-Type: audio/mpeg\r\n\r\n");

    Client wrongId(m_server->port());
    // An id that belongs to no viewer is refused.
    wrongId.send("GET /live.mp3?r=" + std::to_string(accepted->sessionId + 1) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(wrongId.response().starts_with("HTTP/1.1 404 Not Found\r\n"));

    // The right id from another loopback address is refused, because the peer address must match
    // the viewer's.
    Client elsewhere(m_server->port(), "127.0.0.2");
    elsewhere.send("GET /live.mp3?r=" + id + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(elsewhere.response().starts_with("HTTP/1.1 404 Not Found\r\n"));
}

} // namespace
} // namespace zv
