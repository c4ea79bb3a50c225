// Connection lists, login admission, session ids, the housekeeping tick and the viewer broadcasts.
#include "protocol/server/SessionHub.h"

#include "common/Text.h"
#include "sharer/core/EventLog.h"

#include <algorithm>

namespace zv {
namespace {

// kOperatorPrefix goes in front of the operator notice before the GBK conversion. The three
// suffixes end event-log lines: kLoginSuffix at admit(), and kLeftSuffix or kDroppedSuffix in
// depart(), chosen by its passive flag.
constexpr std::string_view kOperatorPrefix = "【主播】:";
constexpr std::string_view kLoginSuffix = " 登录";
constexpr std::string_view kLeftSuffix = "   退出";
constexpr std::string_view kDroppedSuffix = "   被动断开";

} // namespace

// The hub starts with the built-in 404 handler and a session-id generator seeded from
// std::random_device. The title packet is built once from the GBK title, and the stream info
// starts as the no-picture packet until setStreamInfo() replaces it.
SessionHub::SessionHub(ServerConfig config, FrameLog& frameLog, LoginPolicy& loginPolicy, EventLog* eventLog)
    : m_config(std::move(config)), m_frameLog(frameLog), m_loginPolicy(loginPolicy), m_eventLog(eventLog),
      m_httpHandler(&m_notFound), m_sessionIdSource(std::random_device{}()),
      m_titlePacket(buildTitle(utf8ToGbk(m_config.title))), m_streamInfoPacket(buildStreamInfoNoPicture()) {}

SessionHub::~SessionHub() = default;

void SessionHub::setHttpHandler(HttpHandler* handler) {
    // A null handler brings back m_notFound, so m_httpHandler is never null.
    m_httpHandler = handler ? handler : &m_notFound;
}

void SessionHub::setListening(bool listening, uint16_t port) {
    m_listening = listening;
    m_listeningPort = port;
}

// ---- Connections ----------------------------------------------------------------------------

std::shared_ptr<ViewerConnection> SessionHub::open(std::string peerAddress, uint16_t peerPort) {
    // Every new connection starts in m_accepted and moves to m_viewers only through admit().
    auto connection =
        std::make_shared<ViewerConnection>(*this, m_nextConnectionId++, std::move(peerAddress), peerPort);
    m_accepted.push_back(connection);
    return connection;
}

// Matches by object address and erases only the first match. It returns false when the connection
// is not in the list.
bool SessionHub::removeFrom(std::vector<std::shared_ptr<ViewerConnection>>& list,
                            const ViewerConnection& connection) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == &connection; });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

void SessionHub::disconnect(ViewerConnection& connection, bool passive) {
    // The caller may hold the last reference only through the lists.
    const std::shared_ptr<ViewerConnection> keep = depart(connection, passive);
    // keep holds the object alive until the end of this function, so markClosed() still runs on a
    // live object after the lists have dropped it.
    connection.markClosed();
}

void SessionHub::returnToAccepted(ViewerConnection& connection) {
    // depart() logs a plain exit and may fire viewersChanged, then the same object goes back into
    // m_accepted. When the connection was in neither list, keep is null and nothing is added.
    std::shared_ptr<ViewerConnection> keep = depart(connection, false);
    if (keep) {
        m_accepted.push_back(std::move(keep));
    }
}

std::shared_ptr<ViewerConnection> SessionHub::depart(ViewerConnection& connection, bool passive) {
    std::shared_ptr<ViewerConnection> keep;
    // The shared_ptr is copied before any erase so that removing the connection from its list
    // cannot destroy it.
    for (auto* list : {&m_viewers, &m_accepted}) {
        for (const auto& c : *list) {
            if (c.get() == &connection) {
                keep = c;
            }
        }
    }
    const std::string_view suffix = passive ? kDroppedSuffix : kLeftSuffix;
    const bool wasViewer = removeFrom(m_viewers, connection);
    // m_accepted is only searched when the connection was not a viewer, so at most one removal
    // happens.
    const bool wasAccepted = !wasViewer && removeFrom(m_accepted, connection);
    if ((wasViewer || wasAccepted) && !connection.name().empty()) {
        log(connection.name(), suffix);
    }
    if (wasViewer && m_events.viewersChanged) {
        m_events.viewersChanged();
    }
    // Example: two named viewers leave one after the other. Only the second departure finds no
    // named viewer left and fires lastViewerGone, and only while the hub is listening.
    if (wasViewer && !connection.name().empty() && m_listening) {
        const bool namedLeft =
            std::any_of(m_viewers.begin(), m_viewers.end(), [](const auto& c) { return !c->name().empty(); });
        if (!namedLeft && m_events.lastViewerGone) {
            m_events.lastViewerGone();
        }
    }
    return keep;
}

void SessionHub::closeAll() {
    // viewersChanged fires only when there were viewers. Closing accepted-only connections fires
    // nothing, and closeAll() writes no log lines.
    const bool hadViewers = !m_viewers.empty();
    for (auto* list : {&m_viewers, &m_accepted}) {
        for (const auto& c : *list) {
            c->markClosed();
        }
        list->clear();
    }
    if (hadViewers && m_events.viewersChanged) {
        m_events.viewersChanged();
    }
}

void SessionHub::tick() {
    // The connections to drop are collected first, because disconnect() erases from the very lists
    // being walked. Each one is then closed as passive, which logs kDroppedSuffix.
    std::vector<std::shared_ptr<ViewerConnection>> dropped;
    for (auto* list : {&m_accepted, &m_viewers}) {
        for (const auto& c : *list) {
            if (c->tick() == ViewerConnection::TickOutcome::Drop) {
                dropped.push_back(c);
            }
        }
    }
    for (const auto& c : dropped) {
        disconnect(*c, true);
    }
}

// ---- Login ----------------------------------------------------------------------------------

LoginAnswer SessionHub::decideLogin(const ViewerConnection& connection) {
    // Only m_viewers counts, and the asking connection is skipped. A second connection with the
    // same key that is still in m_accepted does not set alreadyLoggedIn.
    const bool alreadyLoggedIn = std::any_of(m_viewers.begin(), m_viewers.end(), [&](const auto& c) {
        return c.get() != &connection && c->accountKey() == connection.accountKey();
    });
    LoginAttempt attempt;
    attempt.accountKey = connection.accountKey();
    attempt.name = connection.name();
    attempt.peerAddress = connection.peerAddress();
    attempt.alreadyLoggedIn = alreadyLoggedIn;
    return m_loginPolicy.decide(attempt);
}

SessionId SessionHub::newSessionId() {
    // Random rather than counted: the id is the key of control requests and of the audio
    // stream's address, so another viewer must not be able to guess it.
    for (;;) {
        // The loop draws again for 0 or for an id held by a current viewer. Connections in
        // m_accepted are not checked.
        const SessionId id = m_sessionIdSource();
        const bool inUse = id == 0 || std::any_of(m_viewers.begin(), m_viewers.end(),
                                                  [&](const auto& c) { return c->sessionId() == id; });
        if (!inUse) {
            return id;
        }
    }
}

SessionId SessionHub::admit(ViewerConnection& connection) {
    // The id is only returned here; the hub does not store it on the connection. The connection
    // then moves from m_accepted to the end of m_viewers, and its login is logged.
    const SessionId id = newSessionId();
    for (const auto& c : m_accepted) {
        if (c.get() == &connection) {
            m_viewers.push_back(c);
            break;
        }
    }
    removeFrom(m_accepted, connection);
    log(connection.name(), kLoginSuffix);
    if (m_events.viewersChanged) {
        m_events.viewersChanged();
    }
    return id;
}

bool SessionHub::hasViewer(SessionId id, std::string_view peerAddress) const {
    for (const auto& viewer : m_viewers) {
        // Logged-in state, session id and peer address must all match, so the right id presented
        // from another address is refused.
        if (viewer->loggedIn() && viewer->sessionId() == id && viewer->peerAddress() == peerAddress) {
            return true;
        }
    }
    return false;
}

void SessionHub::keyFrameNeeded() {
    if (m_events.requestKeyFrame) {
        m_events.requestKeyFrame();
    }
}

void SessionHub::forward(ViewerConnection& connection, const PacketView& packet) {
    if (m_events.viewerPacket) {
        m_events.viewerPacket(connection, packet);
    }
}

void SessionHub::log(const std::string& nameGbk, std::string_view suffix) {
    if (m_eventLog) {
        // Names are kept in GBK and converted to UTF-8 here before the suffix is appended.
        m_eventLog->log(gbkToUtf8(nameGbk) + std::string(suffix));
    }
}

// ---- Controller side ------------------------------------------------------------------------

void SessionHub::setStreamInfo(std::span<const uint8_t> payload) {
    // When buildPacket yields no packet, the previous stream-info packet stays in use.
    if (auto packet = buildPacket(kCmdStreamInfo, payload)) {
        m_streamInfoPacket = std::move(*packet);
    }
}

void SessionHub::resendStreamInfo() {
    for (const auto& c : m_viewers) {
        // Only streaming viewers that have a name get the stream info again.
        if (c->streaming() && !c->name().empty()) {
            c->sendStreamInfo();
        }
    }
}

void SessionHub::setOperatorNotice(std::string_view text) {
    // Empty text clears the notice. Otherwise the prefix and the text are joined first and then
    // converted to GBK as one string.
    m_noticeLine = text.empty() ? std::string() : utf8ToGbk(std::string(kOperatorPrefix) + std::string(text));
}

void SessionHub::sendToViewers(std::span<const uint8_t> packet, ViewerConnection::Id except) {
    for (const auto& c : m_viewers) {
        // except is compared with connection ids, so the connection with that id gets nothing.
        if (c->id() != except) {
            c->sendPacket(packet);
        }
    }
}

void SessionHub::sendStopToViewers() {
    sendToViewers(buildSharerText("size"));
}

} // namespace zv
