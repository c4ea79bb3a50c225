// Assembly and parsing of the HTTP requests that browsers send to the sharing port.
#include "web/HttpRequest.h"

#include <algorithm>
#include <charconv>

namespace zv {

namespace {

// A header block ends with an empty line, so its last two line breaks meet as CRLF CRLF.
constexpr std::string_view kEndOfBlock = "\r\n\r\n";

// Only A to Z are folded, whatever the locale, so bytes above 127 compare as they are.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only spaces and tabs are removed; CR and LF stay.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A plain decimal number without sign or blanks; nullopt when empty, malformed or over 64 bits.
std::optional<uint64_t> parseDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // from_chars for an unsigned type skips no blanks and takes no sign. Overflow reports
    // result_out_of_range, and trailing text leaves end short: "12x" gives nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Decoding "%41" pushes 'A' and skips the two digits, so a decoded "%2B" stays '+' even when
// plusIsBlank is set. A "%" with fewer than two characters after it, or with non-hex digits such
// as "%zz", is copied literally.
std::string decode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsBlank && c == '+' ? ' ' : c);
    }
    return out;
}

// The text is split at commas and each item is trimmed before comparing, so "keep-alive, Upgrade"
// contains "upgrade". An empty list contains nothing.
bool containsTokenIgnoreCase(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (equalsIgnoreCase(trimBlanks(list.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

// None is the one case that falls out of the switch, so it yields "OK".
const char* reasonPhrase(HttpRefusal refusal) {
    switch (refusal) {
    case HttpRefusal::BadRequest:
        return "Bad Request";
    case HttpRefusal::PayloadTooLarge:
        return "Payload Too Large";
    case HttpRefusal::RangeNotSatisfiable:
        return "Range Not Satisfiable";
    case HttpRefusal::HeaderTooLarge:
        return "Request Header Fields Too Large";
    case HttpRefusal::NotImplemented:
        return "Not Implemented";
    case HttpRefusal::None:
        break;
    }
    return "OK";
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string refusalResponse(HttpRefusal refusal) {
    std::string text = "HTTP/1.1 ";
    // The enum value is the status code, so HeaderTooLarge gives "HTTP/1.1 431 Request Header
    // Fields Too Large".
    text += std::to_string(static_cast<int>(refusal));
    text += ' ';
    text += reasonPhrase(refusal);
    text += "\r\nServer: halvor.svr\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return text;
}

// ---- HttpRequest -----------------------------------------------------------------------------

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    // The scan is linear over the headers in arrival order, so the first header with that name
    // wins.
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::string_view HttpRequest::headerOr(std::string_view name) const {
    // An absent header and a present but empty header both give an empty view.
    return header(name).value_or(std::string_view());
}

std::string_view HttpRequest::pathName() const {
    std::string_view path = target;
    // "/check.htm?x=1" becomes "check.htm" and "/" becomes "". The path is not percent-decoded.
    path = path.substr(0, path.find('?'));
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    return path;
}

std::string_view HttpRequest::query() const {
    const size_t mark = target.find('?');
    return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

std::optional<std::string_view> HttpRequest::hostName() const {
    auto host = header("Host");
    if (!host) {
        return std::nullopt;
    }
    std::string_view name = *host;
    // A bracketed literal is cut just after its closing bracket, which drops the port. If no
    // closing bracket follows, the whole value is returned.
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        return close == std::string_view::npos ? name : name.substr(0, close + 1);
    }
    return name.substr(0, name.find(':'));
}

std::optional<std::string_view> HttpRequest::cookie(std::string_view name) const {
    // Every Cookie header is searched in order. Pairs are split at ';', and names compare exactly,
    // with case kept. Given `a=1; sid="xyz"`, cookie("sid") returns xyz without its quotes.
    for (const auto& [key, value] : headers) {
        if (!equalsIgnoreCase(key, "Cookie")) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t semicolon = rest.find(';');
            const std::string_view pair = trimBlanks(rest.substr(0, semicolon));
            const size_t equals = pair.find('=');
            if (equals != std::string_view::npos && trimBlanks(pair.substr(0, equals)) == name) {
                std::string_view cookieValue = trimBlanks(pair.substr(equals + 1));
                if (cookieValue.size() >= 2 && cookieValue.front() == '"' && cookieValue.back() == '"') {
                    cookieValue = cookieValue.substr(1, cookieValue.size() - 2);
                }
                return cookieValue;
            }
            if (semicolon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(semicolon + 1);
        }
    }
    return std::nullopt;
}

bool HttpRequest::isWebSocketUpgrade() const {
    if (method != HttpMethod::Get) {
        return false;
    }
    const auto upgrade = header("Upgrade");
    const auto key = header("Sec-WebSocket-Key");
    // A GET is required, with an Upgrade list naming websocket in any case and a non-empty
    // Sec-WebSocket-Key.
    return upgrade && key && !key->empty() && containsTokenIgnoreCase(*upgrade, "websocket");
}

// ---- Parsing ---------------------------------------------------------------------------------

ParsedRequest parseHttpRequest(std::string_view block) {
    ParsedRequest result;
    // Each refusal clears any partly built request, so the result holds either a request or a
    // reason, never both.
    auto refuse = [&](HttpRefusal why) {
        result.request.reset();
        result.refusal = why;
        return result;
    };
    if (block.size() > kMaxHeaderBlock) {
        return refuse(HttpRefusal::HeaderTooLarge);
    }
    if (block.size() < kEndOfBlock.size() || block.substr(block.size() - 4) != kEndOfBlock) {
        return refuse(HttpRefusal::BadRequest);
    }
    // Because the block now ends in CRLF, every find("\r\n") below succeeds. A block of just CRLF
    // CRLF leaves an empty request line, which is refused as NotImplemented.
    block.remove_suffix(2); // every line, the last one too, now ends in CRLF

    HttpRequest request;
    const size_t lineEnd = block.find("\r\n");
    const std::string_view line = block.substr(0, lineEnd);
    block.remove_prefix(lineEnd + 2);

    // Methods are matched case-sensitively with their trailing space; any other method is answered
    // with 501.
    if (line.starts_with("GET ")) {
        request.method = HttpMethod::Get;
    } else if (line.starts_with("POST ")) {
        request.method = HttpMethod::Post;
    } else {
        return refuse(HttpRefusal::NotImplemented);
    }
    // The method prefix guarantees a first space. A missing second space, or two spaces in a row
    // as in "GET  HTTP/1.1", leaves no target and is refused.
    const size_t targetStart = line.find(' ') + 1;
    const size_t targetEnd = line.find(' ', targetStart);
    if (targetEnd == std::string_view::npos || targetEnd == targetStart) {
        return refuse(HttpRefusal::BadRequest);
    }
    request.target = line.substr(targetStart, targetEnd - targetStart);
    request.version = line.substr(targetEnd + 1);
    // The version must be exactly eight characters beginning "HTTP/1.", so extra text after it is
    // refused. A NUL byte anywhere in the request line is also refused.
    if (request.target.front() != '/' || !request.version.starts_with("HTTP/1.") ||
        request.version.size() != 8 || line.find_first_of(std::string_view("\0", 1)) != std::string::npos) {
        return refuse(HttpRefusal::BadRequest);
    }

    while (!block.empty()) {
        const size_t end = block.find("\r\n");
        const std::string_view headerLine = block.substr(0, end);
        block.remove_prefix(end + 2);
        const size_t colon = headerLine.find(':');
        // Folded continuation lines and names with blanks are how request smuggling starts.
        if (colon == std::string_view::npos || colon == 0 ||
            headerLine.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
            return refuse(HttpRefusal::BadRequest);
        }
        // Names are stored as sent and values are trimmed. Duplicate headers are all kept.
        request.headers.emplace_back(std::string(headerLine.substr(0, colon)),
                                     std::string(trimBlanks(headerLine.substr(colon + 1))));
    }

    // The checks run after every line has been split. The first header that refuses decides the
    // answer: a bad Content-Length placed before Transfer-Encoding gives 400, not 501.
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoreCase(name, "Content-Length")) {
            const auto length = parseDecimal(value);
            // Twenty nines are all digits but exceed 64 bits, so they give 413. "12x" gives 400.
            if (!length && value.find_first_not_of("0123456789") == std::string::npos && !value.empty()) {
                return refuse(HttpRefusal::PayloadTooLarge); // digits only, but over 64 bits
            }
            // Repeated lengths must agree by value, so "05" and "5" pass while "5" and "6" are
            // refused.
            if (!length || (request.contentLength && *request.contentLength != *length)) {
                return refuse(HttpRefusal::BadRequest);
            }
            // 4294967295 is accepted; 4294967296 gives 413.
            if (*length > kMaxContentLength) {
                return refuse(HttpRefusal::PayloadTooLarge);
            }
            request.contentLength = length;
        } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
            return refuse(HttpRefusal::NotImplemented);
        } else if (equalsIgnoreCase(name, "Expect")) {
            if (!equalsIgnoreCase(value, "100-continue")) {
                return refuse(HttpRefusal::BadRequest);
            }
            request.expectContinue = true;
        }
    }
    result.request = std::move(request);
    return result;
}

// ---- Reader ----------------------------------------------------------------------------------

HttpRequestReader::HttpRequestReader() {
    m_block.reserve(1024);
}

HttpRequestReader::Status HttpRequestReader::feed(std::span<const uint8_t>& input) {
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const Status status = feed(text);
    // The string overload shortens text by what it took. With 100 bytes in and 40 left, the span
    // moves to its last 40 bytes.
    input = input.subspan(input.size() - text.size());
    return status;
}

HttpRequestReader::Status HttpRequestReader::feed(std::string_view& input) {
    // After Complete or Refused nothing more is taken and the same status returns until reset().
    if (m_status != Status::NeedMore) {
        return m_status;
    }
    // Only the tail of what is held can begin the empty line, so each byte is searched once.
    const size_t searchFrom = m_block.size() >= 3 ? m_block.size() - 3 : 0;
    // While the status is NeedMore, at most kMaxHeaderBlock bytes are held, so room is at least 1.
    // Holding one extra byte is how an oversized block is detected.
    const size_t room = kMaxHeaderBlock + 1 - m_block.size();
    const size_t take = std::min(input.size(), room);
    const size_t heldBefore = m_block.size();
    m_block.append(input.substr(0, take));

    const size_t end = m_block.find(kEndOfBlock, searchFrom);
    if (end == std::string::npos) {
        // Without a terminator, every appended byte counts as taken.
        input.remove_prefix(take);
        if (m_block.size() > kMaxHeaderBlock) {
            m_refusal = HttpRefusal::HeaderTooLarge;
            m_status = Status::Refused;
        }
        return m_status;
    }
    const size_t blockSize = end + kEndOfBlock.size();
    // Only the bytes up to the terminator leave the input. With 10 held and the terminator ending
    // at 40, 30 bytes are taken and the rest stays for the body.
    input.remove_prefix(blockSize - heldBefore);
    // Bytes appended beyond the terminator are dropped, because they still lie in the input.
    m_block.resize(blockSize);

    // A terminator that ends on the extra byte makes a block one over the limit, which the parser
    // refuses as HeaderTooLarge.
    ParsedRequest parsed = parseHttpRequest(m_block);
    if (parsed.request) {
        m_request = std::move(parsed.request);
        m_status = Status::Complete;
    } else {
        m_refusal = parsed.refusal;
        m_status = Status::Refused;
    }
    return m_status;
}

void HttpRequestReader::reset() {
    // clear() keeps the buffer's capacity for the next request.
    m_block.clear();
    m_request.reset();
    m_refusal = HttpRefusal::None;
    m_status = Status::NeedMore;
}

// ---- Text helpers ----------------------------------------------------------------------------

std::string urlDecode(std::string_view text) {
    return decode(text, false);
}

std::string formDecode(std::string_view text) {
    return decode(text, true);
}

// Names are compared before decoding, so an encoded name never matches. The first match wins, and
// a pair without '=' is skipped. In "a=1&b=x+y", field b is "x y".
std::optional<std::string> formField(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return formDecode(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        body.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// ---- Byte ranges -----------------------------------------------------------------------------

RangeHeader parseRangeHeader(std::optional<std::string_view> value) {
    RangeHeader header;
    if (!value) {
        return header;
    }
    // From here on, any malformed header yields Ignored, so the whole file is sent.
    header.kind = RangeHeader::Kind::Ignored;
    std::string_view text = trimBlanks(*value);
    constexpr std::string_view kUnit = "bytes=";
    // The unit is matched without regard to case, so "Bytes=" is accepted too.
    if (text.size() < kUnit.size() || !equalsIgnoreCase(text.substr(0, kUnit.size()), kUnit)) {
        return header;
    }
    text.remove_prefix(kUnit.size());

    std::vector<RangeSpec> ranges;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view item = trimBlanks(text.substr(0, comma));
        if (!item.empty()) { // RFC 9110 lets empty list elements stand
            // The test runs before the item is parsed, so a sixth non-empty item gives TooMany
            // even when it is malformed.
            if (ranges.size() == kMaxRanges) {
                header.kind = RangeHeader::Kind::TooMany;
                return header;
            }
            // Items are split at the first dash: "-500" has only a last value and "100-" only a
            // first.
            const size_t dash = item.find('-');
            if (dash == std::string_view::npos) {
                return header;
            }
            RangeSpec wanted;
            const std::string_view first = item.substr(0, dash);
            const std::string_view last = item.substr(dash + 1);
            if (!first.empty()) {
                wanted.first = parseDecimal(first);
                if (!wanted.first) {
                    return header;
                }
            }
            if (!last.empty()) {
                wanted.last = parseDecimal(last);
                if (!wanted.last) {
                    return header;
                }
            }
            // A bare "-" or a reversed "5-3" makes the header Ignored.
            if ((!wanted.first && !wanted.last) || (wanted.first && wanted.last && *wanted.last < *wanted.first)) {
                return header;
            }
            ranges.push_back(wanted);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    // A list of only empty elements, such as "bytes=,", is Ignored.
    if (ranges.empty()) {
        return header;
    }
    header.kind = RangeHeader::Kind::Ranges;
    header.ranges = std::move(ranges);
    return header;
}

ByteRange resolveByteRange(const RangeHeader& header, uint64_t fileSize) {
    ByteRange whole{ByteRange::Kind::Whole, 0, fileSize};
    if (header.kind != RangeHeader::Kind::Ranges) {
        return whole;
    }
    bool any = false;
    uint64_t spanFirst = 0;
    uint64_t spanEnd = 0; // one past the last byte
    for (const RangeSpec& wanted : header.ranges) {
        uint64_t first = 0;
        uint64_t end = 0;
        // Suffix ranges of zero bytes, and any suffix against an empty file, are skipped.
        if (!wanted.first) {
            // Suffix: the last n bytes, or the whole file when it is shorter than n.
            if (*wanted.last == 0 || fileSize == 0) {
                continue;
            }
            // For a 1000-byte file, "-200" gives bytes 800 to 999, and "-5000" gives the whole
            // file.
            first = fileSize - std::min(*wanted.last, fileSize);
            end = fileSize;
        } else {
            if (*wanted.first >= fileSize) {
                continue;
            }
            first = *wanted.first;
            // For a 1000-byte file, "0-1999" ends at min(1999, 999) + 1 = 1000.
            end = wanted.last ? std::min(*wanted.last, fileSize - 1) + 1 : fileSize;
        }
        // The span covers every satisfiable range, including any gap: "0-99,500-599" becomes first
        // 0 and length 600.
        spanFirst = any ? std::min(spanFirst, first) : first;
        spanEnd = any ? std::max(spanEnd, end) : end;
        any = true;
    }
    // When every range was skipped, none is satisfiable, and the answer is 416.
    if (!any) {
        return {ByteRange::Kind::Unsatisfiable, 0, 0};
    }
    return {ByteRange::Kind::Partial, spanFirst, spanEnd - spanFirst};
}

} // namespace zv
