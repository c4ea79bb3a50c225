// A thread that can be waited for with a time limit and abandoned safely when it does not end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zv {

// The body must own (by shared_ptr) everything it touches: a thread that does not end within the
// time limit is detached and finishes on its own, after its owner is gone.
class StoppableThread {
  public:
    StoppableThread() = default;
    ~StoppableThread() { finish(std::chrono::milliseconds(0)); }
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // False when no thread could be created.
    bool start(std::function<void()> body);
    // Waits up to `limit` for the body to return; joins it then, else detaches it. True when it
    // ended in time (or never ran).
    bool finish(std::chrono::milliseconds limit);
    bool ended() const;

  private:
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };
    std::shared_ptr<Done> m_done;
    std::thread m_thread;
};

} // namespace zv
