// Per-day visit counts and their file: a "day YYYY-MM-DD" line, then "count hex-of-key" lines.
#include "community/VisitCounter.h"

#include "common/Hex.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace zv {

namespace {

constexpr std::string_view kDayTag = "day ";
// Only keys of the account list are counted; a file far longer than that is not ours.
constexpr std::size_t kMaxCountedKeys = 10000;

std::string dateText(const CalendarDate& date) {
    char text[32];
    // %04d and %02d pad the fields, so the text parses back through parseDate's field widths.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::optional<CalendarDate> parseDate(std::string_view text) {
    CalendarDate date;
    char tail = 0;
    const std::string copy(text);
    // A character after the day fills tail and makes sscanf return 4, so only exact date text is
    // accepted.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%c", &date.year, &date.month, &date.day, &tail) != 3) {
        return std::nullopt;
    }
    // The day is checked without its month, so any day up to 31 passes.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
        return std::nullopt;
    }
    return date;
}

} // namespace

VisitCounter::VisitCounter(std::filesystem::path file, const DayClock& clock)
    : m_file(std::move(file)), m_clock(clock), m_day(clock.today()) {}

void VisitCounter::startDay(const CalendarDate& date) {
    m_day = date;
    m_counts.clear();
}

bool VisitCounter::load() {
    // Starting the day first means every false return below leaves today with no counts.
    startDay(m_clock.today());
    std::error_code error;
    if (!std::filesystem::exists(m_file, error)) {
        // An exists failure, as opposed to a missing file, counts as unreadable.
        return !error;
    }
    std::ifstream in(m_file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || !line.starts_with(kDayTag)) {
        return false;
    }
    const auto day = parseDate(std::string_view(line).substr(kDayTag.size()));
    if (!day) {
        return false;
    }
    // Lines are parsed into a local map, so a bad line anywhere discards the whole file rather
    // than just that line.
    std::map<std::string, int, std::less<>> counts;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        long long count = 0;
        std::string hexKey;
        std::string extra;
        // A third field, a negative count, a count above INT_MAX or more than 10000 keys rejects
        // the whole file.
        if (!(fields >> count >> hexKey) || (fields >> extra) || count < 0 || count > INT_MAX ||
            counts.size() >= kMaxCountedKeys) {
            return false;
        }
        const auto bytes = hexDecodeLowFirst(hexKey);
        // A key that appears on two lines keeps the count from its last line.
        counts[std::string(bytes.begin(), bytes.end())] = static_cast<int>(count);
    }
    // Counts of an earlier day are over; keep them only when the file is today's.
    if (*day == m_day) {
        m_counts = std::move(counts);
    }
    return true;
}

int VisitCounter::visitsToday(std::string_view accountKey) const {
    // A new day reads as zero here without clearing anything, since the method is const; the next
    // recordVisit clears.
    if (!(m_clock.today() == m_day)) {
        return 0;
    }
    const auto it = m_counts.find(accountKey);
    return it == m_counts.end() ? 0 : it->second;
}

bool VisitCounter::recordVisit(std::string_view accountKey) {
    const CalendarDate today = m_clock.today();
    if (!(today == m_day)) {
        startDay(today);
    }
    auto it = m_counts.find(accountKey);
    if (it == m_counts.end()) {
        it = m_counts.emplace(std::string(accountKey), 0).first;
    }
    // Saturates at INT_MAX instead of overflowing.
    if (it->second < INT_MAX) {
        ++it->second;
    }
    return save();
}

bool VisitCounter::save() const {
    // load splits each line with >>, which stops at whitespace, so keys are written hex-encoded.
    std::string text = std::string(kDayTag) + dateText(m_day) + "\n";
    for (const auto& [key, count] : m_counts) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
        text += std::to_string(count) + " " + hexEncodeLowFirst(bytes) + "\n";
    }
    std::filesystem::path temporary = m_file;
    // The process id in the name keeps two running instances from sharing one temporary file.
    temporary += ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    // rename replaces the old file in one step, so a reader sees either the previous counts or the
    // new ones.
    std::filesystem::rename(temporary, m_file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace zv
