// A wake-up descriptor (eventfd) that a thread waiting in poll() can be woken through.
#pragma once

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zv {

// signal() may be called from any thread; drain() by the thread that polls fd().
class WakeupFd {
  public:
    WakeupFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeupFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    WakeupFd(const WakeupFd&) = delete;
    WakeupFd& operator=(const WakeupFd&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    void signal() const {
        const uint64_t one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // Resets the counter so that the next poll() blocks again.
    void drain() const {
        uint64_t count = 0;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

  private:
    int m_fd;
};

} // namespace zv
