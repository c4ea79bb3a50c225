// The session server's state without sockets: connection lists, login admission, the tick.
#pragma once

#include "protocol/FrameLog.h"
#include "protocol/Packet.h"
#include "protocol/server/HttpHandler.h"
#include "protocol/server/LoginPolicy.h"
#include "protocol/server/ServerConfig.h"
#include "protocol/server/ViewerConnection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class EventLog;

// Notifications to the sharing controller and the window; all are called on the network thread
// and may be left empty.
struct SessionEvents {
    // A viewer waits for a key frame: the encoder should make the next frame a key frame.
    std::function<void()> requestKeyFrame;
    // The viewer list changed (a login or a departure): online count and list box.
    std::function<void()> viewersChanged;
    // The last viewer with a name left while the server listens.
    std::function<void()> lastViewerGone;
    // Packets the session server does not act on itself: chat, input events, control requests,
    // overlay, host text, embedding notices.
    std::function<void(ViewerConnection&, const PacketView&)> viewerPacket;
};

// Owns the accepted list and the viewer list and everything a connection asks of the server:
// the viewer limit, login admission, session ids, the title, the stream info, the operator's
// notice and the frame log. Used on the network thread only (the frame log locks itself).
class SessionHub {
  public:
    SessionHub(ServerConfig config, FrameLog& frameLog, LoginPolicy& loginPolicy, EventLog* eventLog);
    ~SessionHub();
    SessionHub(const SessionHub&) = delete;
    SessionHub& operator=(const SessionHub&) = delete;

    void setEvents(SessionEvents events) { m_events = std::move(events); }
    // nullptr restores the plain 404 answer. The handler must outlive the hub.
    void setHttpHandler(HttpHandler* handler);

    // The port actually listened on (the policy answer names it) and whether the server listens.
    void setListening(bool listening, uint16_t port);
    uint16_t listeningPort() const { return m_listeningPort; }

    // ---- Connections -----------------------------------------------------------------------

    // A newly accepted connection, appended to the accepted list. The caller keeps the returned
    // pointer for the socket's life; the hub drops its own at disconnect.
    std::shared_ptr<ViewerConnection> open(std::string peerAddress, uint16_t peerPort);
    // Removes the connection from its list, logs a named departure ("   被动断开" when passive,
    // else "   退出") and marks it closed. Safe to call twice.
    void disconnect(ViewerConnection& connection, bool passive);
    // A WebSocket closed: the viewer departs like an orderly disconnect ("   退出"), but the
    // connection goes back to the accepted list instead of being closed.
    void returnToAccepted(ViewerConnection& connection);
    // Closes every connection without log lines (the sharer stops).
    void closeAll();
    // One housekeeping tick: idle counting, keep-alive echoes, drops (passive disconnects).
    void tick();

    const std::vector<std::shared_ptr<ViewerConnection>>& accepted() const { return m_accepted; }
    const std::vector<std::shared_ptr<ViewerConnection>>& viewers() const { return m_viewers; }
    size_t viewerCount() const { return m_viewers.size(); }
    // A viewer logged in under id from peerAddress (the live MP3 stream's listener check).
    bool hasViewer(SessionId id, std::string_view peerAddress) const;
    int maxViewers() const { return m_config.maxViewers; }

    // ---- Controller side -------------------------------------------------------------------

    // The payload of 'y' (44 bytes plus the audio format, or empty for "no picture").
    void setStreamInfo(std::span<const uint8_t> payload);
    // Sends 'y' again to every streaming viewer with a name (new colour depth).
    void resendStreamInfo();
    // The operator's notice (UTF-8), sent once to each streaming viewer at its next credit grant.
    void setOperatorNotice(std::string_view text);
    // Queues a packet for every logged-in viewer; one whose send buffer is full misses it.
    // except (when not 0) is a connection that is left out: the sender of a relayed chat line.
    void sendToViewers(std::span<const uint8_t> packet, ViewerConnection::Id except = 0);
    // 'f' "size": the sharer stops sharing.
    void sendStopToViewers();

  private:
    friend class ViewerConnection;

    // ---- For connections -------------------------------------------------------------------
    FrameLog& frameLog() { return m_frameLog; }
    HttpHandler& httpHandler() { return *m_httpHandler; }
    bool viewerLimitReached() const {
        return m_viewers.size() >= static_cast<size_t>(std::max(0, m_config.maxViewers));
    }
    LoginAnswer decideLogin(const ViewerConnection& connection);
    // Gives the connection its SessionId and moves it to the viewer list.
    SessionId admit(ViewerConnection& connection);
    const PacketBytes& titlePacket() const { return m_titlePacket; }
    const PacketBytes& streamInfoPacket() const { return m_streamInfoPacket; }
    // "【主播】:" and the notice in GBK; empty when there is no notice.
    const std::string& operatorNoticeLine() const { return m_noticeLine; }
    void keyFrameNeeded();
    void forward(ViewerConnection& connection, const PacketView& packet);

    // Removes the connection from its list with the departure's log line and events; returns
    // the list's reference to it (null when it was in neither list).
    std::shared_ptr<ViewerConnection> depart(ViewerConnection& connection, bool passive);
    SessionId newSessionId();
    void log(const std::string& nameGbk, std::string_view suffix);
    static bool removeFrom(std::vector<std::shared_ptr<ViewerConnection>>& list,
                           const ViewerConnection& connection);

    ServerConfig m_config;
    FrameLog& m_frameLog;
    LoginPolicy& m_loginPolicy;
    EventLog* m_eventLog;
    NotFoundHttpHandler m_notFound;
    HttpHandler* m_httpHandler;
    SessionEvents m_events;

    std::vector<std::shared_ptr<ViewerConnection>> m_accepted;
    std::vector<std::shared_ptr<ViewerConnection>> m_viewers;
    ViewerConnection::Id m_nextConnectionId = 1;
    std::mt19937 m_sessionIdSource;

    PacketBytes m_titlePacket;
    PacketBytes m_streamInfoPacket;
    std::string m_noticeLine;
    uint16_t m_listeningPort = 0;
    bool m_listening = false;
};

} // namespace zv
