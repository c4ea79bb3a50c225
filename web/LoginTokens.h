// Session tokens of the web login: issued at login, carried by the "zelv" cookie, checked on upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// A token is valid for this many milliseconds of the tick counter after it was issued.
inline constexpr uint32_t kLoginTokenLifetimeMs = 18'000'000; // five hours
// Longest user name the web login accepts.
inline constexpr size_t kMaxWebUserName = 32;
// Tokens kept at most; expired ones go first, then the oldest.
inline constexpr size_t kMaxLoginTokens = 1024;

// The fields a token carries in the clear, for the expiry and address checks.
struct LoginTokenFields {
    uint32_t tick = 0;
    std::string peerAddress;
    std::string userName;
};

// Token text: 32 random hex digits, ".", then "%u:%s/%s" with the tick, the peer address and the
// user name; the whole encoded as hex with the low nibble first. The random digits make a token
// impossible to guess even for someone who knows when and from where a user logged in.
std::string encodeLoginToken(std::string_view randomHex, uint32_t tick, std::string_view peerAddress,
                             std::string_view userName);
std::optional<LoginTokenFields> decodeLoginToken(std::string_view token);

// The server's map from token to user name. Owned by the session server; used on its thread only.
class LoginTokenStore {
  public:
    // Issues and keeps a token for userName (at most kMaxWebUserName bytes, checked by the
    // caller). nullopt only when the system's random source fails.
    std::optional<std::string> issue(uint32_t nowTick, std::string_view peerAddress,
                                     std::string_view userName);

    // The user name of a valid token: known, younger than five hours and issued to peerAddress.
    // An expired token is forgotten.
    std::optional<std::string> check(std::string_view token, uint32_t nowTick, std::string_view peerAddress);

    // Logout.
    void revoke(std::string_view token);

    size_t size() const { return m_tokens.size(); }

  private:
    struct Entry {
        std::string userName;
        uint32_t tick = 0;
    };
    void makeRoom(uint32_t nowTick);

    std::map<std::string, Entry, std::less<>> m_tokens;
};

} // namespace zv
