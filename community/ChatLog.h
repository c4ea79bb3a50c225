// The chat record: each line the sharer sends or receives, with its time, as chat.log keeps it.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kChatLogFileName = "chat.log";
// Who the operator's own lines are from.
inline constexpr std::string_view kOperatorSent = "[发送]";
// What viewers see in front of the operator's lines while the sharer shares.
inline constexpr std::string_view kOperatorChatPrefix = "【主播】:";

// "  2026-12-12 16:40:05\r\nwho:text\r\n": the time on a line of its own, then the line; without
// who, only the text.
std::string chatLogEntry(std::string_view who, std::string_view text, const std::tm& localTime);

// Opens the file for appending, adds the entry and closes it again, so the record survives a
// crash and can be read while the sharer runs. False when the file cannot be written; the
// caller shows the line anyway.
bool appendChatLog(const std::filesystem::path& file, std::string_view entry);

} // namespace zv
