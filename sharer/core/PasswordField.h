// The enciphered form of the server password kept in zelv.ini.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Stored texts of 50 characters or more are not read, so at most 3 blocks of cipher text fit.
inline constexpr std::size_t kMaxStoredPasswordField = 49;
inline constexpr std::size_t kMaxPasswordBytes = 24;

// DES blocks of the password (zero-padded to whole blocks) as hex text, low nibble first; empty
// for an empty password; nullopt when the password is longer than kMaxPasswordBytes or holds a
// zero byte, since it could not be read back.
std::optional<std::string> encipherPassword(std::string_view password);

// The password, or empty unless the field is non-empty, shorter than 50 characters, an even
// number of digits, and decodes to whole 8-byte blocks. The plain text ends at its first zero byte.
std::string decipherPassword(std::string_view field);

} // namespace zv
