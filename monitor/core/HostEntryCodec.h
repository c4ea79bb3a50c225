// The encoded text of one host entry as tesk.ini keeps it under U1..U60, and its DES-enciphered password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// All fields in UTF-8; the stored form holds them in GBK.
struct HostEntry {
    std::string nickname;
    std::string address;
    std::string account;
    std::string password;

    bool operator==(const HostEntry&) const = default;
};

// The password (GBK) padded with zero bytes to the next multiple of 8 strictly above its length,
// enciphered with single DES (ECB) under the monitor's fixed key, as low-nibble-first hex text.
// An empty password gives 16 digits, one of 8 bytes gives 32.
std::string encipherHostPassword(std::string_view utf8Password);

// The inverse: nullopt unless the text has at least 16 digits, an even count and whole 8-byte
// blocks. The password ends at the first zero byte.
std::optional<std::string> decipherHostPassword(std::string_view cipherHex);

// nickname LF address LF account LF cipher hex, all of it hex-encoded low nibble first.
// Fields holding a line feed cannot be told apart again; the host list refuses them.
std::string encodeHostEntry(const HostEntry& entry);

// nullopt for a damaged entry: fewer than three line feeds, or a cipher part that does not
// decipher. Characters that are not digits decode as A-F digits, as the hex reader does.
std::optional<HostEntry> decodeHostEntry(std::string_view value);

} // namespace zv
