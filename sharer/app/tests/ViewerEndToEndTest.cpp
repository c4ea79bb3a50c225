// The headless sharer end to end over loopback TCP: the sharing controller on the demo desktop,
// the session server with the account login policy, and a scripted viewer on a plain socket.
#include "common/AccountKey.h"
#include "common/Text.h"
#include "protocol/Packet.h"
#include "protocol/PacketReader.h"
#include "protocol/server/SessionServer.h"
#include "sharer/app/AccountLoginPolicy.h"
#include "sharer/controller/tests/ControllerTestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <asio.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zv {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A viewer on a plain blocking socket. Reads give up after a generous time so that a broken
// server fails the test instead of hanging it; nothing is asserted about speed.
class SocketViewer {
  public:
    explicit SocketViewer(uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketViewer() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    SocketViewer(const SocketViewer&) = delete;
    SocketViewer& operator=(const SocketViewer&) = delete;

    bool connected() const { return m_connected; }

    bool send(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<size_t>(n));
        }
        return true;
    }

    // The next whole packet (envelope included), or nullopt when the connection ended.
    std::optional<PacketBytes> packet() {
        for (;;) {
            std::span<const uint8_t> input(m_pending.data() + m_pendingStart, m_pending.size() - m_pendingStart);
            const auto view = m_reader.next(input);
            m_pendingStart = m_pending.size() - input.size();
            if (view) {
                return PacketBytes(view->bytes.begin(), view->bytes.end());
            }
            if (m_reader.failed()) {
                return std::nullopt;
            }
            uint8_t chunk[16384];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            m_pending.assign(chunk, chunk + n);
            m_pendingStart = 0;
        }
    }

  private:
    int m_fd;
    bool m_connected = false;
    PacketReader m_reader;
    std::vector<uint8_t> m_pending;
    size_t m_pendingStart = 0;
};

// The text of an 'f' packet, without the terminating NUL the sharer sends.
std::string payloadString(const PacketBytes& packet) {
    return std::string(payloadText(std::span(packet).subspan(kEnvelopeSize), 0));
}

uint32_t readU32(const PacketBytes& packet, size_t offset) {
    return packet[offset] | packet[offset + 1] << 8 | packet[offset + 2] << 16 | uint32_t(packet[offset + 3]) << 24;
}

// "z 5+2 d end" style header of a frame packet, for failure messages.
std::string describe(const PacketBytes& p) {
    return (p[1] == kCmdKeyFrameRects ? std::string("AC ") : std::string("z ")) + std::to_string(p[4]) + "+" +
           std::to_string(p[5]) + " " + char(p[6]) + (p[7] ? " end" : "") + " (" + std::to_string(p.size()) + ")";
}

std::string describe(const std::vector<PacketBytes>& packets, size_t from) {
    std::string text;
    for (size_t i = from; i < packets.size(); ++i) {
        text += "\n  " + std::to_string(i) + ": " + describe(packets[i]);
    }
    return text;
}

bool isFramePacket(const PacketBytes& p) {
    return p.size() > 7 && (p[1] == kCmdFramePart || p[1] == kCmdKeyFrameRects);
}

bool endsFrame(const PacketBytes& p) {
    return p[1] == kCmdFramePart && p[7] != 0;
}

// The controller over the demo desktop (frames stepped by the test, clock injected) and the
// session server on an ephemeral loopback port with its own network thread.
class SharerRig {
  public:
    explicit SharerRig(AccessSettings access)
        : m_policy(std::move(access), m_visits.path() / std::string(kVisitsFileName)) {}

    ~SharerRig() {
        if (m_server) {
            m_server->stop();
        }
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    bool start() {
        if (controller.start(10, 24) != StartResult::Ok) {
            return false;
        }
        ServerConfig config;
        config.port = 0;
        config.bindAddress = "127.0.0.1";
        config.automaticTick = false;
        config.title = "Desk";
        m_server = std::make_unique<SessionServer>(m_io, config, controller.log, m_policy, nullptr);
        SessionEvents events;
        events.requestKeyFrame = [this] {
            controller.controller->requestKeyFrame();
            std::lock_guard lock(m_mutex);
            ++m_keyFrameRequests;
            m_requested.notify_all();
        };
        m_server->setEvents(std::move(events));
        m_server->setStreamInfo(controller.controller->streamInfoPacket().subspan(kEnvelopeSize));
        if (!m_server->start().ok()) {
            return false;
        }
        m_thread = std::thread([this] { m_io.run(); });
        return true;
    }

    // One frame step of the controller, then the push to the viewers.
    void frame() {
        controller.frame();
        m_server->notifyFramesAvailable();
    }

    // Waits (on real time, only as a guard against a hang) for the server's key-frame request, so
    // that the frame steps after it are not racing it.
    bool waitForKeyFrameRequest() {
        std::unique_lock lock(m_mutex);
        return m_requested.wait_for(lock, std::chrono::seconds(10), [&] { return m_keyFrameRequests > 0; });
    }

    uint16_t port() const { return m_server->port(); }
    AccountLoginPolicy& policy() { return m_policy; }

    test::ControllerRig controller{test::demoConfig(DemoScenario::Typing, kWidth, kHeight)};

  private:
    test::TempDir m_visits;
    AccountLoginPolicy m_policy;
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::unique_ptr<SessionServer> m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_requested;
    int m_keyFrameRequests = 0;
};

// Reads the answers of an accepted monitor login: 'c', "tm", 'b', 'y'. Returns the 'y' packet.
std::optional<PacketBytes> readAcceptedLogin(SocketViewer& viewer, std::string_view name, uint32_t* sessionId) {
    const auto accepted = viewer.packet();
    EXPECT_TRUE(accepted && (*accepted)[1] == kCmdLogin);
    if (!accepted || accepted->size() < 8) {
        return std::nullopt;
    }
    *sessionId = readU32(*accepted, 4);
    EXPECT_EQ(payloadText(std::span(*accepted).subspan(kEnvelopeSize), 4), name);
    const auto title = viewer.packet();
    EXPECT_TRUE(title && (*title)[1] == kCmdText && payloadString(*title).starts_with("tm"));
    const auto tables = viewer.packet();
    EXPECT_TRUE(tables && (*tables)[1] == kCmdHeaderTables);
    auto info = viewer.packet();
    EXPECT_TRUE(info && (*info)[1] == kCmdStreamInfo);
    return info;
}

TEST(ViewerEndToEnd, ViewerDecodesTheKeyFrameAndKeepsInStepFrameAfterFrame) {
    SharerRig rig{AccessSettings{}};
    ASSERT_TRUE(rig.start());
    // Everything the log holds, from its start. The viewer's frame packets are these packets, in
    // order, less what the server lets it skip (what comes before the key frame it starts from):
    // matching them tells exactly how far the viewer has to read before its canvas must equal the
    // captured frame.
    test::LogViewer logWatch(rig.controller.log);
    // Frames before the viewer arrives: it must start from a key frame, not from these.
    rig.frame();
    rig.frame();
    logWatch.drain();

    SocketViewer viewer(rig.port());
    ASSERT_TRUE(viewer.connected());
    ASSERT_TRUE(viewer.send(buildLogin(kLoginModeLive, "alice\tabc")));
    uint32_t sessionId = 0;
    const auto info = readAcceptedLogin(viewer, "alice", &sessionId);
    ASSERT_TRUE(info);
    EXPECT_NE(sessionId, 0u);
    ASSERT_GE(info->size(), kEnvelopeSize + kStreamInfoSize);
    EXPECT_EQ(readU32(*info, 8), uint32_t(kWidth));
    EXPECT_EQ(readU32(*info, 12), uint32_t(kHeight));
    EXPECT_EQ(readU32(*info, 20) & 0xFFFF, kCodecKindBlock);

    ASSERT_TRUE(rig.waitForKeyFrameRequest());

    FrameDecoder decoder;
    ASSERT_TRUE(decoder.open(kWidth, kHeight, 24));
    size_t matched = 0;
    bool firstFramePacket = true;
    int framesChecked = 0;
    for (int step = 0; step < 12; ++step) {
        ASSERT_TRUE(viewer.send(buildFlowCredit(kCreditRefill)));
        const size_t before = logWatch.packets.size();
        rig.frame();
        logWatch.drain();
        const std::vector<PacketBytes>& log = logWatch.packets;
        // A forced key frame follows the step's delta at once and starts a new generation over
        // the delta's place in the log, so the watcher may have lost that delta while the viewer,
        // reading as it was written, got it. Packets the watcher lost are allowed only up to the
        // new generation's key frame; the canvas comparison below still checks what they did.
        std::optional<size_t> lostUpTo;
        if (logWatch.lost) {
            logWatch.lost = false;
            const auto key = std::find_if(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                                          [](const PacketBytes& p) { return p[1] == kCmdKeyFrameRects; });
            ASSERT_NE(key, log.end()) << "step " << step << ": the log lost packets without a key frame";
            lostUpTo = static_cast<size_t>(key - log.begin());
        }
        size_t lastFrameEnd = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            lastFrameEnd = endsFrame(log[i]) ? i + 1 : lastFrameEnd;
        }
        while (matched < lastFrameEnd) {
            const auto p = viewer.packet();
            ASSERT_TRUE(p) << "step " << step;
            if (!isFramePacket(*p)) {
                continue;
            }
            if (firstFramePacket) {
                EXPECT_EQ((*p)[1], kCmdKeyFrameRects) << "a new viewer starts with a key frame";
                firstFramePacket = false;
            }
            const auto found = std::find(log.begin() + static_cast<std::ptrdiff_t>(matched), log.end(), *p);
            if (found == log.end() && lostUpTo && matched <= *lostUpTo) {
                ASSERT_TRUE(decoder.onPacket(*p));
                continue;
            }
            ASSERT_NE(found, log.end()) << "step " << step << ": " << describe(*p)
                                        << " is not in the log after packet " << matched << describe(log, 0);
            matched = static_cast<size_t>(found - log.begin()) + 1;
            ASSERT_TRUE(decoder.onPacket(*p));
        }
        ASSERT_TRUE(decoder.keySeen()) << "step " << step;
        int compared = 0;
        EXPECT_EQ(test::differingPixels(rig.controller.source.frameBuffer(), decoder, rig.controller.lossy,
                                        &compared),
                  0)
            << "step " << step;
        // Most of the typing desktop goes out losslessly; the comparison must cover it.
        EXPECT_GT(compared, (kWidth / 16) * (kHeight / 16) / 2) << "step " << step;
        ++framesChecked;
    }
    EXPECT_EQ(framesChecked, 12);
    EXPECT_GE(decoder.framesCompleted(), 12u);
}

// ---- Login answers ---------------------------------------------------------------------------

AccessSettings onlyMyUsers(std::string accounts, bool allowRepeated = true) {
    AccessSettings access;
    access.onlyMyUsers = true;
    access.allowRepeatedLogin = allowRepeated;
    access.accountText = std::move(accounts);
    return access;
}

// The first answer to a refused login: an 'f' text and nothing before it (no 'c').
std::string refusalText(SocketViewer& viewer) {
    const auto p = viewer.packet();
    if (!p || (*p)[1] != kCmdText) {
        return "(no text)";
    }
    return payloadString(*p);
}

class LoginOverTcp : public ::testing::Test {
  protected:
    void startWith(AccessSettings access) {
        m_rig = std::make_unique<SharerRig>(std::move(access));
        ASSERT_TRUE(m_rig->start());
    }
    std::unique_ptr<SharerRig> m_rig;
};

TEST_F(LoginOverTcp, WrongPasswordIsRefusedWithEp) {
    startWith(onlyMyUsers(std::string(kSampleAccountText)));
    SocketViewer viewer(m_rig->port());
    ASSERT_TRUE(viewer.send(buildLogin(kLoginModeLive, accountKey("test1", "999") + "\tx")));
    EXPECT_EQ(refusalText(viewer), "ep");
}

TEST_F(LoginOverTcp, SampleAccountWithoutPasswordGetsInWithItsVisits) {
    startWith(onlyMyUsers(std::string(kSampleAccountText)));
    SocketViewer viewer(m_rig->port());
    ASSERT_TRUE(viewer.send(buildLogin(kLoginModeLive, "test\tx")));
    uint32_t sessionId = 0;
    const auto info = readAcceptedLogin(viewer, "test", &sessionId);
    ASSERT_TRUE(info);
    EXPECT_EQ(readU32(*info, 8), uint32_t(kWidth));
    const auto visits = viewer.packet();
    ASSERT_TRUE(visits);
    EXPECT_EQ(payloadString(*visits), "cn99");

    // test1 with its sample password, a second viewer at the same time.
    SocketViewer second(m_rig->port());
    ASSERT_TRUE(second.send(buildLogin(kLoginModeLive, accountKey("test1", "123") + "\tx")));
    uint32_t secondId = 0;
    ASSERT_TRUE(readAcceptedLogin(second, "test1", &secondId));
    EXPECT_NE(secondId, sessionId);
    const auto secondVisits = second.packet();
    ASSERT_TRUE(secondVisits);
    EXPECT_EQ(payloadString(*secondVisits), "cn49");
}

TEST_F(LoginOverTcp, NoScreenAccountIsToldOfAThirtyTwoPixelPicture) {
    startWith(onlyMyUsers("watcher=5#"));
    SocketViewer viewer(m_rig->port());
    ASSERT_TRUE(viewer.send(buildLogin(kLoginModeLive, "watcher\tx")));
    uint32_t sessionId = 0;
    const auto info = readAcceptedLogin(viewer, "watcher", &sessionId);
    ASSERT_TRUE(info);
    ASSERT_GE(info->size(), kEnvelopeSize + kStreamInfoSize);
    EXPECT_EQ(readU32(*info, 8), kPlaceholderPictureSize);
    EXPECT_EQ(readU32(*info, 12), kPlaceholderPictureSize);
    const auto visits = viewer.packet();
    ASSERT_TRUE(visits);
    EXPECT_EQ(payloadString(*visits), "cn4");
}

TEST_F(LoginOverTcp, SecondConcurrentLoginOfAnAccountIsRefusedWhenRepeatsAreOff) {
    startWith(onlyMyUsers("solo=5", false));
    SocketViewer first(m_rig->port());
    ASSERT_TRUE(first.send(buildLogin(kLoginModeLive, "solo\tx")));
    uint32_t sessionId = 0;
    ASSERT_TRUE(readAcceptedLogin(first, "solo", &sessionId));

    SocketViewer second(m_rig->port());
    ASSERT_TRUE(second.send(buildLogin(kLoginModeLive, "solo\tx")));
    // community/LoginGate.h's text; that header cannot sit beside the controller's tick clock.
    EXPECT_EQ(refusalText(second), utf8ToGbk("该帐号已经登录,不允许重复登录"));
}

TEST_F(LoginOverTcp, SpentAllowanceAnswersMinusOne) {
    startWith(onlyMyUsers("once=1"));
    {
        SocketViewer first(m_rig->port());
        ASSERT_TRUE(first.send(buildLogin(kLoginModeLive, "once\tx")));
        uint32_t sessionId = 0;
        ASSERT_TRUE(readAcceptedLogin(first, "once", &sessionId));
        const auto visits = first.packet();
        ASSERT_TRUE(visits);
        EXPECT_EQ(payloadString(*visits), "cn0");
    }
    SocketViewer again(m_rig->port());
    ASSERT_TRUE(again.send(buildLogin(kLoginModeLive, "once\tx")));
    EXPECT_EQ(refusalText(again), "cn-1");
}

} // namespace
} // namespace zv
