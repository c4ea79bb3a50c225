// Account key: the name under which an account is looked up and which a viewer's login carries.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Appended to a password (and to a host address in the monitor's login text) before hashing.
inline constexpr std::string_view kAccountSalt = "r4ek9tz2wq7m";

// The name alone when the password is empty; otherwise name, "_" and the lower-case hex MD5 of
// password + salt, so that the password itself never travels.
std::string accountKey(std::string_view name, std::string_view password);

// Lower-case hex MD5 of text + salt (the password part of the key, the address part of a login).
std::string saltedMd5Hex(std::string_view text);

} // namespace zv
