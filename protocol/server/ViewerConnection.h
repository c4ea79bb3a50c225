// One accepted connection of the sharer's port: classification, login, dispatch and frame push.
#pragma once

#include "protocol/FrameFeed.h"
#include "protocol/Packet.h"
#include "protocol/PacketReader.h"
#include "protocol/server/HttpHandler.h"
#include "web/WebSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class SessionHub;

// What the first bytes of a connection made of it.
enum class ConnectionKind {
    Unknown,       // fewer than 4 bytes so far
    Packet,        // the viewer packet protocol
    Http,          // "GET " or "POST"
    Rtmp,          // first byte 3; not served, closed
    PolicyRequest, // "<pol": the Flash policy file request
};

// The protocol side of one connection, without the socket. The transport drives it:
//
//     connection.onBytes(received);          // for every read
//     connection.fillSendBuffer();           // whenever it may send (after any event)
//     write(connection.pendingOutput());     // at most one write in flight
//     connection.onSent(written);            // when that write completed
//     if (connection.closed() || (connection.closeWhenSent() && pendingOutput().empty())) close
//
// Bytes appended while a write is in flight land behind the bytes being written; the buffer is
// only moved in onSent(), which the transport calls when no write is in flight. All calls run on
// the server's network thread.
class ViewerConnection {
  public:
    using Id = uint64_t;

    // Idle-tick limits of the housekeeping tick (one tick a second).
    static constexpr uint32_t kIdleLimit = 60;       // dropped above this, unless idle below
    static constexpr uint32_t kIdleViewerLimit = 20; // logged in with nothing left to send
    static constexpr uint32_t kEchoEveryTicks = 8;   // keep-alive echo to idle viewers
    static constexpr size_t kPolicyRequestMaxBytes = 1024;

    enum class TickOutcome { Keep, Drop };

    ViewerConnection(SessionHub& hub, Id id, std::string peerAddress, uint16_t peerPort);
    ~ViewerConnection();
    ViewerConnection(const ViewerConnection&) = delete;
    ViewerConnection& operator=(const ViewerConnection&) = delete;

    // ---- Transport side ------------------------------------------------------------------

    // Received bytes, in order. Ignored once reading has stopped or the connection is closed.
    void onBytes(std::span<const uint8_t> bytes);
    // Moves queued answers and, for a streaming viewer with credit, frame packets from the
    // FrameLog into the send buffer, as far as they fit.
    void fillSendBuffer();
    std::span<const uint8_t> pendingOutput() const { return {m_sendBuffer.get(), m_sendFill}; }
    // count bytes from the front of pendingOutput() went out.
    void onSent(size_t count);

    // The connection asked to be closed once its output has gone out (HTTP answer done, bad
    // input, RTMP).
    bool closeWhenSent() const { return m_closeWhenSent; }
    // Disconnected by the server: the transport closes the socket without sending more.
    bool closed() const { return m_closed; }
    // Why the connection closed itself (for the transport's log); empty otherwise.
    const std::string& closeReason() const { return m_closeReason; }
    // After a refused login or the policy answer nothing more is read from the connection.
    bool readingStopped() const { return m_readingStopped; }

    // ---- Protocol side -------------------------------------------------------------------

    // Appends a packet (or any bytes) to the send buffer; false, and nothing queued, when it
    // would overflow the 65,536 bytes.
    bool sendPacket(std::span<const uint8_t> packet);
    // Sends 'y' and restarts the viewer at the next key frame with at least 25 frames of credit.
    void sendStreamInfo();

    Id id() const { return m_id; }
    const std::string& peerAddress() const { return m_peerAddress; }
    uint16_t peerPort() const { return m_peerPort; }
    ConnectionKind kind() const { return m_kind; }
    // An HTTP connection that upgraded: packets travel inside binary WebSocket messages.
    bool webSocket() const { return m_webSocket; }
    // The viewer's name in the wire encoding (GBK); empty before login.
    const std::string& name() const { return m_name; }
    const std::string& accountKey() const { return m_accountKey; }
    SessionId sessionId() const { return m_sessionId; }
    bool loggedIn() const { return m_loggedIn; }
    bool streaming() const { return m_streaming; }
    bool recording() const { return m_feed.recording(); }
    uint32_t frameCredit() const { return m_feed.credit(); }
    bool waitingForKeyFrame() const { return m_feed.waitingForKeyFrame(); }
    uint32_t idleTicks() const { return m_idleTicks; }
    bool remoteControlRight() const { return m_remoteControlRight; }
    bool chatRight() const { return m_chatRight; }
    bool uploadRight() const { return m_uploadRight; }
    bool sendingEnabled() const { return m_sendingEnabled; }
    // Bytes queued that have not gone out yet.
    bool hasUnsentData() const { return m_sendFill > 0 || !m_overflow.empty(); }

  private:
    friend class SessionHub;

    void classify();
    // Hands classified bytes to the reader of the connection's kind.
    void feed(std::span<const uint8_t> bytes);
    void feedPackets(std::span<const uint8_t> bytes);
    void feedHttp(std::span<const uint8_t> bytes);
    void feedPolicyRequest(std::span<const uint8_t> bytes);
    void feedWebSocket(std::span<const uint8_t> bytes);
    void actOnHttpStep(HttpConnection::Step step);
    // The browser closed its WebSocket: the connection serves plain HTTP again, logged out.
    void leaveWebSocket();
    // false: stop reading the connection.
    bool dispatch(const PacketView& packet);
    bool handleLogin(const PacketView& packet);
    bool handleUploadLogin(const PacketView& packet);
    void handleFlowControl(const PacketView& packet);
    void handleRightCheck(const PacketView& packet);
    void sendText(const PacketBytes& packet) { sendPacket(packet); }
    // Queues bytes that may exceed the send buffer (HTTP answers); they go out in order.
    void queue(std::string_view bytes);
    void requestClose(std::string reason);

    // Called by the hub.
    TickOutcome tick();
    void markClosed() { m_closed = true; }

    SessionHub& m_hub;
    const Id m_id;
    const std::string m_peerAddress;
    const uint16_t m_peerPort;

    ConnectionKind m_kind = ConnectionKind::Unknown;
    uint8_t m_head[kEnvelopeSize] = {};
    size_t m_headFill = 0;
    PacketReader m_reader;
    std::unique_ptr<HttpConnection> m_http;
    std::unique_ptr<WebSocketFrameReader> m_webSocketReader; // created at the first upgrade
    bool m_webSocket = false;
    std::string m_policyRequest;

    std::unique_ptr<uint8_t[]> m_sendBuffer; // kSendBufferSize bytes
    size_t m_sendFill = 0;
    std::string m_overflow; // queued bytes waiting for room in the send buffer

    std::string m_name;
    std::string m_accountKey;
    SessionId m_sessionId = 0;
    FrameFeed m_feed;
    uint32_t m_idleTicks = 0;
    bool m_loggedIn = false;
    bool m_streaming = false;
    bool m_sendingEnabled = false;
    bool m_noticeSent = false;
    bool m_remoteControlRight = false;
    bool m_chatRight = false;
    bool m_uploadRight = false;
    bool m_readingStopped = false;
    bool m_closeWhenSent = false;
    bool m_closed = false;
    std::string m_closeReason;
};

} // namespace zv
