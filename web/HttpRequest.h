// Assembly and parsing of the HTTP requests that browsers send to the sharing port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// A header block larger than this is refused before it is complete.
inline constexpr size_t kMaxHeaderBlock = 16 * 1024;
// Uploads are written through 32-bit sizes further on; anything of 4 GiB or more is refused.
inline constexpr uint64_t kMaxContentLength = (uint64_t{1} << 32) - 1;

enum class HttpMethod { Get, Post };

// Why a request was refused; the value is the status code of the answer.
enum class HttpRefusal : int {
    None = 0,
    BadRequest = 400,
    PayloadTooLarge = 413,
    RangeNotSatisfiable = 416,
    HeaderTooLarge = 431,
    NotImplemented = 501,
};

// "HTTP/1.1 431 Request Header Fields Too Large" and the like: a complete answer with an empty
// body, after which the connection is closed.
std::string refusalResponse(HttpRefusal refusal);

// One parsed header block. The text views of the header values point into the request's own
// copy of the block, so a request can be moved around freely.
class HttpRequest {
  public:
    HttpMethod method = HttpMethod::Get;
    std::string target;  // as sent, with the leading "/" and any query
    std::string version; // "HTTP/1.1"

    // Header lines in the order received, names as sent, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<uint64_t> contentLength;
    bool expectContinue = false; // "Expect: 100-continue"

    // First header of that name (names compare without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
    // The header's value or "" when it is absent.
    std::string_view headerOr(std::string_view name) const;

    // The target without its leading "/" and without the query: "check.htm", "" for the root.
    std::string_view pathName() const;
    // The query after "?", without the "?" ("" when there is none).
    std::string_view query() const;
    // "Host" without the port (an IPv6 literal keeps its brackets); nullopt without a Host header.
    std::optional<std::string_view> hostName() const;
    // The value of cookie name in the "Cookie" header(s), compared exactly as cookies are.
    std::optional<std::string_view> cookie(std::string_view name) const;
    // The client asked to switch to WebSocket: an "Upgrade" header naming websocket and a key.
    bool isWebSocketUpgrade() const;
    bool isHttp10() const { return version == "HTTP/1.0"; }
};

// Parses a complete header block, from the request line up to and including the empty line.
// Refuses what cannot be answered safely: a bad request line, a line without ":", a
// Content-Length that is not a plain number or disagrees with a second one, a length of 4 GiB
// or more, and Transfer-Encoding (bodies are always sized by Content-Length here).
struct ParsedRequest {
    std::optional<HttpRequest> request;
    HttpRefusal refusal = HttpRefusal::None;
};
ParsedRequest parseHttpRequest(std::string_view headerBlock);

// Collects the header block of one request from bytes that arrive in pieces of any size and never
// takes a byte beyond the empty line, so that a body or a following request stays in the input.
//
//     std::span<const uint8_t> input = received;
//     switch (reader.feed(input)) { ... }  // input now starts behind what was taken
class HttpRequestReader {
  public:
    enum class Status {
        NeedMore, // the empty line has not arrived yet
        Complete, // request() holds the parsed request
        Refused,  // refusal() says why; the connection is answered and closed
    };

    HttpRequestReader();

    Status feed(std::span<const uint8_t>& input);
    Status feed(std::string_view& input);

    const HttpRequest& request() const { return *m_request; }
    HttpRequest takeRequest() { return std::move(*m_request); }
    HttpRefusal refusal() const { return m_refusal; }
    // Bytes of an unfinished header block held so far.
    size_t buffered() const { return m_block.size(); }

    // Ready for the next request on the same connection.
    void reset();

  private:
    std::string m_block;
    std::optional<HttpRequest> m_request;
    HttpRefusal m_refusal = HttpRefusal::None;
    Status m_status = Status::NeedMore;
};

// ---- Text helpers ----------------------------------------------------------------------------

// "%" and two hexadecimal digits become one byte; a "%" without two digits after it is kept as
// it is. "+" stays "+" (paths); formDecode() below turns it into a blank (form fields).
std::string urlDecode(std::string_view text);
std::string formDecode(std::string_view text);

// The value of field name in an application/x-www-form-urlencoded body, decoded; nullopt when
// the field is absent.
std::optional<std::string> formField(std::string_view body, std::string_view name);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// ---- Byte ranges -----------------------------------------------------------------------------

// More ranges than this in one "Range" header are refused with 416.
inline constexpr size_t kMaxRanges = 5;

// One range as written: "a-b", "a-" (no last) or "-n" (no first: the last n bytes).
struct RangeSpec {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;
};

struct RangeHeader {
    enum class Kind {
        Absent,  // no "Range" header
        Ignored, // not a byte range this server understands: the whole file is sent
        TooMany, // more than kMaxRanges ranges: refused
        Ranges,
    };
    Kind kind = Kind::Absent;
    std::vector<RangeSpec> ranges;
};
RangeHeader parseRangeHeader(std::optional<std::string_view> value);

// What a range request yields for a file of a given size.
struct ByteRange {
    enum class Kind {
        Whole,         // no usable range: 200 and the whole file
        Partial,       // 206 with "bytes first-last/size"
        Unsatisfiable, // 416 with "bytes */size" and an empty body
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t length = 0; // bytes to send
};
// A last byte beyond the end is clipped; a suffix longer than the file means the whole file; a
// first byte at or beyond the end cannot be served. Several ranges are served as the one span
// that covers them all (one part, so no multipart answer is needed).
ByteRange resolveByteRange(const RangeHeader& header, uint64_t fileSize);

} // namespace zv
