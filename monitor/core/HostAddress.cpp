// Host address text ("ip:port") and credential text ("account_password") of a host-list row.
#include "monitor/core/HostAddress.h"

#include "monitor/core/HostTexts.h"

namespace zv {

namespace {

// Decimal digits only (no sign, no blanks), at most 65535; nullopt otherwise.
std::optional<unsigned> parsePort(std::string_view text) {
    // Five digits at most keep the loop's value at or below 99999, so it cannot overflow before
    // the range check; an empty port after a trailing ':' is refused here.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Zero passes this check; parseHostEndpoint refuses it on its own, while splitHostAddress
    // keeps it.
    if (value > kMaxHostPort) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string formatHostAddress(std::string_view ip, unsigned port) {
    std::string text(ip);
    text += ':';
    text += std::to_string(port);
    return text;
}

HostAddressParts splitHostAddress(std::string_view address) {
    const size_t colon = address.find(':');
    // With no separator, or with an empty IP part, the text stays whole: "host" and ":80" both
    // become the IP, with port 2013.
    if (colon == std::string_view::npos || colon == 0) {
        return {std::string(address), kDefaultHostPort};
    }
    const auto port = parsePort(address.substr(colon + 1));
    if (!port) {
        return {std::string(address), kDefaultHostPort};
    }
    return {std::string(address.substr(0, colon)), *port};
}

std::optional<HostEndpoint> parseHostEndpoint(std::string_view address) {
    // Any non-empty host before the colon: short dotted addresses such as "1.2.3.4" and short
    // host names are as valid as long ones.
    const size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const auto port = parsePort(address.substr(colon + 1));
    // parsePort already caps the value at 65535, so the narrowing cast below cannot lose bits.
    if (!port || *port == 0) {
        return std::nullopt;
    }
    return HostEndpoint{std::string(address.substr(0, colon)), static_cast<uint16_t>(*port)};
}

std::string joinCredentials(std::string_view account, std::string_view password) {
    std::string text(account);
    text += '_';
    text += password;
    return text;
}

std::optional<HostCredentials> splitCredentials(std::string_view text) {
    const size_t underscore = text.find('_');
    if (underscore == std::string_view::npos) {
        return std::nullopt;
    }
    // Only the first '_' splits: "a_b_c" gives account "a" and password "b_c", and "_x" gives an
    // empty account.
    return HostCredentials{std::string(text.substr(0, underscore)), std::string(text.substr(underscore + 1))};
}

ConnectTargetResult connectTargetOf(std::string_view address, std::optional<std::string_view> credentials) {
    // Missing credentials are reported before the address is looked at, so a row lacking both
    // shows the missing-credentials text.
    if (!credentials) {
        return {std::nullopt, hosttext::kMissingCredentials};
    }
    auto endpoint = parseHostEndpoint(address);
    if (!endpoint) {
        return {std::nullopt, hosttext::kBadAddress};
    }
    auto split = splitCredentials(*credentials);
    if (!split) {
        // Credential text without '_' gets the same bad-address text as an address that does not
        // parse.
        return {std::nullopt, hosttext::kBadAddress};
    }
    return {ConnectTarget{std::move(*endpoint), std::move(*split)}, {}};
}

} // namespace zv
