// Text encodings on the wire: the UTF-8 test for received texts and UTF-8 <-> GBK conversion.
#include "common/Text.h"

#include <cerrno>
#include <iconv.h>

namespace zv {

namespace {

bool isContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Length in bytes of the UTF-8 character starting at pos, as far as its bytes are well-formed:
// the lead byte plus the continuation bytes that follow it, up to the count the lead asks for.
size_t utf8PieceLength(std::string_view text, size_t pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    size_t wanted = 1;
    if (lead >= 0xC0 && lead <= 0xDF) {
        wanted = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        wanted = 3;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        wanted = 4;
    }
    size_t length = 1;
    while (length < wanted && pos + length < text.size() &&
           isContinuation(static_cast<uint8_t>(text[pos + length]))) {
        ++length;
    }
    return length;
}

// A GBK double-byte character: lead 0x81-0xFE, trail 0x40-0x7E or 0x80-0xFE.
size_t gbkPieceLength(std::string_view text, size_t pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead >= 0x81 && lead <= 0xFE && pos + 1 < text.size()) {
        const auto trail = static_cast<uint8_t>(text[pos + 1]);
        if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
            return 2;
        }
    }
    return 1;
}

class IconvHandle {
  public:
    IconvHandle(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) {
            iconv_close(m_handle);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_handle; }

  private:
    iconv_t m_handle;
};

using PieceLength = size_t (*)(std::string_view, size_t);

// Converts the whole input, replacing what iconv refuses piece by piece with '?'.
std::string convert(const char* to, const char* from, std::string_view input, PieceLength pieceLength) {
    std::string out;
    if (input.empty()) {
        return out;
    }
    IconvHandle converter(to, from);
    if (!converter.valid()) {
        // No converter on this system: keep the characters that every encoding here shares.
        for (const char c : input) {
            out.push_back(static_cast<uint8_t>(c) < 0x80 ? c : '?');
        }
        return out;
    }
    out.resize(input.size() * 2 + 16);
    size_t inPos = 0;
    size_t outPos = 0;
    while (inPos < input.size()) {
        char* inPtr = const_cast<char*>(input.data() + inPos);
        size_t inLeft = input.size() - inPos;
        char* outPtr = out.data() + outPos;
        size_t outLeft = out.size() - outPos;
        const size_t result = iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        inPos = input.size() - inLeft;
        outPos = out.size() - outLeft;
        if (result != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ (malformed or unmappable) or EINVAL (cut short at the end): one '?' per piece.
        if (outPos == out.size()) {
            out.resize(out.size() * 2);
        }
        out[outPos++] = '?';
        inPos += pieceLength(input, inPos);
        iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(outPos);
    return out;
}

} // namespace

bool isUtf8Text(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<uint8_t>(text[pos]);
        size_t continuations = 0;
        if (lead < 0x80) {
            continuations = 0;
        } else if (lead < 0xC0 || lead >= 0xF0) {
            return false;
        } else if (lead < 0xE0) {
            continuations = 1;
        } else {
            continuations = 2;
        }
        ++pos;
        for (size_t i = 0; i < continuations && pos < text.size(); ++i, ++pos) {
            if (!isContinuation(static_cast<uint8_t>(text[pos]))) {
                return false;
            }
        }
    }
    return true;
}

std::string utf8ToGbk(std::string_view utf8, size_t maxChars) {
    size_t end = 0;
    for (size_t chars = 0; chars < maxChars && end < utf8.size(); ++chars) {
        end += utf8PieceLength(utf8, end);
    }
    return convert("GBK", "UTF-8", utf8.substr(0, end), utf8PieceLength);
}

std::string gbkToUtf8(std::string_view gbk) {
    return convert("UTF-8", "GBK", gbk, gbkPieceLength);
}

std::string_view cutGbkText(std::string_view gbk, size_t maxBytes) {
    size_t end = 0;
    while (end < gbk.size()) {
        const auto lead = static_cast<uint8_t>(gbk[end]);
        const size_t width = lead >= 0x81 && lead <= 0xFE && end + 1 < gbk.size() ? 2 : 1;
        if (end + width > maxBytes) {
            break;
        }
        end += width;
    }
    return gbk.substr(0, end);
}

std::string receivedTextToGbk(std::string_view text) {
    if (isUtf8Text(text)) {
        return utf8ToGbk(text, kMaxConvertedChars);
    }
    return std::string(text);
}

} // namespace zv
