// The encoded text of one host entry as tesk.ini keeps it under U1..U60, and its DES-enciphered password.
#include "monitor/core/HostEntryCodec.h"

#include "common/Des.h"
#include "common/Hex.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zv {

namespace {

// The monitor's 15-byte key constant; single DES uses its first 8 bytes.
constexpr std::array<uint8_t, 15> kKeyConstant{0x58, 0x27, 0x84, 0x39, 0x87, 0x35, 0x29, 0x55,
                                               0x69, 0x41, 0x89, 0x72, 0x16, 0x80, 0x37};

// Takes the first eight of the fifteen constant bytes, the key size single DES uses.
std::array<uint8_t, 8> passwordKey() {
    std::array<uint8_t, 8> key{};
    std::copy(kKeyConstant.begin(), kKeyConstant.begin() + key.size(), key.begin());
    return key;
}

constexpr size_t kDesBlock = 8;
constexpr char kFieldSeparator = '\n';

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

std::string encipherHostPassword(std::string_view utf8Password) {
    const std::string gbk = utf8ToGbk(utf8Password);
    std::vector<uint8_t> padded(gbk.begin(), gbk.end());
    // Rounds up to the next multiple of 8 strictly above the length, so 5 bytes become 8 and 8
    // become 16; at least one zero byte always follows the text, and that is where deciphering
    // stops.
    padded.resize((gbk.size() / kDesBlock + 1) * kDesBlock, 0);
    // A failed encipherment yields an empty string, which decipherHostPassword later refuses for
    // having fewer than 16 digits.
    const auto cipher = desEncryptEcb(passwordKey(), padded);
    // The length is a whole number of blocks by construction.
    return cipher ? hexEncodeLowFirst(*cipher) : std::string();
}

std::optional<std::string> decipherHostPassword(std::string_view cipherHex) {
    // 16 digits make one 8-byte block; an odd count could not form whole bytes.
    if (cipherHex.size() < 2 * kDesBlock || cipherHex.size() % 2 != 0 ||
        (cipherHex.size() / 2) % kDesBlock != 0) {
        return std::nullopt;
    }
    const std::vector<uint8_t> cipher = hexDecodeLowFirst(cipherHex);
    const auto plain = desDecryptEcb(passwordKey(), cipher);
    if (!plain) {
        return std::nullopt;
    }
    std::string gbk;
    // Only the bytes before the first zero belong to the password; the zero padding and anything
    // after it are dropped.
    for (const uint8_t b : *plain) {
        if (b == 0) {
            break;
        }
        gbk.push_back(static_cast<char>(b));
    }
    return gbkToUtf8(gbk);
}

std::string encodeHostEntry(const HostEntry& entry) {
    std::string joined = utf8ToGbk(entry.nickname);
    joined += kFieldSeparator;
    joined += utf8ToGbk(entry.address);
    joined += kFieldSeparator;
    joined += utf8ToGbk(entry.account);
    joined += kFieldSeparator;
    // The password goes last and as hex, so its bytes never hold a line feed, and the decoder
    // takes everything after the third separator as cipher text.
    joined += encipherHostPassword(entry.password);
    return hexEncodeLowFirst(bytesOf(joined));
}

std::optional<HostEntry> decodeHostEntry(std::string_view value) {
    const std::vector<uint8_t> bytes = hexDecodeLowFirst(value);
    // The view borrows bytes, which lives until the function returns; each field is converted into
    // its own string before that.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    std::array<std::string_view, 3> fields;
    std::string_view rest = text;
    for (std::string_view& field : fields) {
        const size_t separator = rest.find(kFieldSeparator);
        if (separator == std::string_view::npos) {
            return std::nullopt;
        }
        field = rest.substr(0, separator);
        // After three passes, rest holds everything past the third line feed, which is taken whole
        // as the cipher hex.
        rest.remove_prefix(separator + 1);
    }
    auto password = decipherHostPassword(rest);
    if (!password) {
        return std::nullopt;
    }
    return HostEntry{gbkToUtf8(fields[0]), gbkToUtf8(fields[1]), gbkToUtf8(fields[2]), std::move(*password)};
}

} // namespace zv
