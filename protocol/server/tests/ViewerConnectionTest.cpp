// Connections without sockets: login answers, reassembly, flow control, frame push, the tick.
#include "protocol/server/ViewerConnection.h"

#include "codec/JpegCoder.h"
#include "common/Text.h"
#include "protocol/server/SessionHub.h"
#include "protocol/server/tests/ServerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zv {
namespace {

using namespace zv::test;

class ScriptedPolicy final : public LoginPolicy {
  public:
    LoginAnswer decide(const LoginAttempt& attempt) override {
        lastKey = std::string(attempt.accountKey);
        lastAlreadyLoggedIn = attempt.alreadyLoggedIn;
        return answer;
    }
    LoginAnswer answer;
    std::string lastKey;
    bool lastAlreadyLoggedIn = false;
};

// A hub with one frame log; connections are driven by hand, the "network" takes everything.
class HubFixture : public ::testing::Test {
  protected:
    HubFixture() { makeHub(ServerConfig{}); }

    // Builds a fresh hub and replaces any earlier one. The title "Desk" comes back to viewers as
    // the "tmDesk" text packet after login, and the listening port 2013 shows up in the
    // cross-domain policy answer. The events count key-frame requests and record the command byte
    // of each viewer packet handed on.
    void makeHub(ServerConfig config) {
        config.title = "Desk";
        m_hub = std::make_unique<SessionHub>(config, m_log, m_policy, nullptr);
        SessionEvents events;
        events.requestKeyFrame = [this] { ++m_keyFrameRequests; };
        events.viewerPacket = [this](ViewerConnection&, const PacketView& p) {
            m_forwarded.push_back(p.command);
        };
        m_hub->setEvents(std::move(events));
        m_hub->setListening(true, 2013);
        m_hub->setStreamInfo(streamInfoPayload());
    }

    // Every connection opens from the same address and port. The hub lists it in accepted() until
    // it logs in, as the housekeeping and login tests show.
    std::shared_ptr<ViewerConnection> connect() { return m_hub->open("10.0.0.7", 50000); }

    // What the connection sends now, as if the socket took all of it.
    static std::vector<uint8_t> takeBytes(ViewerConnection& c) {
        // fillSendBuffer moves queued packets and frames into the send buffer, and onSent reports
        // them as written, which frees room for the next fill. The loop stops only when a refill
        // leaves nothing pending, so an answer larger than the send buffer, such as the
        // 200003-byte HTTP body, still comes out whole.
        c.fillSendBuffer();
        std::vector<uint8_t> out;
        while (!c.pendingOutput().empty()) {
            const auto pending = c.pendingOutput();
            out.insert(out.end(), pending.begin(), pending.end());
            c.onSent(pending.size());
            c.fillSendBuffer();
        }
        return out;
    }
    static std::vector<PacketBytes> take(ViewerConnection& c) { return splitPackets(takeBytes(c)); }

    // Byte 1 of a packet is its command. Only frame-part and rectangle-list packets are kept, so
    // stream info, texts and echoes never show up in sequence assertions.
    static std::vector<uint32_t> frameSeqs(const std::vector<PacketBytes>& packets) {
        std::vector<uint32_t> seqs;
        for (const auto& p : packets) {
            if (p[1] == kCmdFramePart || p[1] == kCmdKeyFrameRects) {
                seqs.push_back(seqOf(p));
            }
        }
        return seqs;
    }

    // Logs in and takes the login answers (and whatever frames follow them).
    std::shared_ptr<ViewerConnection> loggedIn(std::string_view text = "alice",
                                               int32_t mode = kLoginModeLive) {
        // The login answers are taken and thrown away here, so a later take() sees only traffic
        // caused by what the test does next.
        auto c = connect();
        c->onBytes(buildLogin(mode, text));
        take(*c);
        return c;
    }

    FrameLog m_log;
    ScriptedPolicy m_policy;
    std::unique_ptr<SessionHub> m_hub;
    int m_keyFrameRequests = 0;
    std::vector<uint8_t> m_forwarded;
};

// ---- Login ----------------------------------------------------------------------------------

TEST_F(HubFixture, NormalLoginAnswersThenStreams) {
    m_log.appendAll(keyFrame(1), true);
    m_log.append(delta(4));
    auto c = connect();
    // The policy sees the text before the tab as the account key, and the viewer's name is the
    // part before the underscore. The eight packets are four login answers (accepted, title, codec
    // tables, stream info) followed by the key frame's three packets and delta 4.
    c->onBytes(buildLogin(kLoginModeLive, "alice_0123456789abcdef0123456789abcdef\tfedcba"));
    const auto packets = take(*c);

    ASSERT_EQ(packets.size(), 4u + 4u);
    const auto accepted = parseLoginAccepted(*parsePacket(packets[0]));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->sessionId, c->sessionId());
    EXPECT_EQ(accepted->name, "alice");
    EXPECT_EQ(textOf(packets[1]), "tmDesk");
    EXPECT_EQ(packets[2], jpeg::headerTablesMessage());
    EXPECT_EQ(packets[3], *buildPacket(kCmdStreamInfo, streamInfoPayload()));
    EXPECT_EQ(packets[4][1], kCmdKeyFrameRects);
    EXPECT_EQ(frameSeqs(packets), (std::vector<uint32_t>{1, 2, 3, 4}));

    EXPECT_TRUE(c->loggedIn());
    EXPECT_TRUE(c->streaming());
    EXPECT_FALSE(c->recording());
    EXPECT_EQ(c->name(), "alice");
    EXPECT_EQ(m_policy.lastKey, "alice_0123456789abcdef0123456789abcdef");
    EXPECT_EQ(m_hub->viewerCount(), 1u);
    EXPECT_TRUE(m_hub->accepted().empty());
    // One key-frame request is raised during this login even though the log already holds a key
    // frame.
    EXPECT_EQ(m_keyFrameRequests, 1);
}

TEST_F(HubFixture, RecordingModeMarksTheViewerRecording) {
    auto c = loggedIn("rec", kLoginModeRecording);
    EXPECT_TRUE(c->recording());
    // The existing trailing comment refers to the 'y' packet, which sets the credit again later.
    // Right after login the credit is kCreditAfterLogin, 25 in
    // GrantReplacesTheCreditInsteadOfAddingToIt.
    EXPECT_EQ(c->frameCredit(), FrameFeed::kCreditAfterLogin); // raised again by 'y'
    c->onBytes(buildRecordingStopped());
    EXPECT_FALSE(c->recording());
}

// One refused-login case: the packet sent, the only text expected back, and whether the connection
// is marked to close once that text has gone out.
struct RefusedLogin {
    const char* label;
    PacketBytes packet;
    std::string answer;
    bool closes; // the viewer gives up on this answer, so the socket goes once it is sent
};

class RefusedLoginTest : public HubFixture, public ::testing::WithParamInterface<RefusedLogin> {};

// A refused login produces exactly one packet and leaves the connection unread and uncounted. The
// hub must not stream even though the log holds a key frame.
TEST_P(RefusedLoginTest, AnswersOnceAndReadsNothingMore) {
    m_log.appendAll(keyFrame(1), true);
    auto c = connect();
    c->onBytes(GetParam().packet);
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(textOf(packets[0]), GetParam().answer);
    EXPECT_FALSE(c->loggedIn());
    EXPECT_FALSE(c->streaming());
    EXPECT_EQ(m_hub->viewerCount(), 0u);
    EXPECT_TRUE(c->readingStopped());
    EXPECT_EQ(c->closeWhenSent(), GetParam().closes);

    // Not even an echo is answered afterwards, and no frames flow.
    c->onBytes(*buildEcho(bytesOf("x")));
    EXPECT_TRUE(take(*c).empty());
}

// Modes 150 and 101 get "im206", and 206 itself logs in (ModeJustOutsideTheOldRangeLogsIn). A
// payload with only the four mode bytes, or with nothing at all, gets "mn100", and the connection
// closes after sending it.
INSTANTIATE_TEST_SUITE_P(
    Login, RefusedLoginTest,
    ::testing::Values(
        RefusedLogin{"OldViewer", buildLogin(150, "old"), "im206", false},
        RefusedLogin{"OldestOldViewer", buildLogin(101, "old"), "im206", false},
        RefusedLogin{"FourBytePayload", *buildPacket(kCmdLogin, std::vector<uint8_t>{0xFD, 0xFF, 0xFF, 0xFF}),
                     "mn100", true},
        RefusedLogin{"EmptyPayload", *buildPacket(kCmdLogin, std::vector<uint8_t>{}), "mn100", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HubFixture, ModeJustOutsideTheOldRangeLogsIn) {
    auto c = loggedIn("new", 206);
    EXPECT_TRUE(c->loggedIn());
}

// With maxViewers set to 2, the third login is answered "mn" followed by the configured maximum.
// Only logged-in viewers count toward it.
TEST_F(HubFixture, FullHouseAnswersMnWithTheMaximum) {
    ServerConfig config;
    config.maxViewers = 2;
    makeHub(config);
    auto a = loggedIn("a");
    auto b = loggedIn("b");
    auto c = connect();
    c->onBytes(buildLogin(kLoginModeLive, "c"));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(textOf(packets[0]), "mn2");
    EXPECT_EQ(m_hub->viewerCount(), 2u);
    EXPECT_NE(a->sessionId(), b->sessionId());

    // A departure makes room again.
    m_hub->disconnect(*a, false);
    auto d = loggedIn("d");
    EXPECT_TRUE(d->loggedIn());
}

// On refusal, the policy's replyText is the whole answer: no accepted packet, title or stream
// info.
TEST_F(HubFixture, PolicyRefusalSendsItsTextAndNoStream) {
    m_policy.answer.accepted = false;
    m_policy.answer.replyText = "ep";
    auto c = connect();
    c->onBytes(buildLogin(kLoginModeLive, "mallory_00\tff"));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(textOf(packets[0]), "ep");
    EXPECT_FALSE(c->loggedIn());
    EXPECT_EQ(m_hub->viewerCount(), 0u);
}

// Policy texts are converted from UTF-8 to GBK before sending. Operator chat stays UTF-8
// (OperatorNoticeGoesOutOnceAtTheFirstGrant).
TEST_F(HubFixture, PolicyTextsTravelInGbk) {
    m_policy.answer.accepted = false;
    m_policy.answer.replyText = "该帐号已经登录";
    auto c = connect();
    c->onBytes(buildLogin(kLoginModeLive, "dup"));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(textOf(packets[0]), utf8ToGbk("该帐号已经登录"));
}

// An accepted login that carries replyText gets it as a fifth packet, after the stream info. The
// log is empty, so no frames follow.
TEST_F(HubFixture, AcceptedWithVisitsLeftGetsTheTextAfterTheStreamInfo) {
    m_policy.answer.replyText = "cn3";
    auto c = connect();
    c->onBytes(buildLogin(kLoginModeLive, "counted"));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[3][1], kCmdStreamInfo);
    EXPECT_EQ(textOf(packets[4]), "cn3");
}

// Both logins share the key "bob_1" and differ only after the tab. Only the second is flagged
// already logged in, so the text after the tab plays no part in matching accounts.
TEST_F(HubFixture, RepeatedAccountIsReportedToThePolicy) {
    loggedIn("bob_1\tx");
    EXPECT_FALSE(m_policy.lastAlreadyLoggedIn);
    loggedIn("bob_1\ty");
    EXPECT_TRUE(m_policy.lastAlreadyLoggedIn);
}

// With sendPicture off, the stream info announces a placeholder picture of kPlaceholderPictureSize
// on each side. The login gets exactly its four answers, and the key frame in the log is withheld.
TEST_F(HubFixture, NoPictureAccountIsToldOfA32By32PictureAndGetsNoFrames) {
    m_policy.answer.sendPicture = false;
    m_log.appendAll(keyFrame(1), true);
    auto c = connect();
    c->onBytes(buildLogin(kLoginModeLive, "blind"));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 4u);
    const auto info = parseStreamInfo(*parsePacket(packets[3]));
    ASSERT_TRUE(info && info->picture);
    EXPECT_EQ(info->picture->width, kPlaceholderPictureSize);
    EXPECT_EQ(info->picture->height, kPlaceholderPictureSize);
}

TEST_F(HubFixture, LoginTextWithoutNulEndsAtThePacket) {
    auto c = connect();
    // Four mode bytes followed by "bob" with no terminating NUL. The name runs to the end of the
    // packet instead of being refused.
    const std::vector<uint8_t> payload = {0xFD, 0xFF, 0xFF, 0xFF, 'b', 'o', 'b'};
    c->onBytes(*buildPacket(kCmdLogin, payload));
    const auto packets = take(*c);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(parseLoginAccepted(*parsePacket(packets[0]))->name, "bob");
}

// The upload login command is answered with "loginok" only. The connection gets its name ("carol",
// before the underscore) but is neither streaming nor counted as a viewer.
TEST_F(HubFixture, UploadLoginIsNamedAndGetsLoginOkOnly) {
    auto c = connect();
    c->onBytes(buildLogin(kLoginModeLive, "carol_ab\tcd", kCmdUploadLogin));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(textOf(packets[0]), "loginok");
    EXPECT_EQ(c->name(), "carol");
    EXPECT_FALSE(c->streaming());
    EXPECT_EQ(m_hub->viewerCount(), 0u);
}

// ---- Reassembly -----------------------------------------------------------------------------

TEST_F(HubFixture, PacketsSplitByteByByteAreReassembled) {
    // Login and echo are fed in one byte at a time. With an empty log, the result is the four
    // login answers plus the echo, so 5 packets.
    auto c = connect();
    PacketBytes stream = buildLogin(kLoginModeLive, "slow");
    const PacketBytes echo = *buildEcho(bytesOf("hello"));
    stream.insert(stream.end(), echo.begin(), echo.end());
    for (uint8_t byte : stream) {
        c->onBytes(std::span(&byte, 1));
    }
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(parseLoginAccepted(*parsePacket(packets[0]))->name, "slow");
    EXPECT_EQ(packets[4], echo);
}

// Ten echoes with payload lengths 0 to 9, including an empty one, arrive in a single onBytes call
// and come back in order, byte for byte.
TEST_F(HubFixture, TenPacketsInOneWriteAreAllHandled) {
    auto c = connect();
    std::vector<uint8_t> stream;
    std::vector<PacketBytes> echoes;
    for (int i = 0; i < 10; ++i) {
        echoes.push_back(*buildEcho(std::vector<uint8_t>(static_cast<size_t>(i), static_cast<uint8_t>(i))));
        stream.insert(stream.end(), echoes.back().begin(), echoes.back().end());
    }
    c->onBytes(stream);
    EXPECT_EQ(take(*c), echoes);
}

// ---- Flow control and frame push ------------------------------------------------------------

TEST_F(HubFixture, NoCreditSendsNothingAndAGrantRestarts) {
    // A grant of 0 stops every frame. Credit is counted in complete frames, meaning packets whose
    // end flag is set: picture slice 2 and delta 4 use up a grant of 2. A grant of 20 then lets
    // through deltas 5 to 9, which leaves 20 - 5 = 15.
    auto c = loggedIn();
    c->onBytes(buildFlowCredit(0));
    m_log.appendAll(keyFrame(1), true);
    for (uint32_t seq = 4; seq < 10; ++seq) {
        m_log.append(delta(seq));
    }
    EXPECT_TRUE(take(*c).empty());

    c->onBytes(buildFlowCredit(2));
    // Two complete frames: the key frame (which ends at its picture slice) and one delta.
    EXPECT_EQ(frameSeqs(take(*c)), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(c->frameCredit(), 0u);

    c->onBytes(buildFlowCredit(20));
    EXPECT_EQ(frameSeqs(take(*c)), (std::vector<uint32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(c->frameCredit(), 15u);
}

// After login the credit is 25. A grant of 20 sets it to 20 rather than 45.
TEST_F(HubFixture, GrantReplacesTheCreditInsteadOfAddingToIt) {
    auto c = loggedIn();
    ASSERT_EQ(c->frameCredit(), 25u);
    c->onBytes(buildFlowCredit(20));
    EXPECT_EQ(c->frameCredit(), 20u);
}

// A non-empty notice goes out at the next grant as "tx" followed by the operator tag and the text.
// It is sent only once, so the second grant brings nothing.
TEST_F(HubFixture, OperatorNoticeGoesOutOnceAtTheFirstGrant) {
    auto c = loggedIn();
    m_hub->setOperatorNotice("欢迎");
    c->onBytes(buildFlowCredit(25));
    auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    // Chat travels as UTF-8.
    EXPECT_EQ(textOf(packets[0]), "tx【主播】:欢迎");
    c->onBytes(buildFlowCredit(20));
    EXPECT_TRUE(take(*c).empty());
}

// A grant made while the notice is empty does not use up the one-time send. The notice set later
// still goes out at the following grant.
TEST_F(HubFixture, NoNoticeWhileItIsEmpty) {
    auto c = loggedIn();
    c->onBytes(buildFlowCredit(25));
    EXPECT_TRUE(take(*c).empty());
    m_hub->setOperatorNotice("later");
    c->onBytes(buildFlowCredit(25));
    EXPECT_EQ(take(*c).size(), 1u);
}

// The viewer's position is still in key frame 1's generation while two newer generations are
// written. Key frames 100 and 200 each start a new generation, and 2000-byte deltas fill them.
// When the viewer reads again, it is counted as lost and restarts at the start of the current
// generation. That start is key frame 200, delivered whole even though the viewer is live,
// followed by everything after it up to delta 300.
TEST_F(HubFixture, ViewerThatStopsReadingFallsBehindAndResumesAtTheNextKeyFrame) {
    m_log.appendAll(keyFrame(1), true);
    auto c = loggedIn();
    ASSERT_FALSE(c->waitingForKeyFrame());
    const int requestsAfterLogin = m_keyFrameRequests;

    // Two generations go by while the viewer takes nothing.
    for (uint32_t gen = 0; gen < 2; ++gen) {
        m_log.appendAll(keyFrame(100 * (gen + 1)), true);
        for (uint32_t i = 0; i < 5; ++i) {
            m_log.append(delta(100 * (gen + 1) + 10 + i, 2000));
        }
    }
    m_log.append(delta(300));
    const auto packets = take(*c);
    const auto seqs = frameSeqs(packets);
    ASSERT_FALSE(seqs.empty());
    // It starts again with the key frame of the current generation and takes everything after.
    EXPECT_EQ(packets.front()[1], kCmdKeyFrameRects);
    EXPECT_EQ(seqs, (std::vector<uint32_t>{200, 201, 202, 210, 211, 212, 213, 214, 300}));
    EXPECT_FALSE(c->waitingForKeyFrame());
    EXPECT_EQ(m_keyFrameRequests, requestsAfterLogin); // the key frame was at hand
}

// Delta 4 is still unread when reset(true) drops the old generation, so the viewer has lost its
// place. The new generation starts with delta 50 and holds no key frame, so nothing is sent, the
// viewer waits, and exactly one more key-frame request is raised. Key frame 60 then arrives whole.
TEST_F(HubFixture, ViewerThatLostItsPlaceWithNoKeyFrameInSightAsksForOne) {
    m_log.appendAll(keyFrame(1), true);
    auto c = loggedIn();
    const int requestsAfterLogin = m_keyFrameRequests;
    m_log.append(delta(4)); // not taken before the old generation is dropped
    m_log.reset(true);
    m_log.append(delta(50));
    EXPECT_TRUE(take(*c).empty());
    EXPECT_TRUE(c->waitingForKeyFrame());
    EXPECT_EQ(m_keyFrameRequests, requestsAfterLogin + 1);
    m_log.appendAll(keyFrame(60), true);
    EXPECT_EQ(frameSeqs(take(*c)), (std::vector<uint32_t>{60, 61, 62}));
}

class FullPictureTest : public HubFixture, public ::testing::WithParamInterface<bool> {};

// Both kinds of viewer take key frame 1 at login and then delta 4. At key frame 10, a recording
// viewer gets all three of its packets plus delta 13, while a live viewer gets only 12 and 13.
TEST_P(FullPictureTest, OnlyRecordingViewersReceivePeriodicFullPictures) {
    const bool recording = GetParam();
    m_log.appendAll(keyFrame(1), true);
    auto c = loggedIn("v", recording ? kLoginModeRecording : kLoginModeLive);
    m_log.append(delta(4));
    EXPECT_EQ(frameSeqs(take(*c)), std::vector<uint32_t>{4});
    m_log.appendAll(keyFrame(10), true);
    m_log.append(delta(13));
    const auto seqs = frameSeqs(take(*c));
    if (recording) {
        EXPECT_EQ(seqs, (std::vector<uint32_t>{10, 11, 12, 13}));
    } else {
        // The rectangle list and picture slice are skipped; the empty reset slice keeps the
        // decoder in step with the encoder's fresh stream.
        EXPECT_EQ(seqs, (std::vector<uint32_t>{12, 13}));
    }
}

INSTANTIATE_TEST_SUITE_P(Viewers, FullPictureTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Recording" : "Live"; });

// Echoes are answered even before login, and the marker byte comes back unchanged.
TEST_F(HubFixture, EchoComesBackUnchangedMarkerIncluded) {
    auto c = connect();
    const PacketBytes echo = *buildEcho(bytesOf("abc"), kMarkerRelay);
    c->onBytes(echo);
    EXPECT_EQ(take(*c), std::vector<PacketBytes>{echo});
}

// An echo with a payload of kMaxPayloadSize cannot fit in the send buffer, so it is dropped
// without closing the connection. Only the small echo that follows comes back.
TEST_F(HubFixture, EchoTooLargeForTheSendBufferIsDroppedAndTheConnectionCarriesOn) {
    auto c = connect();
    c->onBytes(*buildEcho(std::vector<uint8_t>(kMaxPayloadSize, 1)));
    const PacketBytes small = *buildEcho(bytesOf("ok"));
    c->onBytes(small);
    EXPECT_EQ(take(*c), std::vector<PacketBytes>{small});
    EXPECT_FALSE(c->closeWhenSent());
}

// A relayed check for the upload right, from a viewer without that right, gets the fixed refusal
// packet. The same check with the direct marker gets no answer at all.
TEST_F(HubFixture, RelayedRightCheckWithoutTheRightIsRefused) {
    auto c = loggedIn();
    c->onBytes(buildRightCheck(CheckedRight::Upload, kMarkerRelay));
    const auto packets = take(*c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], buildMissingRightRefusal());
    c->onBytes(buildRightCheck(CheckedRight::Upload, kMarkerDirect));
    EXPECT_TRUE(take(*c).empty());
}

// Packets from a connection that is not logged in are never handed on. After login, chat and input
// events reach the controller in arrival order, and the unknown command 0x42 is not handed on.
TEST_F(HubFixture, OtherViewerPacketsAreHandedToTheControllerOnlyAfterLogin) {
    auto stranger = connect();
    stranger->onBytes(buildViewerChat("anonymous"));
    EXPECT_TRUE(m_forwarded.empty());
    auto c = loggedIn();
    c->onBytes(buildViewerChat("hi"));
    c->onBytes(buildInputEvent({kInputMouseMove, 0, 0}));
    c->onBytes(*buildPacket(0x42, bytesOf("unknown")));
    EXPECT_EQ(m_forwarded, (std::vector<uint8_t>{kCmdText, kCmdInputEvent}));
}

// ---- Classification and bad input -----------------------------------------------------------

TEST_F(HubFixture, PolicyRequestInPiecesGetsTheExactAnswer) {
    // The first six bytes alone are not enough to decide anything, so no answer goes out. Once the
    // whole 23-byte request, including its NUL, has arrived, the answer names the listening port
    // 2013 and port 80 and ends with a NUL.
    auto c = connect();
    const std::string request("<policy-file-request/>\0", 23);
    c->onBytes(bytesOf(request.substr(0, 6)));
    EXPECT_TRUE(takeBytes(*c).empty());
    c->onBytes(bytesOf(request.substr(6)));
    const std::string expected = std::string("<cross-domain-policy><allow-access-from domain=\"*\" "
                                             "to-ports=\"2013,80\" /></cross-domain-policy>") +
                                 '\0';
    const auto answer = takeBytes(*c);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), expected);
    EXPECT_EQ(c->kind(), ConnectionKind::PolicyRequest);
}

// Text that begins like a policy request but differs from it closes the connection without any
// answer.
TEST_F(HubFixture, WrongPolicyTextIsClosed) {
    auto c = connect();
    c->onBytes(bytesOf("<policy-file-request-x/>"));
    EXPECT_TRUE(c->closeWhenSent());
    EXPECT_TRUE(takeBytes(*c).empty());
}

struct Classified {
    const char* label;
    std::string firstBytes;
    ConnectionKind kind;
    bool closes;
};

class ClassificationTest : public HubFixture, public ::testing::WithParamInterface<Classified> {};

// The bytes received so far decide the connection's kind and whether it is marked to close. HTTP
// without a handler and RTMP close. Text that is not a packet is classified as Packet and then
// closes as malformed. Two bytes are too few to decide, so the kind stays Unknown and the
// connection stays open.
TEST_P(ClassificationTest, FirstFourBytesDecide) {
    auto c = connect();
    c->onBytes(bytesOf(GetParam().firstBytes));
    EXPECT_EQ(c->kind(), GetParam().kind);
    EXPECT_EQ(c->closeWhenSent(), GetParam().closes);
}

INSTANTIATE_TEST_SUITE_P(
    FirstBytes, ClassificationTest,
    ::testing::Values(Classified{"Get", "GET / HTTP/1.1\r\n\r\n", ConnectionKind::Http, true},
                      Classified{"Post", "POST /x HTTP/1.1\r\n\r\n", ConnectionKind::Http, true},
                      Classified{"Rtmp", std::string("\x03\x00\x00\x00\x00", 5), ConnectionKind::Rtmp, true},
                      Classified{"Packet", std::string("\x1c\x7f\x02\x00\x14\x00", 6), ConnectionKind::Packet,
                                 false},
                      Classified{"Garbage", "hello world", ConnectionKind::Packet, true},
                      Classified{"Incomplete", "GE", ConnectionKind::Unknown, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Packets that parsed before the junk are still answered. The junk marks the connection to close
// and records a non-empty reason.
TEST_F(HubFixture, GarbageAfterGoodPacketsClosesWithAReason) {
    auto c = loggedIn();
    std::vector<uint8_t> stream = *buildEcho(bytesOf("ok"));
    const std::string junk = "junk";
    stream.insert(stream.end(), junk.begin(), junk.end());
    c->onBytes(stream);
    EXPECT_EQ(take(*c).size(), 1u); // the echo before the junk still counts
    EXPECT_TRUE(c->closeWhenSent());
    EXPECT_FALSE(c->closeReason().empty());
}

// With no HTTP handler set, a GET is answered with the fixed kNotFoundAnswer.
TEST_F(HubFixture, HttpAnswerIsThePlain404) {
    auto c = connect();
    c->onBytes(bytesOf("GET /index.html HTTP/1.1\r\n\r\n"));
    const auto answer = takeBytes(*c);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), kNotFoundAnswer);
}

// A web server stand-in: answers each chunk with a body larger than the send buffer.
class BigAnswerHttp final : public HttpHandler {
  public:
    // Each chunk it is fed is added to the owner's received text. The answer is written once, as
    // soon as the received text ends with a blank line. feed always returns NeedMore, and the
    // connection stays open afterwards (closeWhenSent is false in the test below).
    class Connection final : public HttpConnection {
      public:
        explicit Connection(BigAnswerHttp& owner) : m_owner(owner) {}
        Step feed(std::span<const uint8_t> input, std::string& out) override {
            m_owner.received.append(reinterpret_cast<const char*>(input.data()), input.size());
            if (!m_answered && m_owner.received.ends_with("\r\n\r\n")) {
                out.append(m_owner.answer);
                m_answered = true;
            }
            return Step::NeedMore;
        }

      private:
        BigAnswerHttp& m_owner;
        bool m_answered = false;
    };
    // Called by the hub for each HTTP connection. The view argument is ignored, and every
    // connection shares this object's received and answer.
    std::unique_ptr<HttpConnection> open(std::string_view) override {
        return std::make_unique<Connection>(*this);
    }
    // 200000 'a' bytes plus "end", 200003 bytes in total.
    std::string answer = std::string(200000, 'a') + "end";
    std::string received;
};

// "GE" alone does not yet decide the kind. Once "T /a..." arrives, the hook must still have
// received those first two bytes, and in their place. takeBytes needs many fill/sent rounds to
// carry the whole body.
TEST_F(HubFixture, HttpHookGetsEveryByteAndItsLongAnswerGoesOutWhole) {
    BigAnswerHttp http;
    m_hub->setHttpHandler(&http);
    auto c = connect();
    c->onBytes(bytesOf("GE"));
    c->onBytes(bytesOf("T /a HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(http.received, "GET /a HTTP/1.1\r\n\r\n");
    const auto answer = takeBytes(*c);
    EXPECT_EQ(answer.size(), http.answer.size());
    EXPECT_TRUE(std::string(answer.begin(), answer.end()) == http.answer);
    EXPECT_FALSE(c->closeWhenSent());
}

// ---- Housekeeping ---------------------------------------------------------------------------

TEST_F(HubFixture, SilentAcceptedConnectionIsDroppedAfter61Ticks) {
    // A connection that never logs in survives 60 ticks and closes on the 61st, leaving the
    // accepted list.
    auto c = connect();
    for (int i = 0; i < 60; ++i) {
        m_hub->tick();
    }
    EXPECT_FALSE(c->closed());
    EXPECT_EQ(m_hub->accepted().size(), 1u);
    m_hub->tick();
    EXPECT_TRUE(c->closed());
    EXPECT_TRUE(m_hub->accepted().empty());
}

// Any received byte, even one that only starts a packet, sets the idle count back to zero, so the
// tick that follows leaves it at 1.
TEST_F(HubFixture, ReceivingResetsTheIdleCount) {
    auto c = connect();
    for (int i = 0; i < 60; ++i) {
        m_hub->tick();
    }
    c->onBytes(bytesOf("\x1c"));
    m_hub->tick();
    EXPECT_FALSE(c->closed());
    EXPECT_EQ(c->idleTicks(), 1u);
}

// Each tick, every packet taken must be an empty echo. The hub sends one after eight ticks without
// a completed send.
TEST_F(HubFixture, IdleViewerGetsAnEchoEveryEightTicksAndStaysWhileItTakesThem) {
    auto c = loggedIn();
    std::vector<int> echoTicks;
    for (int t = 1; t <= 40; ++t) {
        m_hub->tick();
        for (const auto& p : take(*c)) {
            EXPECT_EQ(p, *buildEcho({}));
            echoTicks.push_back(t);
        }
    }
    // The completed echo counts as a send, so the count starts again after each one.
    EXPECT_EQ(echoTicks, (std::vector<int>{8, 16, 24, 32, 40}));
    EXPECT_FALSE(c->closed());
    EXPECT_EQ(m_hub->viewerCount(), 1u);
}

// take() is never called here, so the echo queued at tick 8 never counts as sent. Sixty ticks pass
// without a completed send, and the 61st closes the viewer and removes it from the count.
TEST_F(HubFixture, ViewerThatTakesNothingIsDroppedAfter61Ticks) {
    auto c = loggedIn();
    for (int t = 1; t <= 60; ++t) {
        m_hub->tick();
    }
    EXPECT_FALSE(c->closed());
    EXPECT_TRUE(c->hasUnsentData()); // the echo of tick 8 never went out
    m_hub->tick();
    EXPECT_TRUE(c->closed());
    EXPECT_EQ(m_hub->viewerCount(), 0u);
}

// setEvents replaces the fixture's events, so key-frame requests are not counted in this test.
// lastViewerGone fires only when the last logged-in viewer leaves. Disconnecting an already
// removed viewer does not fire it again.
TEST_F(HubFixture, LastNamedViewerGoneIsReported) {
    int gone = 0;
    SessionEvents events;
    events.lastViewerGone = [&] { ++gone; };
    m_hub->setEvents(std::move(events));
    auto a = loggedIn("a");
    auto b = loggedIn("b");
    m_hub->disconnect(*a, false);
    EXPECT_EQ(gone, 0);
    m_hub->disconnect(*b, true);
    EXPECT_EQ(gone, 1);
    m_hub->disconnect(*b, true); // twice is harmless
    EXPECT_EQ(gone, 1);
}

// resendStreamInfo queues the stream info ahead of any frame. The pending delta 4 is dropped, and
// the viewer waits until key frame 10 arrives whole.
TEST_F(HubFixture, StreamInfoResendRestartsAtAKeyFrame) {
    m_log.appendAll(keyFrame(1), true);
    auto c = loggedIn();
    m_log.append(delta(4));
    m_hub->resendStreamInfo();
    const auto packets = take(*c);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0][1], kCmdStreamInfo);
    EXPECT_TRUE(frameSeqs(packets).empty()); // waits for the next key frame
    EXPECT_TRUE(c->waitingForKeyFrame());
    m_log.appendAll(keyFrame(10), true);
    EXPECT_EQ(frameSeqs(take(*c)), (std::vector<uint32_t>{10, 11, 12}));
}

} // namespace
} // namespace zv
