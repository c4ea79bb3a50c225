// Base64 (RFC 4648, standard alphabet with padding) and the WebSocket accept value.
#include "common/Base64.h"

#include "common/Sha1.h"

namespace zv {

namespace {

// Index i holds the character for the 6-bit value i; valueOf is its inverse and returns -1 for
// every other character, '=' included.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The fixed GUID that RFC 6455 appends to the client's key.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::string base64Encode(std::span<const uint8_t> data) {
    std::string text;
    // Four characters per started group of three bytes: 5 bytes reserve 8.
    text.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        text.push_back(kAlphabet[group >> 18]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(kAlphabet[(group >> 6) & 63]);
        text.push_back(kAlphabet[group & 63]);
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        // One or two leftover bytes are zero-padded to 24 bits: the single byte 0x4D gives "TQ==",
        // two bytes give three digits and one '='.
        const uint32_t group = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        text.push_back(kAlphabet[group >> 18]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::string base64Encode(std::string_view data) {
    return base64Encode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // text.size() - 2 is in range because a non-empty multiple of 4 has at least 4 characters.
        padding = (text[text.size() - 2] == '=') ? 2 : 1;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padded positions contribute zero bits, so "TQ==" gives 2 digits, the group 0x4D0000 and
        // the single byte 0x4D; a '=' anywhere else reaches valueOf and fails.
        const size_t digits = last ? 4 - padding : 4;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < digits) {
                value = valueOf(text[i + j]);
                if (value < 0) {
                    return std::nullopt;
                }
            }
            group = group << 6 | static_cast<uint32_t>(value);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (digits >= 3) {
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        }
        if (digits == 4) {
            bytes.push_back(static_cast<uint8_t>(group));
        }
    }
    return bytes;
}

std::string webSocketAccept(std::string_view key) {
    Sha1 hash;
    hash.update(key);
    hash.update(kWebSocketGuid);
    // A SHA-1 digest is 20 bytes, so the accept value is 28 characters ending in one '='.
    return base64Encode(hash.finish());
}

} // namespace zv
