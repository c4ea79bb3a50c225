// Visits per account and local calendar day, kept in a small file beside the settings.
#pragma once

#include "community/Clocks.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace zv {

// The counts belong to one day: the first visit recorded on a later day drops them all. The file
// is rewritten (temporary file and rename) after every recorded visit, so a restart keeps the
// day's counts.
//
// Not synchronised: the window thread, which runs the logins, owns it.
class VisitCounter {
  public:
    // The clock must outlive the counter.
    VisitCounter(std::filesystem::path file, const DayClock& clock);

    // A missing file is no visits yet (true). A file that cannot be read or makes no sense is
    // ignored (false): counting starts again from zero, which errs towards letting users in.
    bool load();

    // Visits recorded today under the key.
    int visitsToday(std::string_view accountKey) const;

    // Counts one visit and writes the file. False when the file could not be written; the
    // count is kept in memory all the same.
    bool recordVisit(std::string_view accountKey);

    const std::filesystem::path& path() const { return m_file; }

  private:
    bool save() const;
    void startDay(const CalendarDate& date);

    std::filesystem::path m_file;
    const DayClock& m_clock;
    CalendarDate m_day;
    std::map<std::string, int, std::less<>> m_counts;
};

} // namespace zv
