// Event log: append, then rotate once the file has grown beyond its limit.
#include "sharer/core/EventLog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

// Owns the descriptor for the duration of one record.
class LogFile {
  public:
    // O_APPEND places every write at the current end of the file. O_CLOEXEC keeps the descriptor
    // out of child processes. On failure m_fd is -1.
    explicit LogFile(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
    ~LogFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

} // namespace

std::string formatLogRecord(std::string_view text, const std::tm& localTime) {
    // %x would be locale dependent; the record always carries mm-dd/yy.
    char stamp[32];
    // Each field is reduced modulo 100, so every number prints at most two digits and the 32-byte
    // buffer holds the stamp. The double modulo maps a tm_year of 124 to 24 and a negative year
    // such as -1 to 99.
    const int length = std::snprintf(stamp, sizeof stamp, "  %02d-%02d/%02d %02d:%02d:%02d\r\n",
                                     (localTime.tm_mon + 1) % 100, localTime.tm_mday % 100,
                                     ((localTime.tm_year % 100) + 100) % 100, localTime.tm_hour % 100,
                                     localTime.tm_min % 100, localTime.tm_sec % 100);
    std::string record(text);
    record.append(stamp, static_cast<std::size_t>(length));
    return record;
}

EventLog::EventLog(std::filesystem::path directory, const WallClock& clock)
    : m_directory(std::move(directory)), m_clock(clock) {}

void EventLog::setDirectory(std::filesystem::path directory) {
    std::lock_guard lock(m_mutex);
    m_directory = std::move(directory);
}

std::filesystem::path EventLog::directory() const {
    std::lock_guard lock(m_mutex);
    return m_directory;
}

void EventLog::log(std::string_view text) {
    // The record is formatted before the lock is taken, so the clock is read outside the critical
    // section.
    const std::string record = formatLogRecord(text, m_clock.localTime());
    std::lock_guard lock(m_mutex);
    // The path is built under the lock because setDirectory may change m_directory from another
    // thread.
    const std::filesystem::path path = m_directory / kLogFileName;
    struct stat info {};
    {
        LogFile file(path);
        if (!file.valid()) {
            return;
        }
        const char* data = record.data();
        std::size_t left = record.size();
        // Loops over partial writes. An interrupted write is retried, while any other error or a
        // zero-byte write drops the rest of the record.
        while (left > 0) {
            const ssize_t written = ::write(file.fd(), data, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        // The size is read from the open descriptor, so it includes the record just written.
        if (::fstat(file.fd(), &info) != 0) {
            return;
        }
    }
    // The block above has already closed the file, so rotation renames a closed log. Example: a
    // log reaching 2097153 bytes becomes zelv2.log, and the next record starts a new zelv.log.
    if (static_cast<uint64_t>(info.st_size) > kLogRotateAbove) {
        const std::filesystem::path previous = m_directory / kPreviousLogFileName;
        ::unlink(previous.c_str());
        ::rename(path.c_str(), previous.c_str());
    }
}

} // namespace zv
