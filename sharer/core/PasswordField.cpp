// Server password field: DES-ECB with the program's fixed key, hex text low nibble first.
#include "sharer/core/PasswordField.h"

#include "common/Des.h"
#include "common/Hex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace zv {

namespace {

constexpr std::size_t kBlock = 8;
constexpr std::array<uint8_t, kBlock> kPasswordKey = {0x5A, 0x76, 0x31, 0xC4, 0x8E, 0x27, 0xB3, 0x69};

} // namespace

std::optional<std::string> encipherPassword(std::string_view password) {
    if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (password.empty()) {
        return std::string();
    }
    std::vector<uint8_t> plain(password.begin(), password.end());
    plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, 0);
    const auto cipher = desEncryptEcb(kPasswordKey, plain);
    if (!cipher) {
        return std::nullopt;
    }
    return hexEncodeLowFirst(*cipher);
}

std::string decipherPassword(std::string_view field) {
    if (field.empty() || field.size() > kMaxStoredPasswordField || field.size() % 2 != 0) {
        return {};
    }
    // The whole decoded string counts: a cipher byte may well be zero, and cutting there would
    // lose passwords that were stored correctly.
    const std::vector<uint8_t> cipher = hexDecodeLowFirst(field);
    if (cipher.size() % kBlock != 0) {
        return {};
    }
    const auto plain = desDecryptEcb(kPasswordKey, cipher);
    if (!plain) {
        return {};
    }
    const auto end = std::find(plain->begin(), plain->end(), uint8_t{0});
    return std::string(plain->begin(), end);
}

} // namespace zv
