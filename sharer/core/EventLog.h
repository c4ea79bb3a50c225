// The sharer's event log: zelv.log in the recording directory, rotated to zelv2.log above 2 MiB.
#pragma once

#include "sharer/core/WallClock.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kLogFileName = "zelv.log";
inline constexpr std::string_view kPreviousLogFileName = "zelv2.log";
// A log larger than this after a write becomes the previous log.
inline constexpr uint64_t kLogRotateAbove = 2097152;

// The text as given, two spaces, the date as mm-dd/yy, a space, hh:mm:ss and CR LF.
std::string formatLogRecord(std::string_view text, const std::tm& localTime);

// Callable from any thread; each record is appended with one write and the file is closed again,
// so records of different threads never interleave. Failures are silent: logging must never
// disturb what is being logged.
class EventLog {
  public:
    EventLog(std::filesystem::path directory, const WallClock& clock);

    // The recording directory changed (new shared directory).
    void setDirectory(std::filesystem::path directory);
    std::filesystem::path directory() const;

    void log(std::string_view text);

  private:
    mutable std::mutex m_mutex;
    std::filesystem::path m_directory;
    const WallClock& m_clock;
};

} // namespace zv
