// Host address text ("ip:port") and credential text ("account_password") of a host-list row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

inline constexpr unsigned kDefaultHostPort = 2013;
inline constexpr unsigned kMinHostPort = 80;
inline constexpr unsigned kMaxHostPort = 65535;

// The address column's text, the host's identity in the duplicate check: ip, ':', decimal port.
std::string formatHostAddress(std::string_view ip, unsigned port);

struct HostAddressParts {
    std::string ip;
    unsigned port = kDefaultHostPort;
};

// How the host dialog is filled from an address text: split at the first ':'. When the ':' is
// missing or stands first, or no valid port follows it, the whole text is the IP and the port is
// the default.
HostAddressParts splitHostAddress(std::string_view address);

struct HostEndpoint {
    std::string host;
    uint16_t port = 0;
};

// The address as a connection uses it: the text before the first ':' is the host and must not be
// empty; the rest is the port, decimal digits only, 1 to 65535. nullopt means "地址错误".
std::optional<HostEndpoint> parseHostEndpoint(std::string_view address);

// The credential text attached to a row is account, '_', password. Every reader splits it at the
// FIRST '_', so an account that itself holds '_' reads back shorter, the rest joining the password
// (logins split the same way, so such an account could not log in anyway).
struct HostCredentials {
    std::string account;
    std::string password;
};
std::string joinCredentials(std::string_view account, std::string_view password);
// nullopt when the text holds no '_'.
std::optional<HostCredentials> splitCredentials(std::string_view text);

// What a connection attempt needs from a row, or the text that goes into its "连接" column.
struct ConnectTarget {
    HostEndpoint endpoint;
    HostCredentials credentials;
};
struct ConnectTargetResult {
    std::optional<ConnectTarget> target;
    std::string_view failureText; // "参数错误" or "地址错误" when target is empty
};
// credentials is nullopt for a row without attached credential text.
ConnectTargetResult connectTargetOf(std::string_view address, std::optional<std::string_view> credentials);

} // namespace zv
