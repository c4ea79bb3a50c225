// First-start record: one value in an ini-style state file.
#include "sharer/core/FirstStart.h"

#include "common/IniFile.h"

#include <charconv>
#include <string>

namespace zv {

namespace {

constexpr std::string_view kStateSection = "zv";
constexpr std::string_view kFirstStartKey = "help";

} // namespace

FirstStartRecord::FirstStartRecord(std::filesystem::path stateFile) : m_stateFile(std::move(stateFile)) {}

// The stored text must be wholly digits and greater than zero. "123abc", "-5", "0" and an empty
// value all give 0.
int64_t FirstStartRecord::firstStartTime() const {
    IniFile state(m_stateFile);
    if (!state.load()) {
        return 0;
    }
    const std::string value = state.readString(kStateSection, kFirstStartKey);
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    return error == std::errc() && end == value.data() + value.size() && seconds > 0 ? seconds : 0;
}

// Returns true even when the write or save fails, which is why the question can come again at the
// next start.
bool FirstStartRecord::checkFirstStart(const WallClock& clock) {
    if (firstStartTime() != 0) {
        return false;
    }
    IniFile state(m_stateFile);
    // The result of load is not checked, so a missing state file still receives the key.
    state.load();
    if (state.writeString(kStateSection, kFirstStartKey, std::to_string(clock.unixSeconds()))) {
        state.save();
    }
    return true;
}

} // namespace zv
