// Stream session thread of a connected host.
#include "monitor/client/HostSession.h"

#include "monitor/client/SessionPacketHandler.h"
#include "monitor/client/WakeupFd.h"
#include "protocol/PacketReader.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace zv {

namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;

// Blocking send of a whole packet; false when the connection is gone.
bool sendAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

struct HostSession::State final : PacketSender {
    HostSessionSetup setup;
    FileHandle socket;
    WakeupFd wakeup;
    std::atomic<bool> running{true};
    std::atomic<bool> sendFailed{false};
    std::atomic<uint64_t> wakeups{0};
    InputEventRing input;
    SessionIdentity identity;
    std::shared_ptr<SessionObserver> observer;
    std::shared_ptr<MonitorEventPoster> poster;

    void sendPacket(std::span<const uint8_t> packet) override {
        if (!sendAll(socket.get(), packet)) {
            sendFailed = true;
        }
    }
};

HostSession::HostSession(std::shared_ptr<State> state) : m_state(std::move(state)) {}

HostSession::~HostSession() {
    stop();
}

std::unique_ptr<HostSession> HostSession::start(FileHandle socket, const HostSessionSetup& setup,
                                                std::shared_ptr<SessionObserver> observer,
                                                std::shared_ptr<MonitorEventPoster> poster) {
    auto state = std::make_shared<State>();
    if (!state->wakeup.valid() || !socket.valid()) {
        return nullptr;
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
        return nullptr;
    }
    state->setup = setup;
    state->socket = std::move(socket);
    state->identity.id = setup.id;
    state->identity.row = setup.row;
    state->identity.sessionId = setup.sessionId;
    state->identity.audible = setup.audible;
    state->observer = std::move(observer);
    state->poster = std::move(poster);

    std::unique_ptr<HostSession> session(new HostSession(state));
    if (!session->m_thread.start([state] { run(state); })) {
        session->m_stopped = true;
        return nullptr;
    }
    return session;
}

void HostSession::run(const std::shared_ptr<State>& state) {
    SessionPacketHandler handler(state->identity, state->observer, state->poster, state.get());
    handler.openPicture(state->setup.width, state->setup.height, state->setup.decoderParameter,
                        state->setup.codecKind);

    PacketReader reader;
    std::vector<uint8_t> received(kReceiveChunk);
    const int fd = state->socket.get();
    while (state->running && !state->sendFailed) {
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (state->input.empty() ? 0 : POLLOUT)), 0},
                         {state->wakeup.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        ++state->wakeups;
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0) {
            state->wakeup.drain();
        }
        if (!state->running) {
            break;
        }
        if ((fds[0].revents & POLLOUT) != 0) {
            // One event per pass keeps reading and writing interleaved.
            if (const auto event = state->input.pop()) {
                const PacketBytes packet = buildInputEvent(*event);
                if (!sendAll(fd, packet)) {
                    break;
                }
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            const ssize_t got = ::recv(fd, received.data(), received.size(), 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            std::span<const uint8_t> input(received.data(), static_cast<std::size_t>(got));
            while (auto packet = reader.next(input)) {
                handler.handle(*packet);
            }
            if (reader.failed()) {
                break;
            }
        }
    }
    const bool stoppedByWindow = !state->running.exchange(false);
    if (state->poster && !stoppedByWindow) {
        MonitorEvent event;
        event.code = MonitorEventCode::SessionEnded;
        event.row = state->identity.row;
        event.session = state->identity.id;
        state->poster->post(std::move(event));
    }
}

bool HostSession::queueInput(const InputEvent& event) {
    if (!m_state->running || !m_state->input.push(event)) {
        return false;
    }
    m_state->wakeup.signal();
    return true;
}

bool HostSession::stop(std::chrono::milliseconds wait) {
    if (m_stopped) {
        return true;
    }
    m_stopped = true;
    m_state->identity.stopped = true;
    m_state->running = false;
    // Wakes a thread in poll(), recv() or send(); the descriptor itself stays open until the
    // thread lets go of the state, so it cannot be reused under a thread still running.
    ::shutdown(m_state->socket.get(), SHUT_RDWR);
    m_state->wakeup.signal();
    return m_thread.finish(wait);
}

bool HostSession::running() const {
    return m_state->running;
}

uint64_t HostSession::id() const {
    return m_state->identity.id;
}

int HostSession::row() const {
    return m_state->identity.row;
}

void HostSession::setRow(int row) {
    m_state->identity.row = row;
}

void HostSession::setAudible(bool audible) {
    m_state->identity.audible = audible;
}

SessionId HostSession::sessionId() const {
    return m_state->identity.sessionId;
}

uint64_t HostSession::wakeups() const {
    return m_state->wakeups;
}

} // namespace zv
