// A scripted sharer on the loopback interface for the connection-client tests.
#pragma once

#include "protocol/Packet.h"
#include "protocol/PacketReader.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zv::test {

// Blocking read of one packet; nullopt on EOF or error.
inline std::optional<PacketBytes> readPacketFrom(int fd) {
    // recv asks for only reader.wanted() bytes, which leaves any later bytes in the socket for the
    // next call.
    PacketReader reader;
    uint8_t buffer[kReceiveBufferSize];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, reader.wanted(), 0);
        // Zero means the peer closed and a negative value an error; both end the read with
        // nullopt.
        if (got <= 0) {
            return std::nullopt;
        }
        std::span<const uint8_t> input(buffer, static_cast<std::size_t>(got));
        if (const auto packet = reader.next(input)) {
            // Copied into an owning PacketBytes so the result outlives the local buffer and
            // reader.
            return PacketBytes(packet->bytes.begin(), packet->bytes.end());
        }
        // A failed reader ends the read the same way EOF does.
        if (reader.failed()) {
            return std::nullopt;
        }
    }
}

// One accepted connection: the login it received, then every packet after it.
class SharerConnection {
  public:
    // Takes ownership of the accepted descriptor and closes it on destruction.
    explicit SharerConnection(int fd) : m_fd(fd) {}
    ~SharerConnection() { ::close(m_fd); }

    void send(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; a partial send
            // resumes from the unsent remainder, and any failure drops the rest without notice.
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
    }
    // shutdown rather than close wakes the thread blocked in recv with EOF, while the descriptor
    // stays valid until the destructor.
    void close() { ::shutdown(m_fd, SHUT_RDWR); }
    // Ends the sending direction only: the peer reads everything sent, then the end.
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }

    // Set by the connection thread before the script runs; not guarded by the mutex.
    PacketBytes login;

    // Packets received after the login, in order.
    std::vector<PacketBytes> received() {
        // Returns a copy taken under the lock, so callers can index it while the connection thread
        // keeps appending.
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    bool closedByPeer() {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    // Waits until pred(received packets) holds; false after the safety limit.
    bool waitFor(const std::function<bool(const std::vector<PacketBytes>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked once at the start and again on each notify from readRest, so
        // packets that arrived before the call count too.
        return m_changed.wait_for(lock, limit, [&] { return pred(m_received); });
    }
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_closed; });
    }
    // Runs on the connection thread after the script; each packet is appended and announced, and
    // on EOF or a read error the connection is marked closed and waiters are woken.
    void readRest() {
        while (auto packet = readPacketFrom(m_fd)) {
            std::lock_guard lock(m_mutex);
            m_received.push_back(std::move(*packet));
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

  private:
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PacketBytes> m_received;
    bool m_closed = false;
};

// Listens on 127.0.0.1 at a free port. For each connection it reads the login, runs the script,
// then records what else arrives until the peer closes.
class FakeSharer {
  public:
    using Script = std::function<void(SharerConnection&)>;

    explicit FakeSharer(Script script) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port 0 from the zeroed address lets the kernel pick a free port; getsockname then reads
        // back the chosen one.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The accept thread starts last, after the listener and port are set.
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }
    // Shutting the listener down makes the blocked accept4 fail, so acceptLoop returns and the
    // join can finish.
    ~FakeSharer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptThread.join();
        ::close(m_listener);
        {
            std::lock_guard lock(m_mutex);
            // Closing each connection ends its readRest loop; without this the joins below would
            // block for as long as the client keeps its socket open.
            for (auto& connection : m_connections) {
                connection->close();
            }
        }
        for (auto& thread : m_threads) {
            thread.join();
        }
    }

    uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int accepted() const { return m_accepted; }
    std::shared_ptr<SharerConnection> connection(std::size_t i) {
        std::lock_guard lock(m_mutex);
        // nullptr while fewer than i + 1 connections have been accepted.
        return i < m_connections.size() ? m_connections[i] : nullptr;
    }

  private:
    void acceptLoop() {
        for (;;) {
            // Returns only when accept4 fails, which the destructor's shutdown causes.
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            auto connection = std::make_shared<SharerConnection>(fd);
            {
                std::lock_guard lock(m_mutex);
                m_connections.push_back(connection);
                // The thread holds its own shared_ptr to the connection; when no login can be
                // read, the script is skipped and readRest runs at once.
                m_threads.emplace_back([this, connection, fd] {
                    if (auto login = readPacketFrom(fd)) {
                        connection->login = std::move(*login);
                        m_script(*connection);
                    }
                    connection->readRest();
                });
            }
            // Counted after the connection is stored, so once accepted() reaches n, connection(n -
            // 1) is non-null.
            ++m_accepted;
        }
    }

    Script m_script;
    int m_listener = -1;
    uint16_t m_port = 0;
    // Atomic because tests read it from their own thread while acceptLoop writes it.
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<SharerConnection>> m_connections;
    // One thread per accepted connection, added under m_mutex and joined only after the accept
    // thread has ended.
    std::vector<std::thread> m_threads;
};

} // namespace zv::test
