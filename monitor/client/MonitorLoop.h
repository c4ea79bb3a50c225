// A poll() loop standing in for the monitor's window thread where no GUI toolkit runs one: the
// event queue, the connector's login socket and the one-second timer.
#pragma once

#include "monitor/client/HostConnector.h"
#include "monitor/client/MonitorEvents.h"

#include <chrono>
#include <functional>
#include <memory>

namespace zv {

// Runs on the thread that owns the connector.
class MonitorLoop {
  public:
    MonitorLoop(HostConnector& connector, std::shared_ptr<MonitorEventQueue> queue);

    // 0 turns the timer off (tests call HostConnector::onTimer() themselves).
    void setTimerPeriod(std::chrono::milliseconds period);
    // Events the connector does not handle (chat, playback), on this thread.
    void setEventHandler(std::function<void(const MonitorEvent&)> handler) { m_handler = std::move(handler); }

    // Waits at most maxWait for something to do and does it.
    void runOnce(std::chrono::milliseconds maxWait);
    // Runs until done() holds or `limit` has passed; returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  private:
    HostConnector& m_connector;
    std::shared_ptr<MonitorEventQueue> m_queue;
    std::function<void(const MonitorEvent&)> m_handler;
    std::chrono::milliseconds m_period{1000};
    std::chrono::steady_clock::time_point m_nextTick;
};

} // namespace zv
