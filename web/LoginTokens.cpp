// Session tokens of the web login: issued at login, carried by the "zelv" cookie, checked on upload.
#include "web/LoginTokens.h"

#include "common/Hex.h"

#include <array>
#include <charconv>
#include <sys/random.h>

namespace zv {

namespace {

// Issues login tokens and keeps them in a map with their user name and issue tick. check first
// looks a token up, then reads the tick and peer address back out of the token text to test age
// and origin. Tokens are hex text made from 16 random bytes plus the tick, address and user name,
// so they serve directly as cookie values. makeRoom bounds the map before each issue, dropping
// expired entries first and then the oldest.
constexpr size_t kRandomBytes = 16;

// Example: issued at 4294967000 and checked at 704 after a wrap, the difference is 1000 ms, so the
// token is still young.
bool expired(uint32_t issued, uint32_t nowTick) {
    // Unsigned difference: the tick counter may wrap between issue and check.
    return static_cast<uint32_t>(nowTick - issued) > kLoginTokenLifetimeMs;
}

std::optional<std::string> randomHex() {
    std::array<uint8_t, kRandomBytes> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop keeps filling; an error or zero
        // return gives nullopt rather than a partly random token.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        filled += static_cast<size_t>(got);
    }
    return hexEncodeLower(bytes);
}

} // namespace

// Before encoding the text reads "<32 hex>.1234:<peer>/user"; the hex encoding doubles its length
// and leaves only hex digits.
std::string encodeLoginToken(std::string_view randomHexText, uint32_t tick, std::string_view peerAddress,
                             std::string_view userName) {
    std::string text(randomHexText);
    text += '.';
    text += std::to_string(tick);
    text += ':';
    text += peerAddress;
    text += '/';
    text += userName;
    return hexEncodeLowFirst(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// An odd length cannot come from encodeLoginToken. The fields are found in order: the first '.',
// the first ':' after it, then the first '/' after that; the random part is not checked.
std::optional<LoginTokenFields> decodeLoginToken(std::string_view token) {
    if (token.size() % 2 != 0) {
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes = hexDecodeLowFirst(token);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t colon = text.find(':', dot);
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    // Addresses hold no "/", so the first one after the colon ends the address.
    const size_t slash = text.find('/', colon);
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    LoginTokenFields fields;
    const char* tickBegin = text.data() + dot + 1;
    const char* tickEnd = text.data() + colon;
    // from_chars must use exactly the digits between '.' and ':'; a sign, extra text or a value
    // above the uint32 range fails.
    const auto [end, error] = std::from_chars(tickBegin, tickEnd, fields.tick);
    if (error != std::errc() || end != tickEnd) {
        return std::nullopt;
    }
    fields.peerAddress = text.substr(colon + 1, slash - colon - 1);
    // The user name is cut to kMaxWebUserName bytes; the address may be empty.
    fields.userName = text.substr(slash + 1, kMaxWebUserName);
    return fields;
}

std::optional<std::string> LoginTokenStore::issue(uint32_t nowTick, std::string_view peerAddress,
                                                  std::string_view userName) {
    // The random source is read before makeRoom, so a failure leaves the map untouched.
    const auto random = randomHex();
    if (!random) {
        return std::nullopt;
    }
    makeRoom(nowTick);
    std::string token = encodeLoginToken(*random, nowTick, peerAddress, userName);
    m_tokens[token] = Entry{std::string(userName), nowTick};
    return token;
}

// Only tokens in the map pass, whatever their text decodes to. Expired or undecodable entries are
// erased, but a wrong address only rejects and keeps the token for its own peer; the name returned
// comes from the map.
std::optional<std::string> LoginTokenStore::check(std::string_view token, uint32_t nowTick,
                                                  std::string_view peerAddress) {
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end()) {
        return std::nullopt;
    }
    const auto fields = decodeLoginToken(token);
    if (!fields || expired(fields->tick, nowTick)) {
        m_tokens.erase(found);
        return std::nullopt;
    }
    if (fields->peerAddress != peerAddress) {
        return std::nullopt;
    }
    return found->second.userName;
}

void LoginTokenStore::revoke(std::string_view token) {
    const auto found = m_tokens.find(token);
    if (found != m_tokens.end()) {
        m_tokens.erase(found);
    }
}

// Runs only when full. Each round of the loop scans for the largest unsigned age and erases it,
// until the size drops to kMaxLoginTokens - 1 and the new token fits.
void LoginTokenStore::makeRoom(uint32_t nowTick) {
    if (m_tokens.size() < kMaxLoginTokens) {
        return;
    }
    std::erase_if(m_tokens, [nowTick](const auto& item) { return expired(item.second.tick, nowTick); });
    while (m_tokens.size() >= kMaxLoginTokens) {
        auto oldest = m_tokens.begin();
        for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it) {
            if (static_cast<uint32_t>(nowTick - it->second.tick) >
                static_cast<uint32_t>(nowTick - oldest->second.tick)) {
                oldest = it;
            }
        }
        m_tokens.erase(oldest);
    }
}

} // namespace zv
