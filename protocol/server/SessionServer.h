// The sharer's listening port on Asio: accept, socket options, reads and writes, the one-second tick.
#pragma once

#include "protocol/FrameLog.h"
#include "protocol/server/HttpHandler.h"
#include "protocol/server/LoginPolicy.h"
#include "protocol/server/ServerConfig.h"
#include "protocol/server/SessionHub.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace asio {
class io_context;
}

namespace zv {

class EventLog;

struct ServerStartResult {
    enum class Status {
        Listening,
        AlreadyListening,
        PortInUse,
        Failed, // any other socket error
    };

    Status status = Status::Failed;
    uint16_t port = 0; // the port listened on (or tried)
    std::error_code error;
    // Any failure to listen, as the user sees it: for the message box when started interactively
    // the port followed by "端口被其他程序占用，不能启动"; for the status line in service mode
    // "启动失败端口被占用".
    std::string userText;

    bool ok() const { return status == Status::Listening || status == Status::AlreadyListening; }
};

// Thin network layer around SessionHub. All protocol work happens in ViewerConnection and
// SessionHub on the io_context's thread; this class only moves bytes and runs timers.
//
// Threads: construct, configure (setEvents, setHttpHandler) and start() before the io_context
// runs or on its thread; start() only binds, accepting begins on the io thread. setStreamInfo,
// resendStreamInfo, notifyFramesAvailable, setOperatorNotice, sendToViewers, sendStopToViewers
// and tick may be called from any thread: they post to the io_context. viewerCount() may be read
// from any thread. stop() runs at once on the io thread or while the io_context has not run yet
// or has stopped; from any other thread it waits for the io thread to carry it out. Destroy the
// server only after stop() or when the io_context no longer runs.
class SessionServer {
  public:
    SessionServer(asio::io_context& io, ServerConfig config, FrameLog& frameLog, LoginPolicy& loginPolicy,
                  EventLog* eventLog);
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    // requestKeyFrame is where the controller learns that its encoder must make a key frame.
    void setEvents(SessionEvents events);
    // nullptr: every HTTP request is answered with a plain 404.
    void setHttpHandler(HttpHandler* handler);

    // Opens the port (backlog 5) and starts accepting. In service mode a busy port is also
    // logged as "启动失败,端口被占用%d".
    ServerStartResult start();
    // Closes the port and every connection without further log lines.
    void stop();
    bool listening() const;
    // The port listened on (the configured one, or the one the system chose for port 0).
    uint16_t port() const;

    // The 'y' payload for new viewers (44 bytes plus audio format; empty: no picture).
    void setStreamInfo(std::span<const uint8_t> payload);
    // The colour depth changed: every streaming viewer gets 'y' again.
    void resendStreamInfo();
    // Called by the capture thread after each append to the FrameLog.
    void notifyFramesAvailable();
    // UTF-8; sent once to each streaming viewer as "tx" with the operator's prefix.
    void setOperatorNotice(std::string text);
    // A packet (chat line, control reply) to every logged-in viewer; a viewer whose send buffer
    // is full misses it.
    // except (when not 0) is left out: the sender of a relayed chat line.
    void sendToViewers(PacketBytes packet, ViewerConnection::Id except = 0);
    // 'f' "size" to every viewer: sharing stops.
    void sendStopToViewers();
    // One housekeeping tick now (tests run with ServerConfig::automaticTick off).
    void tick();

    // Logged-in viewers: the online count.
    size_t viewerCount() const;
    // A viewer logged in under id from peerAddress. Network thread only: the HTTP handler asks it.
    bool hasViewer(SessionId id, std::string_view peerAddress) const;

  private:
    class Impl;
    // Shared with the pending socket operations, which may complete after the server is gone.
    std::shared_ptr<Impl> m_impl;
};

} // namespace zv
