// Text encodings on the wire: the UTF-8 test for received texts and UTF-8 <-> GBK conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// Received texts are converted to at most this many characters.
inline constexpr size_t kMaxConvertedChars = 1000;

// The test that decides whether a received text is UTF-8. Bytes below 0x80 stand alone. A lead
// byte 0xC0-0xDF must be followed by one byte of the form 10xxxxxx, a lead 0xE0-0xEF by two.
// A byte 0x80-0xBF where a character should start fails, and so does any lead byte from 0xF0 up
// (no four-byte sequences). A sequence that the end of the text cuts short still passes, and so
// does the empty text. Overlong forms are not checked.
bool isUtf8Text(std::string_view text);

// UTF-8 to GBK, stopping after maxChars characters of the input (characters, not bytes). Every
// malformed sequence and every character that GBK cannot hold becomes one '?'; the rest of the
// text is converted normally. A sequence cut short by the end of the input also becomes '?'.
std::string utf8ToGbk(std::string_view utf8, size_t maxChars = SIZE_MAX);

// GBK to UTF-8; an invalid or unmapped byte pair (or a lone byte) becomes one '?'.
std::string gbkToUtf8(std::string_view gbk);

// The longest start of a GBK text that fits maxBytes without splitting a two-byte character.
std::string_view cutGbkText(std::string_view gbk, size_t maxBytes);

// What a received text becomes in the sharer: converted (capped at kMaxConvertedChars) when it
// passes isUtf8Text, otherwise the bytes unchanged.
std::string receivedTextToGbk(std::string_view text);

} // namespace zv
