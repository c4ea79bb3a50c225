// The monitor's settings file tesk.ini, section PROP: the host entries U1..U60 and the rect switch.
#pragma once

#include "common/IniFile.h"
#include "monitor/core/HostEntryCodec.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zv {

inline constexpr size_t kMaxHosts = 60;

// Every write re-reads the file, changes it and saves it at once, as profile calls do, so keys that
// another program wrote meanwhile survive and there is no separate save step. A write is refused
// (false, file untouched) when the existing file cannot be read.
//
// Used on one thread (the monitor's window thread, or the hosts command).
class MonitorProfile {
  public:
    explicit MonitorProfile(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_ini.path(); }

    // Reads the file; a missing file is an empty profile. False when it exists but cannot be read.
    bool load();

    // The host entries of the loaded file: U1, U2, ... up to the first empty or damaged value,
    // at most kMaxHosts of them (U61 and later are never read).
    std::vector<HostEntry> hosts() const;

    // Stores the entry of list row `row` (0-based) under its key U<row+1>.
    bool writeHost(size_t row, const HostEntry& entry);

    // Closes the gap that deleting list row `row` leaves: every later non-empty key moves down by
    // one, up to U60, and the key after the last one moved is deleted.
    bool removeHost(size_t row);

    // "rect": 1 makes every connection attempt ask the sharer to record.
    bool autoRecord() const;
    bool setAutoRecord(bool on);

    static std::string hostKey(size_t row);

  private:
    bool update(const std::function<bool(IniFile&)>& change);

    IniFile m_ini;
};

} // namespace zv
