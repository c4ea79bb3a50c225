// Event queue between the monitor's session threads and its window thread.
#include "monitor/client/MonitorEvents.h"

namespace zv {

void MonitorEventQueue::post(MonitorEvent event) {
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_wakeup.signal();
}

std::optional<MonitorEvent> MonitorEventQueue::take() {
    std::lock_guard lock(m_mutex);
    if (m_events.empty()) {
        // Drained under the lock: a post after this point signals again.
        m_wakeup.drain();
        return std::nullopt;
    }
    MonitorEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

} // namespace zv
