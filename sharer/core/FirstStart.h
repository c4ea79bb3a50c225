// The time of the sharer's first start, kept in a small state file beside zelv.ini.
#pragma once

#include "sharer/core/WallClock.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zv {

inline constexpr std::string_view kStateFileName = "zelv.state";

class FirstStartRecord {
  public:
    explicit FirstStartRecord(std::filesystem::path stateFile);

    // Seconds since 1970 of the first start; 0 when none is recorded or the file is unreadable.
    int64_t firstStartTime() const;

    // At the end of start-up: true when no first start was recorded yet, which is then recorded
    // (the desktop-shortcut question follows). A failed write is ignored, so the question comes
    // again at the next start.
    bool checkFirstStart(const WallClock& clock);

  private:
    std::filesystem::path m_stateFile;
};

} // namespace zv
