// Asio transport of the session server: the acceptor, one socket per connection, the tick timer.
#include "protocol/server/SessionServer.h"

#include "sharer/core/EventLog.h"

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zv {
namespace {

// Linux completes handshakes into the accept queue and silently drops the final ACK when the queue
// is full: with a queue of 5, a burst of viewers would sit "connected" but unanswered for half a
// minute while SYN-ACKs are retried. A deep queue costs nothing.
constexpr int kListenBacklog = SOMAXCONN;
// The send buffer each accepted socket asks for. configureAcceptedSocket halves it on every
// refusal and stops once it drops below 1024, so it tries 64000, 32000, 16000, 8000, 4000 and
// 2000. After that it gives up and the system default stays.
constexpr int kRequestedSendBufferBytes = 64000;
constexpr int kSmallestSendBufferBytes = 1024;
// Keep-alive: probes start after 5,500 ms of silence and repeat every 3,000 ms. The system
// counts the idle time in whole seconds, so it is rounded up.
constexpr int kKeepAliveIdleSeconds = 6;
constexpr int kKeepAliveIntervalSeconds = 3;
// Ten probes three seconds apart, after six idle seconds, let a silent peer go unnoticed for about
// 6 + 10 × 3 = 36 seconds before the system resets the connection.
constexpr int kKeepAliveProbes = 10;
// A peer that acknowledges nothing for as long as the keep-alive probes would take is dead even
// while data is queued for it (keep-alive probes are only sent on an idle connection).
constexpr unsigned kUnacknowledgedTimeoutMs = 5500 + kKeepAliveProbes * 3000;
// Each async read fills at most this many bytes of the link's own read buffer; onBytes takes them
// as one span.
constexpr size_t kReadChunkBytes = 16384;
// The period of scheduleTick, which only runs when ServerConfig::automaticTick is set; otherwise
// tick() drives the hub.
constexpr auto kTickPeriod = std::chrono::seconds(1);
// The pause after a failed accept before accept() is armed again.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

constexpr std::string_view kPortInUseSuffix = "端口被其他程序占用，不能启动";
// The port is passed as int; the 64-byte buffer in start() leaves ample room for five digits.
constexpr const char* kPortInUseLogFormat = "启动失败,端口被占用%d";
constexpr std::string_view kPortInUseStatus = "启动失败端口被占用";

using asio::ip::tcp;

// Only the SO_SNDBUF result is checked. A failing keep-alive or user-timeout option leaves that
// setting at the system default without any error.
void configureAcceptedSocket(tcp::socket& socket) {
    const int fd = socket.native_handle();
    for (int size = kRequestedSendBufferBytes; size >= kSmallestSendBufferBytes; size /= 2) {
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) {
            break;
        }
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                 sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedTimeoutMs,
                 sizeof kUnacknowledgedTimeoutMs);
}

} // namespace

// Each pending accept, read, write, timer and post handler holds a shared_ptr to Impl, so Impl
// stays alive until the last completion has run, even after SessionServer is gone.
class SessionServer::Impl : public std::enable_shared_from_this<Impl> {
  public:
    // One Link per accepted socket, keyed in m_links by the connection's id. writing allows only
    // one async_write_some at a time. socketClosed makes every later completion return without
    // touching the hub. The read buffer lives on the heap, so its address stays fixed while a read
    // is pending.
    struct Link {
        explicit Link(tcp::socket s)
            : socket(std::move(s)), readBuffer(std::make_unique<uint8_t[]>(kReadChunkBytes)) {}
        tcp::socket socket;
        std::shared_ptr<ViewerConnection> connection;
        std::unique_ptr<uint8_t[]> readBuffer;
        bool writing = false;
        bool socketClosed = false;
    };

    // m_config is declared before m_hub, so its copy is taken before config is moved into the hub.
    // Reordering those members would leave m_config holding a moved-from value.
    Impl(asio::io_context& io, ServerConfig config, FrameLog& frameLog, LoginPolicy& loginPolicy,
         EventLog* eventLog)
        : m_io(io), m_acceptor(io), m_tickTimer(io), m_retryTimer(io), m_config(config), m_eventLog(eventLog),
          m_hub(std::move(config), frameLog, loginPolicy, eventLog) {
        // Installs the counting wrapper at once, so m_viewerCount follows logins and departures
        // even if the caller never sets events.
        setEvents({});
    }

    void setEvents(SessionEvents events) {
        auto changed = std::move(events.viewersChanged);
        // The wrapper stores the hub's count in the atomic before the caller's callback runs, so
        // viewerCount() read from another thread inside that callback already sees the new value.
        events.viewersChanged = [this, changed = std::move(changed)] {
            m_viewerCount = m_hub.viewerCount();
            if (changed) {
                changed();
            }
        };
        m_hub.setEvents(std::move(events));
    }

    void setHttpHandler(HttpHandler* handler) { m_hub.setHttpHandler(handler); }

    // Calling start() twice is harmless: an open acceptor answers AlreadyListening with the port
    // actually bound.
    ServerStartResult start() {
        ServerStartResult result;
        result.port = m_config.port;
        if (m_acceptor.is_open()) {
            result.status = ServerStartResult::Status::AlreadyListening;
            result.port = m_port;
            return result;
        }
        std::error_code ec;
        // A bind address that does not parse leaves ec set and falls through to the failure path,
        // like a socket error.
        const asio::ip::address address = asio::ip::make_address(m_config.bindAddress, ec);
        if (!ec) {
            const tcp::endpoint endpoint(address, m_config.port);
            m_acceptor.open(endpoint.protocol(), ec);
            if (!ec) {
                // Lets a restarted sharer take its port while old connections linger in TIME_WAIT;
                // a port another program listens on stays refused.
                m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
                m_acceptor.bind(endpoint, ec);
            }
            if (!ec) {
                m_acceptor.listen(kListenBacklog, ec);
            }
        }
        // Closing the acceptor on any failure lets a later start() try again, since the is_open
        // check above would otherwise report AlreadyListening.
        if (ec) {
            std::error_code ignored;
            m_acceptor.close(ignored);
            result.error = ec;
            // Only address_in_use maps to PortInUse; every other error is Failed.
            result.status = ec == asio::error::address_in_use ? ServerStartResult::Status::PortInUse
                                                              : ServerStartResult::Status::Failed;
            if (m_config.serviceMode) {
                char line[64];
                std::snprintf(line, sizeof line, kPortInUseLogFormat, static_cast<int>(m_config.port));
                if (m_eventLog) {
                    m_eventLog->log(line);
                }
                result.userText = kPortInUseStatus;
            } else {
                result.userText = std::to_string(m_config.port) + std::string(kPortInUseSuffix);
            }
            return result;
        }
        // When port 0 is configured, local_endpoint gives the port the system chose; that port
        // goes to the result, the atomic and the hub.
        m_port = m_acceptor.local_endpoint(ec).port();
        result.port = m_port;
        result.status = ServerStartResult::Status::Listening;
        m_hub.setListening(true, m_port);
        m_listening = true;
        // Accepting and the tick timer are started on the io thread. Setting m_ioStarted there
        // tells runOnIoThread that a later stop() from another thread must be handed over.
        asio::post(m_io, [self = shared_from_this()] {
            self->m_ioStarted = true;
            if (!self->m_acceptor.is_open()) {
                return; // stopped before the io thread came round
            }
            self->accept();
            if (self->m_config.automaticTick) {
                self->scheduleTick();
            }
        });
        return result;
    }

    // Closing the acceptor first makes pending accept and tick handlers return at their is_open
    // checks. The hub closes its connections before the sockets go. m_viewerCount is reset
    // directly here rather than through a viewersChanged event.
    void stopNow() {
        if (!m_acceptor.is_open() && m_links.empty()) {
            return;
        }
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_tickTimer.cancel();
        m_retryTimer.cancel();
        m_hub.closeAll();
        m_hub.setListening(false, m_port);
        // Iterates over a copy because closeLink erases from m_links.
        for (auto& [id, link] : std::map(m_links)) {
            closeLink(link);
        }
        m_links.clear();
        m_listening = false;
        m_viewerCount = 0;
    }

    // Runs fn on the io thread: at once when already there (or when nothing runs the io_context),
    // else posted and waited for.
    template <typename Fn> void runOnIoThread(Fn fn) {
        // Runs inline when the io_context has not started, has stopped, or this is already its
        // thread. In the first two cases a posted handler would never run, and the wait would
        // never end.
        if (!m_ioStarted || m_io.stopped() || m_io.get_executor().running_in_this_thread()) {
            fn();
            return;
        }
        std::promise<void> done;
        // Capturing by reference works because this thread blocks on the future until the handler
        // has run.
        asio::post(m_io, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Every controller call posted this way ends with serviceAll, so packets it queues start
    // writing in the same handler.
    template <typename Fn> void post(Fn fn) {
        asio::post(m_io, [self = shared_from_this(), fn = std::move(fn)]() mutable {
            fn(*self);
            self->serviceAll();
        });
    }

    void notifyFramesAvailable() {
        // exchange keeps at most one push handler pending. The flag is cleared before serviceAll,
        // so a notification arriving during serviceAll posts a fresh handler and no frame waits
        // for the next tick.
        if (!m_pushPosted.exchange(true)) {
            asio::post(m_io, [self = shared_from_this()] {
                self->m_pushPosted = false;
                self->serviceAll();
            });
        }
    }

    SessionHub& hub() { return m_hub; }

    // These atomics are written on the io thread and read by listening(), port() and viewerCount()
    // from any thread.
    std::atomic<bool> m_listening{false};
    std::atomic<uint16_t> m_port{0};
    std::atomic<size_t> m_viewerCount{0};
    // Set by the first handler the io thread runs; until then stop() needs no hand-over.
    std::atomic<bool> m_ioStarted{false};

  private:
    void accept() {
        if (!m_acceptor.is_open()) {
            return;
        }
        // Only one accept is pending at a time; each completion re-arms the next one, after the
        // new socket has been set up.
        m_acceptor.async_accept([self = shared_from_this()](std::error_code ec, tcp::socket socket) {
            if (!self->m_acceptor.is_open()) {
                return;
            }
            if (ec) {
                // Out of descriptors and the like: try again shortly instead of spinning.
                self->m_retryTimer.expires_after(kAcceptRetryDelay);
                // A cancelled retry timer (stopNow) reports an error, so no new accept is armed
                // after a stop.
                self->m_retryTimer.async_wait([self](std::error_code waitError) {
                    if (!waitError) {
                        self->accept();
                    }
                });
                return;
            }
            self->onAccepted(std::move(socket));
            self->accept();
        });
    }

    // A peer that is already gone makes remote_endpoint fail; the socket is then destroyed without
    // ever reaching the hub.
    void onAccepted(tcp::socket socket) {
        std::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) {
            return; // already gone
        }
        configureAcceptedSocket(socket);
        auto link = std::make_shared<Link>(std::move(socket));
        // The hub assigns the connection id. m_links is keyed by it, and closeLink erases by the
        // same id.
        link->connection = m_hub.open(peer.address().to_string(), peer.port());
        m_links.emplace(link->connection->id(), link);
        read(link);
    }

    void read(const std::shared_ptr<Link>& link) {
        link->socket.async_read_some(asio::buffer(link->readBuffer.get(), kReadChunkBytes),
                                     [self = shared_from_this(), link](std::error_code ec, size_t count) {
                                         // After closeLink, pending operations complete with
                                         // errors; this check keeps them from disconnecting the
                                         // connection a second time.
                                         if (link->socketClosed) {
                                             return;
                                         }
                                         // A read error is an orderly departure (passive false). A
                                         // write error below counts as passive.
                                         if (ec) {
                                             // The peer closed or reset the connection.
                                             self->m_hub.disconnect(*link->connection, false);
                                             self->closeLink(link);
                                             return;
                                         }
                                         // Replies produced by the bytes, such as a login answer,
                                         // are written by serviceLink in the same handler.
                                         link->connection->onBytes({link->readBuffer.get(), count});
                                         self->serviceLink(link);
                                         // Reading goes on while the socket is open, even after
                                         // the connection has stopped reading; onBytes then just
                                         // ignores what arrives.
                                         if (!link->socketClosed) {
                                             self->read(link);
                                         }
                                     });
    }

    // pendingOutput is taken fresh for each write. The connection consumes bytes only through
    // onSent, after the write completes.
    void write(const std::shared_ptr<Link>& link) {
        const std::span<const uint8_t> out = link->connection->pendingOutput();
        link->writing = true;
        link->socket.async_write_some(asio::buffer(out.data(), out.size()),
                                      [self = shared_from_this(), link](std::error_code ec, size_t count) {
                                          link->writing = false;
                                          if (link->socketClosed) {
                                              return;
                                          }
                                          if (ec) {
                                              self->m_hub.disconnect(*link->connection, true);
                                              self->closeLink(link);
                                              return;
                                          }
                                          // A partial write consumes only count bytes; serviceLink
                                          // then starts a new write for the rest.
                                          link->connection->onSent(count);
                                          self->serviceLink(link);
                                      });
    }

    // After any event: move new output into the send buffer, start a write, carry out closes.
    void serviceLink(const std::shared_ptr<Link>& link) {
        if (link->socketClosed) {
            return;
        }
        ViewerConnection& connection = *link->connection;
        if (connection.closed()) {
            closeLink(link);
            return;
        }
        connection.fillSendBuffer();
        if (connection.closeWhenSent() && connection.pendingOutput().empty() && !connection.hasUnsentData()) {
            m_hub.disconnect(connection, true);
            closeLink(link);
            return;
        }
        if (!link->writing && !connection.pendingOutput().empty()) {
            write(link);
        }
    }

    // Takes a snapshot because serviceLink may close a link and erase it from m_links mid-loop.
    void serviceAll() {
        std::vector<std::shared_ptr<Link>> links;
        links.reserve(m_links.size());
        for (const auto& [id, link] : m_links) {
            links.push_back(link);
        }
        for (const auto& link : links) {
            serviceLink(link);
        }
    }

    // Idempotent. The Link object outlives its map entry for as long as pending handlers hold it.
    void closeLink(const std::shared_ptr<Link>& link) {
        if (link->socketClosed) {
            return;
        }
        link->socketClosed = true;
        std::error_code ignored;
        link->socket.shutdown(tcp::socket::shutdown_both, ignored);
        link->socket.close(ignored);
        m_links.erase(link->connection->id());
    }

    // The tick stops rearming once the timer is cancelled or the acceptor closes. serviceAll after
    // hub.tick() writes the keep-alive echoes and carries out the drops it produced.
    void scheduleTick() {
        m_tickTimer.expires_after(kTickPeriod);
        m_tickTimer.async_wait([self = shared_from_this()](std::error_code ec) {
            if (ec || !self->m_acceptor.is_open()) {
                return;
            }
            self->m_hub.tick();
            self->serviceAll();
            self->scheduleTick();
        });
    }

    asio::io_context& m_io;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_tickTimer;
    asio::steady_timer m_retryTimer;
    const ServerConfig m_config;
    EventLog* m_eventLog;
    SessionHub m_hub;
    std::map<ViewerConnection::Id, std::shared_ptr<Link>> m_links;
    std::atomic<bool> m_pushPosted{false};

    friend class SessionServer;
};

SessionServer::SessionServer(asio::io_context& io, ServerConfig config, FrameLog& frameLog,
                             LoginPolicy& loginPolicy, EventLog* eventLog)
    : m_impl(std::make_shared<Impl>(io, std::move(config), frameLog, loginPolicy, eventLog)) {}

// stop() returns at once when not listening. Pending handlers still hold Impl, so completions
// after destruction find valid state.
SessionServer::~SessionServer() {
    stop();
}

void SessionServer::setEvents(SessionEvents events) {
    m_impl->setEvents(std::move(events));
}

void SessionServer::setHttpHandler(HttpHandler* handler) {
    m_impl->setHttpHandler(handler);
}

ServerStartResult SessionServer::start() {
    return m_impl->start();
}

void SessionServer::stop() {
    if (!m_impl->m_listening) {
        return;
    }
    // stopNow captures nothing but m_impl, which lives as long as this object, and this thread
    // waits until stopNow has run.
    m_impl->runOnIoThread([&] { m_impl->stopNow(); });
}

bool SessionServer::listening() const {
    return m_impl->m_listening;
}

uint16_t SessionServer::port() const {
    return m_impl->m_port;
}

size_t SessionServer::viewerCount() const {
    return m_impl->m_viewerCount;
}

bool SessionServer::hasViewer(SessionId id, std::string_view peerAddress) const {
    // Calls the hub directly rather than posting, so it is only correct on the io thread, as the
    // HTTP handler calls it.
    return m_impl->hub().hasViewer(id, peerAddress);
}

void SessionServer::setStreamInfo(std::span<const uint8_t> payload) {
    // The span is copied into a vector, because the caller's bytes may be gone by the time the
    // handler runs.
    m_impl->post([bytes = std::vector<uint8_t>(payload.begin(), payload.end())](Impl& impl) {
        impl.hub().setStreamInfo(bytes);
    });
}

void SessionServer::resendStreamInfo() {
    m_impl->post([](Impl& impl) { impl.hub().resendStreamInfo(); });
}

void SessionServer::notifyFramesAvailable() {
    m_impl->notifyFramesAvailable();
}

void SessionServer::setOperatorNotice(std::string text) {
    m_impl->post([text = std::move(text)](Impl& impl) { impl.hub().setOperatorNotice(text); });
}

void SessionServer::sendToViewers(PacketBytes packet, ViewerConnection::Id except) {
    // The packet is moved into the handler, so the caller keeps no copy.
    m_impl->post([packet = std::move(packet), except](Impl& impl) { impl.hub().sendToViewers(packet, except); });
}

void SessionServer::sendStopToViewers() {
    m_impl->post([](Impl& impl) { impl.hub().sendStopToViewers(); });
}

// Unlike the timer tick, this runs whether or not automaticTick is set; post's serviceAll then
// writes what the tick queued.
void SessionServer::tick() {
    m_impl->post([](Impl& impl) { impl.hub().tick(); });
}

} // namespace zv
