// Base64 (RFC 4648, standard alphabet with padding) and the WebSocket accept value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

std::string base64Encode(std::span<const uint8_t> data);
std::string base64Encode(std::string_view data);

// Strict: the length must be a multiple of 4, '=' only as one or two final characters, no other
// characters outside the alphabet (no white space). Returns nullopt otherwise.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key: Base64 of the SHA-1 of key + the fixed GUID.
std::string webSocketAccept(std::string_view key);

} // namespace zv
