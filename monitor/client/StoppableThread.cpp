// Thread with a bounded stop.
#include "monitor/client/StoppableThread.h"

#include <system_error>

namespace zv {

bool StoppableThread::start(std::function<void()> body) {
    // The flag block is shared with the thread, so a detached thread can still set it after this
    // object is gone.
    auto done = std::make_shared<Done>();
    try {
        m_thread = std::thread([done, body = std::move(body)] {
            body();
            std::lock_guard lock(done->mutex);
            done->ended = true;
            done->changed.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread exists, so m_done stays empty and ended() reports true.
        return false;
    }
    m_done = std::move(done);
    return true;
}

bool StoppableThread::finish(std::chrono::milliseconds limit) {
    if (!m_thread.joinable()) {
        return true;
    }
    bool ended = false;
    {
        std::unique_lock lock(m_done->mutex);
        // The predicate also catches an end that came before the wait; with a zero limit, as the
        // destructor passes, it only checks the flag.
        ended = m_done->changed.wait_for(lock, limit, [&] { return m_done->ended; });
    }
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
    return ended;
}

bool StoppableThread::ended() const {
    if (!m_done) {
        return true;
    }
    std::lock_guard lock(m_done->mutex);
    return m_done->ended;
}

} // namespace zv
