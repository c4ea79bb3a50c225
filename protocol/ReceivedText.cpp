// Conversion of received texts.
#include "protocol/ReceivedText.h"

#include "common/Text.h"

#include <algorithm>
#include <cstdint>

namespace zv {

namespace {

// Byte length of the whole UTF-8 characters among the first maxChars of a text that passed
// isUtf8Text; a trailing sequence without all its continuation bytes is left out.
size_t completeUtf8Prefix(std::string_view text, size_t maxChars) {
    size_t pos = 0;
    for (size_t chars = 0; chars < maxChars && pos < text.size(); ++chars) {
        const auto lead = static_cast<uint8_t>(text[pos]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        if (pos + length > text.size()) {
            break;
        }
        pos += length;
    }
    return pos;
}

} // namespace

std::string sharerReceivedText(std::string_view wireText) {
    return receivedTextToGbk(wireText);
}

std::string loginViewerName(std::string_view loginText) {
    std::string name = sharerReceivedText(loginText);
    name.resize(std::min(name.find('\t'), name.size()));
    name.resize(std::min(name.find('_'), name.size()));
    if (name.empty()) {
        name = "nick";
    }
    return name;
}

std::string monitorChatText(std::string_view wireText) {
    return receivedTextToGbk(wireText);
}

std::string receivedTextToUtf8(std::string_view wireText) {
    if (isUtf8Text(wireText)) {
        return std::string(wireText.substr(0, completeUtf8Prefix(wireText, kMaxConvertedChars)));
    }
    return gbkToUtf8(wireText);
}

} // namespace zv
