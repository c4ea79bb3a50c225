// One accepted connection: first-bytes classification, login, packet dispatch, frame push, tick.
#include "protocol/server/ViewerConnection.h"

#include "codec/JpegCoder.h"
#include "common/Text.h"
#include "protocol/ReceivedText.h"
#include "protocol/server/SessionHub.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zv {
namespace {

// 23 bytes: the 22 characters of the tag plus its terminating NUL. The explicit length keeps the
// NUL, which a plain literal would end the view at.
constexpr std::string_view kPolicyRequest{"<policy-file-request/>\0", 23};

// Views the four head bytes as text so classify can compare them with the four-character words.
std::string_view headText(const uint8_t* head) {
    return {reinterpret_cast<const char*>(head), kEnvelopeSize};
}

// The account key is what the login text holds before its TAB.
std::string accountKeyOf(std::string_view loginText) {
    // For "abc\tdef" the key is "abc". With no TAB, find gives npos, min picks the size, and the
    // whole text is the key.
    std::string key = sharerReceivedText(loginText);
    key.resize(std::min(key.find('\t'), key.size()));
    return key;
}

} // namespace

// The send buffer is allocated once at its fixed size; sendPacket and fillSendBuffer only ever
// append into it behind m_sendFill.
ViewerConnection::ViewerConnection(SessionHub& hub, Id id, std::string peerAddress, uint16_t peerPort)
    : m_hub(hub), m_id(id), m_peerAddress(std::move(peerAddress)), m_peerPort(peerPort),
      m_sendBuffer(std::make_unique<uint8_t[]>(kSendBufferSize)) {}

ViewerConnection::~ViewerConnection() = default;

// ---- Receiving ------------------------------------------------------------------------------

void ViewerConnection::onBytes(std::span<const uint8_t> bytes) {
    // Bytes are ignored once the connection is closed, asked to close or has stopped reading. Any
    // bytes accepted reset the idle counter that tick() counts up.
    if (m_closed || m_closeWhenSent || m_readingStopped || bytes.empty()) {
        return;
    }
    m_idleTicks = 0;
    if (m_webSocket) {
        feedWebSocket(bytes);
        return;
    }
    // The head is gathered across reads. For example, 2 bytes then 3: the first call stores 2 and
    // returns; the second takes 2 more, classifies, and feeds the 4 head bytes plus the 1 left
    // over.
    if (m_kind == ConnectionKind::Unknown) {
        const size_t take = std::min(bytes.size(), kEnvelopeSize - m_headFill);
        std::memcpy(m_head + m_headFill, bytes.data(), take);
        m_headFill += take;
        bytes = bytes.subspan(take);
        if (m_headFill < kEnvelopeSize) {
            return;
        }
        classify();
        // The first four bytes belong to what follows them; handlers see both in one piece.
        std::vector<uint8_t> first(m_head, m_head + kEnvelopeSize);
        first.insert(first.end(), bytes.begin(), bytes.end());
        feed(first);
        return;
    }
    feed(bytes);
}

// Rtmp and Unknown fall to the default, so their bytes are dropped.
void ViewerConnection::feed(std::span<const uint8_t> bytes) {
    switch (m_kind) {
    case ConnectionKind::Packet:
        feedPackets(bytes);
        break;
    case ConnectionKind::Http:
        feedHttp(bytes);
        break;
    case ConnectionKind::PolicyRequest:
        feedPolicyRequest(bytes);
        break;
    default:
        break;
    }
}

void ViewerConnection::classify() {
    const std::string_view head = headText(m_head);
    // A first byte of 3 is taken as RTMP and refused. "<pol" starts a policy request, and "GET "
    // or "POST" opens an HTTP connection from the handler. Anything else is the packet protocol.
    if (m_head[0] == 3) {
        m_kind = ConnectionKind::Rtmp;
        requestClose("RTMP is not served");
    } else if (head == "<pol") {
        m_kind = ConnectionKind::PolicyRequest;
    } else if (head == "GET " || head == "POST") {
        m_kind = ConnectionKind::Http;
        m_http = m_hub.httpHandler().open(m_peerAddress);
    } else {
        m_kind = ConnectionKind::Packet;
    }
}

void ViewerConnection::feedPackets(std::span<const uint8_t> bytes) {
    // The reader stops handing out packets once dispatch has stopped reading or a close is
    // pending; packets after a refused login are never acted on.
    m_reader.feed(bytes, [this](const PacketView& packet) {
        if (!dispatch(packet)) {
            m_readingStopped = true;
        }
        return !m_readingStopped && !m_closeWhenSent && !m_closed;
    });
    if (m_reader.failed()) {
        requestClose(m_reader.errorText());
    }
}

void ViewerConnection::feedHttp(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    std::string out;
    const HttpConnection::Step step = m_http->feed(bytes, out);
    // The response is queued before the step is acted on, so its bytes precede a close or the
    // first WebSocket frame.
    queue(out);
    actOnHttpStep(step);
}

void ViewerConnection::actOnHttpStep(HttpConnection::Step step) {
    if (step == HttpConnection::Step::Close) {
        requestClose({});
    } else if (step == HttpConnection::Step::WebSocket) {
        // The frame reader is kept across upgrades and reset on each one. Bytes that arrived with
        // the upgrade request are parsed as frames at once.
        m_webSocket = true;
        if (!m_webSocketReader) {
            m_webSocketReader = std::make_unique<WebSocketFrameReader>();
        }
        m_webSocketReader->reset();
        const std::string unread = m_http->takeUnread();
        feedWebSocket({reinterpret_cast<const uint8_t*>(unread.data()), unread.size()});
    }
}

void ViewerConnection::feedWebSocket(std::span<const uint8_t> bytes) {
    while (m_webSocket && !m_readingStopped && !m_closeWhenSent && !m_closed) {
        const WebSocketFrameReader::Result result = m_webSocketReader->next(bytes);
        if (result == WebSocketFrameReader::Result::NeedMore) {
            return;
        }
        if (result == WebSocketFrameReader::Result::Stop) {
            m_readingStopped = true;
            return;
        }
        // After a close frame the hub takes the viewer back to the accepted list, and the
        // remaining bytes go through the HTTP handler again.
        if (result == WebSocketFrameReader::Result::Closed) {
            leaveWebSocket();
            // Whatever followed the close frame is the next HTTP request.
            feedHttp(bytes);
            return;
        }
        if (result == WebSocketFrameReader::Result::Packet) {
            // A payload that does not parse as a packet is dropped without ending the connection.
            const std::optional<PacketView> packet = parsePacket(m_webSocketReader->payload());
            if (packet && !dispatch(*packet)) {
                m_readingStopped = true;
            }
        }
    }
}

void ViewerConnection::leaveWebSocket() {
    // The hub is told before m_name is cleared, since it logs a named departure. The resets then
    // let the same socket log in again as a new viewer.
    m_hub.returnToAccepted(*this);
    m_webSocket = false;
    m_name.clear();
    m_accountKey.clear();
    m_sessionId = 0;
    m_feed = FrameFeed();
    m_loggedIn = false;
    m_streaming = false;
    m_sendingEnabled = false;
    m_noticeSent = false;
    m_remoteControlRight = false;
    m_chatRight = false;
    m_uploadRight = false;
    m_http->resumeHttp();
}

void ViewerConnection::feedPolicyRequest(std::span<const uint8_t> bytes) {
    // The stored request is capped at kEnvelopeSize + kPolicyRequestMaxBytes bytes, and it is
    // compared as soon as 23 bytes are there.
    const size_t room = kEnvelopeSize + kPolicyRequestMaxBytes - m_policyRequest.size();
    m_policyRequest.append(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), room));
    if (m_policyRequest.size() < kPolicyRequest.size()) {
        return;
    }
    if (std::string_view(m_policyRequest).substr(0, kPolicyRequest.size()) != kPolicyRequest) {
        requestClose("not a policy file request");
        return;
    }
    char answer[160];
    const int length =
        std::snprintf(answer, sizeof answer,
                      "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"%d,80\" "
                      "/></cross-domain-policy>",
                      static_cast<int>(m_hub.listeningPort()));
    // The terminating NUL is part of the answer.
    sendPacket({reinterpret_cast<const uint8_t*>(answer), static_cast<size_t>(length) + 1});
    // One answer per connection. Later bytes are ignored, and the socket stays until the peer
    // closes it or tick() drops it.
    m_readingStopped = true;
}

// ---- Dispatch -------------------------------------------------------------------------------

bool ViewerConnection::dispatch(const PacketView& packet) {
    // A false return stops reading the rest of the input, as after a refused or old-viewer login.
    switch (packet.command) {
    case kCmdLogin:
        return handleLogin(packet);
    case kCmdUploadLogin:
        return handleUploadLogin(packet);
    case kCmdFlowControl:
        handleFlowControl(packet);
        return true;
    case kCmdEcho:
        // The echo goes back byte for byte, envelope included.
        sendPacket(packet.bytes);
        return true;
    case kCmdChatRightCheck:
    case kCmdUploadRightCheck:
        handleRightCheck(packet);
        return true;
    case kCmdText:
    case kCmdInputEvent:
    case kCmdControlRequest:
    case kCmdOverlay:
    case kCmdHostText:
    case kCmdEmbeddingNotice:
        // Only viewers that passed the login speak to the sharer; anyone else could otherwise
        // chat or ask for control under no name at all.
        if (m_loggedIn) {
            m_hub.forward(*this, packet);
        }
        return true;
    default:
        return true; // unknown commands are ignored
    }
}

bool ViewerConnection::handleLogin(const PacketView& packet) {
    if (m_loggedIn) {
        // A connection logs in once; a repeated login would count it twice.
        return true;
    }
    const std::optional<LoginRequest> login = parseLogin(packet);
    // An unparseable login and a full server get the same answer, and the socket closes once it is
    // sent.
    if (!login || m_hub.viewerLimitReached()) {
        // The viewer gives up on "mn"; an open socket would only hold a slot in the accepted list.
        sendText(buildTooManyViewers(m_hub.maxViewers()));
        requestClose("login refused");
        return false;
    }
    const bool monitorMode = login->mode == kLoginModeRecording || login->mode == kLoginModeLive;
    // The old-viewer answer stops reading but leaves the socket open; monitorMode above has
    // already been computed, but nothing else has changed.
    if (login->mode >= kOldViewerModeFirst && login->mode <= kOldViewerModeLast) {
        sendText(buildOldViewer());
        return false;
    }
    m_feed.setRecording(login->mode == kLoginModeRecording);
    if (monitorMode) {
        m_feed.setCredit(0); // the monitor grants its credit when its session starts
    }
    m_name = loginViewerName(login->text);
    m_accountKey = accountKeyOf(login->text);

    // m_name and m_accountKey are set first because the hub decides from the connection itself.
    const LoginAnswer answer = m_hub.decideLogin(*this);
    if (!answer.accepted) {
        if (answer.replyText) {
            sendText(buildSharerText(utf8ToGbk(*answer.replyText)));
        }
        m_name.clear();
        // A refused account ends its session on the answer; the socket goes once it is sent.
        // (The old-viewer answer above only stops reading: that viewer shows it as a status.)
        requestClose("login refused");
        return false;
    }
    m_remoteControlRight = answer.remoteControlRight;
    m_chatRight = answer.chatRight;
    m_uploadRight = answer.uploadRight;
    m_loggedIn = true;
    m_sendingEnabled = answer.sendPicture;
    // m_loggedIn and the rights are set before admit, so the viewer is complete when it enters the
    // viewer list and viewersChanged fires.
    m_sessionId = m_hub.admit(*this);

    // Sent in order: acceptance with session id, the title (monitor modes only), the JPEG tables,
    // the stream info, then any reply text from the policy.
    sendText(buildLoginAccepted(m_sessionId, m_name));
    if (monitorMode) {
        sendText(m_hub.titlePacket());
    }
    sendPacket(jpeg::headerTablesMessage());
    sendStreamInfo();
    if (answer.replyText) {
        sendText(buildSharerText(utf8ToGbk(*answer.replyText)));
    }
    return true;
}

// Records a name and key only. Nothing here checks the viewer limit or admits the connection, so
// m_loggedIn stays false and forwarded commands are ignored.
bool ViewerConnection::handleUploadLogin(const PacketView& packet) {
    const std::optional<LoginRequest> login = parseLogin(packet);
    if (!login) {
        sendText(buildTooManyViewers(m_hub.maxViewers()));
        return false;
    }
    m_name = loginViewerName(login->text);
    m_accountKey = accountKeyOf(login->text);
    sendText(buildUploadLoginOk());
    return true;
}

void ViewerConnection::handleFlowControl(const PacketView& packet) {
    const std::optional<FlowControl> flow = parseFlowControl(packet);
    if (!flow) {
        return;
    }
    // A grant without credit only leaves recording mode; the current credit is kept.
    if (!flow->credit) {
        m_feed.setRecording(false);
        return;
    }
    m_feed.setCredit(*flow->credit);
    if (m_streaming && !m_noticeSent && !m_hub.operatorNoticeLine().empty()) {
        // m_noticeSent is set only if the notice fit, so a full send buffer retries it at the next
        // grant.
        if (sendPacket(buildOperatorChat(m_hub.operatorNoticeLine()))) {
            m_noticeSent = true;
        }
    }
}

void ViewerConnection::handleRightCheck(const PacketView& packet) {
    const std::optional<CheckedRight> right = parseRightCheck(packet);
    // Only relayed checks are answered, and only a missing right gets a reply.
    if (!right || !packet.relayed()) {
        return;
    }
    const bool held = *right == CheckedRight::Chat ? m_chatRight : m_uploadRight;
    if (!held) {
        sendText(buildMissingRightRefusal());
    }
}

// ---- Sending --------------------------------------------------------------------------------

bool ViewerConnection::sendPacket(std::span<const uint8_t> packet) {
    const size_t header = m_webSocket ? webSocketHeaderSize(packet.size()) : 0;
    // All or nothing. A packet is refused while queued bytes remain in m_overflow, so it cannot
    // overtake them. It is also refused when it and its WebSocket header do not fit in the space
    // after m_sendFill.
    if (m_closed || !m_overflow.empty() || header + packet.size() > kSendBufferSize - m_sendFill ||
        (m_webSocket && header + packet.size() > kWsMaxFramedMessage)) {
        return false;
    }
    if (m_webSocket) {
        writeWebSocketHeader(m_sendBuffer.get() + m_sendFill, packet.size());
        m_sendFill += header;
    }
    std::memcpy(m_sendBuffer.get() + m_sendFill, packet.data(), packet.size());
    m_sendFill += packet.size();
    return true;
}

void ViewerConnection::sendStreamInfo() {
    const PacketBytes& info = m_hub.streamInfoPacket();
    // Without picture sending, the 32-bit fields at offsets 8 and 12 of the packet, envelope
    // included, are rewritten as kPlaceholderPictureSize in little-endian order. Only the low byte
    // is set and the other three are zero.
    if (!m_sendingEnabled && info.size() >= kEnvelopeSize + kStreamInfoSize) {
        // Width and height of a picture that never comes.
        PacketBytes placeholder = info;
        for (const size_t offset : {size_t{8}, size_t{12}}) {
            placeholder[offset] = static_cast<uint8_t>(kPlaceholderPictureSize);
            placeholder[offset + 1] = placeholder[offset + 2] = placeholder[offset + 3] = 0;
        }
        sendPacket(placeholder);
    } else {
        sendPacket(info);
    }
    // Every stream info restarts the feed at a key frame; the encoder is asked for one only when a
    // picture will actually be sent.
    m_feed.restartAtKeyFrame(FrameFeed::kCreditAfterLogin);
    m_streaming = true;
    if (m_sendingEnabled) {
        m_hub.keyFrameNeeded();
    }
}

void ViewerConnection::queue(std::string_view bytes) {
    // Text goes through m_overflow, so whatever does not fit the send buffer now keeps its order
    // and drains on later fills.
    m_overflow.append(bytes);
    fillSendBuffer();
}

void ViewerConnection::fillSendBuffer() {
    if (m_closed) {
        return;
    }
    // Overflow drains first. While any remains, neither file bodies nor frames are added.
    if (!m_overflow.empty()) {
        const size_t take = std::min(m_overflow.size(), kSendBufferSize - m_sendFill);
        std::memcpy(m_sendBuffer.get() + m_sendFill, m_overflow.data(), take);
        m_sendFill += take;
        m_overflow.erase(0, take);
        if (!m_overflow.empty()) {
            return;
        }
    }
    if (m_http && !m_webSocket && m_http->producing() && !m_closeWhenSent) {
        // A file body: read on only as far as the send buffer has room.
        const size_t room = kSendBufferSize - m_sendFill;
        if (room > 0) {
            // pull appends at most room bytes to m_overflow. Its step is acted on after the copy,
            // so a close comes after the last body bytes.
            const HttpConnection::Step step = m_http->pull(room, m_overflow);
            const size_t take = std::min(m_overflow.size(), kSendBufferSize - m_sendFill);
            std::memcpy(m_sendBuffer.get() + m_sendFill, m_overflow.data(), take);
            m_sendFill += take;
            m_overflow.erase(0, take);
            actOnHttpStep(step);
        }
        return;
    }
    const bool packets = m_kind == ConnectionKind::Packet || m_webSocket;
    // Frames go only to packet or WebSocket connections that are streaming, may receive pictures,
    // are not closing and hold credit.
    if (!packets || !m_streaming || !m_sendingEnabled || m_closeWhenSent ||
        m_feed.credit() == 0) {
        return;
    }
    const bool wasWaiting = m_feed.waitingForKeyFrame();
    // In WebSocket mode every packet is preceded by its message header; room for the longest
    // one is kept free.
    const size_t gap = m_webSocket ? kWsHeaderGap : 0;
    // Keeps pulling logged packets until the log has none that fit or only the header gap is left.
    while (kSendBufferSize - m_sendFill > gap) {
        const SharedPacket packet = m_feed.next(m_hub.frameLog(), kSendBufferSize - m_sendFill - gap);
        if (!packet) {
            break;
        }
        if (m_webSocket) {
            // Logged packets are at most 65,532 bytes, so every one fits a message.
            writeWebSocketHeader(m_sendBuffer.get() + m_sendFill, packet->size());
            m_sendFill += webSocketHeaderSize(packet->size());
        }
        std::memcpy(m_sendBuffer.get() + m_sendFill, packet->data(), packet->size());
        m_sendFill += packet->size();
    }
    // Only the change from following to waiting asks for a key frame, so a viewer already waiting
    // does not ask again on every fill.
    if (!wasWaiting && m_feed.waitingForKeyFrame()) {
        // Lost its place in the log: the next key frame brings it back.
        m_hub.keyFrameNeeded();
    }
}

void ViewerConnection::onSent(size_t count) {
    // Clamped to the bytes held. For example, with 1000 bytes held and 300 sent, the last 700 move
    // to the front and m_sendFill becomes 700.
    count = std::min(count, m_sendFill);
    if (count == 0) {
        return;
    }
    m_idleTicks = 0;
    std::memmove(m_sendBuffer.get(), m_sendBuffer.get() + count, m_sendFill - count);
    m_sendFill -= count;
}

void ViewerConnection::requestClose(std::string reason) {
    // Only marks the close; serviceLink carries it out once the send buffer and the unsent data
    // have drained.
    m_closeWhenSent = true;
    m_closeReason = std::move(reason);
}

// ---- Housekeeping ---------------------------------------------------------------------------

ViewerConnection::TickOutcome ViewerConnection::tick() {
    // Received or sent bytes reset the counter. Connections not logged in, or still holding data,
    // are dropped after kIdleLimit ticks. Drained viewers are dropped after kIdleViewerLimit and
    // sent an echo every kEchoEveryTicks ticks.
    ++m_idleTicks;
    if (!m_loggedIn || hasUnsentData()) {
        return m_idleTicks > kIdleLimit ? TickOutcome::Drop : TickOutcome::Keep;
    }
    if (m_idleTicks > kIdleViewerLimit) {
        return TickOutcome::Drop;
    }
    if (m_idleTicks % kEchoEveryTicks == 0) {
        // Built once on first use and shared by every connection; a full send buffer just skips
        // that echo.
        static const PacketBytes kEcho = *buildEcho({});
        sendPacket(kEcho);
    }
    return TickOutcome::Keep;
}

} // namespace zv
