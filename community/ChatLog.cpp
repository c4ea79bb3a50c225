// The chat record: entry text and appending to chat.log.
#include "community/ChatLog.h"

#include <cstdio>
#include <memory>

namespace zv {

// If the stamp does not fit in the buffer, strftime returns 0 and the entry starts without a time.
std::string chatLogEntry(std::string_view who, std::string_view text, const std::tm& localTime) {
    char stamp[64];
    const size_t length = std::strftime(stamp, sizeof stamp, "  %Y-%m-%d %H:%M:%S\r\n", &localTime);
    std::string entry(stamp, length);
    if (!who.empty()) {
        entry += who;
        entry += ':';
    }
    entry += text;
    entry += "\r\n";
    return entry;
}

bool appendChatLog(const std::filesystem::path& file, std::string_view entry) {
    // The deleter closes the file on every return path; binary append mode writes "\r\n"
    // unchanged.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "ab"), &std::fclose);
    if (!out) {
        return false;
    }
    // True only when every byte of the entry was written.
    return std::fwrite(entry.data(), 1, entry.size(), out.get()) == entry.size();
}

} // namespace zv
