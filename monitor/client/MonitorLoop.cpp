// poll() loop of the command-line monitor and the tests.
#include "monitor/client/MonitorLoop.h"

#include <algorithm>
#include <poll.h>

namespace zv {

MonitorLoop::MonitorLoop(HostConnector& connector, std::shared_ptr<MonitorEventQueue> queue)
    : m_connector(connector), m_queue(std::move(queue)),
      m_nextTick(std::chrono::steady_clock::now() + m_period) {}

void MonitorLoop::setTimerPeriod(std::chrono::milliseconds period) {
    m_period = period;
    m_nextTick = std::chrono::steady_clock::now() + period;
}

void MonitorLoop::runOnce(std::chrono::milliseconds maxWait) {
    using namespace std::chrono;
    auto wait = maxWait;
    if (m_period.count() > 0) {
        const auto untilTick = duration_cast<milliseconds>(m_nextTick - steady_clock::now());
        wait = std::clamp(untilTick, milliseconds(0), maxWait);
    }
    pollfd fds[2] = {{m_queue->fd(), POLLIN, 0}, {m_connector.socketFd(), m_connector.socketEvents(), 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (ready > 0 && fds[1].fd >= 0 && fds[1].revents != 0) {
        m_connector.onSocketReady(fds[1].revents);
    }
    while (auto event = m_queue->take()) {
        if (!m_connector.handleEvent(*event) && m_handler) {
            m_handler(*event);
        }
    }
    if (m_period.count() > 0 && steady_clock::now() >= m_nextTick) {
        m_nextTick += m_period;
        m_connector.onTimer();
    }
}

bool MonitorLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return done();
        }
        runOnce(std::min(left, std::chrono::milliseconds(100)));
    }
    return true;
}

} // namespace zv
