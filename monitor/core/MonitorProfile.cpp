// The monitor's settings file tesk.ini, section PROP: the host entries U1..U60 and the rect switch.
#include "monitor/core/MonitorProfile.h"

namespace zv {

namespace {

constexpr std::string_view kSection = "PROP";
constexpr std::string_view kAutoRecordKey = "rect";
constexpr int kAutoRecordDefault = 0;

// Key of the 1-based entry number n.
std::string entryKey(size_t n) {
    return "U" + std::to_string(n);
}

} // namespace

MonitorProfile::MonitorProfile(std::filesystem::path path) : m_ini(std::move(path)) {}

bool MonitorProfile::load() {
    return m_ini.load();
}

std::string MonitorProfile::hostKey(size_t row) {
    return entryKey(row + 1);
}

std::vector<HostEntry> MonitorProfile::hosts() const {
    std::vector<HostEntry> entries;
    for (size_t n = 1; entries.size() < kMaxHosts; ++n) {
        const std::string value = m_ini.readString(kSection, entryKey(n));
        if (value.empty()) {
            break;
        }
        auto entry = decodeHostEntry(value);
        if (!entry) {
            break; // a damaged entry ends the list; the file is left as it is
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

bool MonitorProfile::writeHost(size_t row, const HostEntry& entry) {
    if (row >= kMaxHosts) {
        return false;
    }
    const std::string value = encodeHostEntry(entry);
    return update([&](IniFile& ini) { return ini.writeString(kSection, hostKey(row), value); });
}

bool MonitorProfile::removeHost(size_t row) {
    if (row >= kMaxHosts) {
        return false;
    }
    return update([&](IniFile& ini) {
        size_t k = row + 1;
        for (; k < kMaxHosts; ++k) {
            const std::string next = ini.readString(kSection, entryKey(k + 1));
            if (next.empty()) {
                break;
            }
            ini.writeString(kSection, entryKey(k), next);
        }
        ini.deleteKey(kSection, entryKey(k));
        return true;
    });
}

bool MonitorProfile::autoRecord() const {
    return m_ini.readInt(kSection, kAutoRecordKey, kAutoRecordDefault) != 0;
}

bool MonitorProfile::setAutoRecord(bool on) {
    return update([&](IniFile& ini) { return ini.writeInt(kSection, kAutoRecordKey, on ? 1 : 0); });
}

bool MonitorProfile::update(const std::function<bool(IniFile&)>& change) {
    const std::string before = m_ini.text();
    if (!m_ini.load()) {
        m_ini.parse(before); // keep what was read last rather than an empty profile
        return false;
    }
    return change(m_ini) && m_ini.save();
}

} // namespace zv
