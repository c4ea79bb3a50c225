// The stream session of one connected host: a thread that receives its packets, decodes frames,
// grants frame credit and sends the input events its view queues.
#pragma once

#include "monitor/client/InputEventRing.h"
#include "monitor/client/MonitorEvents.h"
#include "monitor/client/SessionObserver.h"
#include "monitor/client/StoppableThread.h"
#include "protocol/Packet.h"
#include "recording/FileHandle.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace zv {

struct HostSessionSetup {
    int row = -1;
    uint64_t id = 0;
    SessionId sessionId = 0;
    // From Stream info; an empty picture (a sharer that sends none) runs without decoder.
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t decoderParameter = 0;
    uint16_t codecKind = 0;
    bool audible = false; // the grid shows this host alone
};

inline constexpr std::chrono::milliseconds kSessionStopWait{1000};

// Created and stopped on the window thread. The thread waits in poll() on its socket and on a
// wake-up descriptor, with no time-out: an idle session costs nothing, and a queued input event
// wakes it at once. It ends when the socket closes or fails, or when stopped; it then posts
// SessionEnded with its row and id.
class HostSession {
  public:
    // Takes over the connected socket (switched to blocking). nullptr when the thread cannot be
    // created ("线程失败"); the socket is closed then.
    static std::unique_ptr<HostSession> start(FileHandle socket, const HostSessionSetup& setup,
                                              std::shared_ptr<SessionObserver> observer,
                                              std::shared_ptr<MonitorEventPoster> poster);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Queues an event for the sharer; false when the ring is full or the session has ended.
    bool queueInput(const InputEvent& event);
    // Stops the thread: shuts the socket down, waits up to `wait`, and abandons a thread that
    // does not end (it finishes on its own; nothing it uses goes away under it). True when the
    // thread ended in time. Called again, it does nothing.
    bool stop(std::chrono::milliseconds wait = kSessionStopWait);

    bool running() const;
    uint64_t id() const;
    int row() const;
    void setRow(int row);
    // The host is the one the user listens to.
    void setAudible(bool audible);
    SessionId sessionId() const;
    // Times the thread came back from poll(); for checking that an idle session sleeps.
    uint64_t wakeups() const;

  private:
    struct State;
    explicit HostSession(std::shared_ptr<State> state);
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    StoppableThread m_thread;
    bool m_stopped = false;
};

} // namespace zv
