// What texts received in packets become on each side: the UTF-8 test and the code-page change.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// A text a viewer sent to the sharer (login, chat, host text, notices): converted from UTF-8 to
// GBK (at most 1,000 characters) when it passes the UTF-8 test, otherwise the bytes unchanged.
std::string sharerReceivedText(std::string_view wireText);

// The viewer's name from a login text "user[_digest]\thostdigest": the converted text up to the
// first TAB, then up to the first "_"; "nick" when nothing is left.
std::string loginViewerName(std::string_view loginText);

// Chat received by the monitor, for its GBK chat window: the same rule as the sharer's.
std::string monitorChatText(std::string_view wireText);

// A received text for a UTF-8 user interface: a text that passes the UTF-8 test stays UTF-8
// (at most 1,000 characters, a sequence cut off by the end of the text dropped), anything else
// is read as GBK.
std::string receivedTextToUtf8(std::string_view wireText);

} // namespace zv
