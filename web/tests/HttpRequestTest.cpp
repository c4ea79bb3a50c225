// Request assembly, header parsing, the limits, URL decoding and byte ranges.
#include "web/HttpRequest.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Two pipelined requests in one stream: a GET with mixed-case header names, cookies whose names
// contain "zelv" as a suffix, and a Range, followed by a POST with a 12-byte body.
constexpr std::string_view kTwoRequests = "GET /pic%20one.jpg?x=1 HTTP/1.1\r\n"
                                          "host: example.org:2013\r\n"
                                          "COOKIE: a=1; zelv=ABCD; xzelv=no\r\n"
                                          "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                          "Range: bytes=0-0\r\n"
                                          "\r\n"
                                          "POST /login HTTP/1.1\r\nContent-Length: 12\r\n\r\nuf=a&pw=b&c=";

// pathName drops the leading slash and the query but does not URL-decode, hostName drops the port,
// cookie names match exactly so "zel" is absent and "xzelv" does not shadow "zelv", and header
// lookup ignores case.
void expectFirstRequest(const HttpRequest& r) {
    EXPECT_EQ(r.method, HttpMethod::Get);
    EXPECT_EQ(r.target, "/pic%20one.jpg?x=1");
    EXPECT_EQ(r.pathName(), "pic%20one.jpg");
    EXPECT_EQ(r.query(), "x=1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.hostName(), "example.org");
    EXPECT_EQ(r.cookie("zelv"), "ABCD");
    EXPECT_EQ(r.cookie("a"), "1");
    EXPECT_FALSE(r.cookie("zel"));
    EXPECT_EQ(r.headerOr("if-modified-since"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(r.headerOr("RANGE"), "bytes=0-0");
    EXPECT_FALSE(r.contentLength);
}

TEST(HttpRequestReader, WholeStreamInOnePiece) {
    HttpRequestReader reader;
    std::string_view input = kTwoRequests;
    // feed advances the view past the bytes it consumed.
    ASSERT_EQ(reader.feed(input), HttpRequestReader::Status::Complete);
    expectFirstRequest(reader.request());
    // The reader stops at the empty line; the next request is untouched.
    EXPECT_TRUE(input.starts_with("POST /login"));

    // reset is needed before the reader can start the next request.
    reader.reset();
    ASSERT_EQ(reader.feed(input), HttpRequestReader::Status::Complete);
    EXPECT_EQ(reader.request().method, HttpMethod::Post);
    EXPECT_EQ(reader.request().contentLength, 12u);
    // The body is left in the input for the caller to read.
    EXPECT_EQ(input, "uf=a&pw=b&c=");
}

TEST(HttpRequestReader, ByteByByte) {
    HttpRequestReader reader;
    const std::string_view all = kTwoRequests;
    size_t pos = 0;
    HttpRequestReader::Status status = HttpRequestReader::Status::NeedMore;
    // Every single byte is consumed, checked by one becoming empty, until the reader reports
    // Complete.
    while (status == HttpRequestReader::Status::NeedMore && pos < all.size()) {
        std::string_view one = all.substr(pos, 1);
        status = reader.feed(one);
        EXPECT_TRUE(one.empty());
        ++pos;
    }
    ASSERT_EQ(status, HttpRequestReader::Status::Complete);
    // pos ends exactly at the offset of "POST", so the reader took the blank line and nothing
    // more.
    EXPECT_EQ(all.substr(0, pos).size(), all.find("POST"));
    expectFirstRequest(reader.request());
}

TEST(HttpRequestReader, HeaderBlockOverLimitIsRefused) {
    HttpRequestReader reader;
    // The fill alone already exceeds the limit and no blank line ever arrives, so the reader
    // refuses without waiting for the end of the header block.
    std::string request = "GET / HTTP/1.1\r\nX-Fill: " + std::string(kMaxHeaderBlock, 'a');
    std::string_view input = request;
    EXPECT_EQ(reader.feed(input), HttpRequestReader::Status::Refused);
    EXPECT_EQ(reader.refusal(), HttpRefusal::HeaderTooLarge);
    EXPECT_TRUE(refusalResponse(reader.refusal()).starts_with("HTTP/1.1 431 "));

    // Just inside the limit is fine.
    HttpRequestReader fits;
    std::string ok = "GET / HTTP/1.1\r\nX-Fill: ";
    // The prefix is 24 bytes (16 for the request line plus 8 for "X-Fill: "). Adding
    // kMaxHeaderBlock - 28 fill bytes and the 4 bytes of the two CRLFs totals exactly
    // kMaxHeaderBlock, so the limit includes the terminating blank line and is inclusive.
    ok += std::string(kMaxHeaderBlock - ok.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(ok.size(), kMaxHeaderBlock);
    std::string_view okInput = ok;
    EXPECT_EQ(fits.feed(okInput), HttpRequestReader::Status::Complete);
}

struct RefusalCase {
    const char* name;
    std::string_view block;
    HttpRefusal refusal;
};

// Each case's name becomes its test name through the generator lambda at the end of the
// instantiation.
class HttpRequestRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(HttpRequestRefusal, IsRefused) {
    // parseHttpRequest takes one complete header block and returns either a request or a refusal.
    const auto parsed = parseHttpRequest(GetParam().block);
    EXPECT_FALSE(parsed.request);
    EXPECT_EQ(parsed.refusal, GetParam().refusal);
}

// Lengths from 2^32 upward are too large. A negative length, two length headers that differ only
// in letter case of the name but disagree in value, a missing version, a folded line, a blank
// before the colon and an Expect other than 100-continue are bad requests. Chunked bodies and PUT
// are not implemented.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpRequestRefusal,
    testing::Values(
        RefusalCase{"Length4GiB", "POST /upload HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n",
                    HttpRefusal::PayloadTooLarge},
        RefusalCase{"LengthHuge", "POST /upload HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                    HttpRefusal::PayloadTooLarge},
        RefusalCase{"LengthSigned", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                    HttpRefusal::BadRequest},
        RefusalCase{"LengthTwiceDiffering",
                    "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-length: 2\r\n\r\n",
                    HttpRefusal::BadRequest},
        RefusalCase{"Chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                    HttpRefusal::NotImplemented},
        RefusalCase{"OtherMethod", "PUT /x HTTP/1.1\r\n\r\n", HttpRefusal::NotImplemented},
        RefusalCase{"NoVersion", "GET /x\r\n\r\n", HttpRefusal::BadRequest},
        RefusalCase{"FoldedLine", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HttpRefusal::BadRequest},
        RefusalCase{"BlankInName", "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", HttpRefusal::BadRequest},
        RefusalCase{"OddExpect", "POST /x HTTP/1.1\r\nExpect: 200-ok\r\n\r\n", HttpRefusal::BadRequest}),
    [](const auto& info) { return std::string(info.param.name); });

// 4294967295 is 2^32 - 1, one below the refused Length4GiB case; the lower-case "length" shows
// header names match regardless of case.
TEST(HttpRequest, LengthJustBelow4GiBIsAccepted) {
    const auto parsed = parseHttpRequest("POST /upload HTTP/1.1\r\nContent-length: 4294967295\r\n"
                                         "Expect: 100-continue\r\n\r\n");
    ASSERT_TRUE(parsed.request);
    EXPECT_EQ(parsed.request->contentLength, 4294967295u);
    EXPECT_TRUE(parsed.request->expectContinue);
}

TEST(HttpRequest, WebSocketUpgradeNeedsTokenAndKey) {
    // An upgrade needs websocket as one comma-separated token of Upgrade, in any case, plus a
    // Sec-WebSocket-Key; a header merely ending in "Upgrade" does not count.
    auto upgrade = [](std::string_view block) {
        return parseHttpRequest(block).request->isWebSocketUpgrade();
    };
    EXPECT_TRUE(upgrade("GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nSec-WebSocket-Key: abc\r\n\r\n"));
    EXPECT_TRUE(upgrade("GET / HTTP/1.1\r\nupgrade: h2c, websocket\r\nsec-websocket-key: abc\r\n\r\n"));
    EXPECT_FALSE(upgrade("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"));
    EXPECT_FALSE(upgrade("GET / HTTP/1.1\r\nX-Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n\r\n"));
}

TEST(HttpRequest, HostWithIpv6Literal) {
    const auto parsed = parseHttpRequest("GET / HTTP/1.1\r\nHost: [::1]:2013\r\n\r\n");
    // The bracketed IPv6 literal is kept whole, and only the port after the closing bracket is
    // dropped.
    EXPECT_EQ(parsed.request->hostName(), "[::1]");
}

TEST(UrlDecode, EscapesAndLeftovers) {
    // Escapes decode in either hex case, while an escape that is cut short or not hex stays
    // literal.
    EXPECT_EQ(urlDecode("a%20b%2Fc%2fd"), "a b/c/d");
    EXPECT_EQ(urlDecode("100%"), "100%");
    EXPECT_EQ(urlDecode("%4"), "%4");
    EXPECT_EQ(urlDecode("%zz%41"), "%zzA");
    // urlDecode leaves '+' alone, %00 yields a real NUL byte, and formDecode additionally turns
    // '+' into a space while %2B still gives '+'.
    EXPECT_EQ(urlDecode("a+b"), "a+b");
    EXPECT_EQ(urlDecode("%00x"), std::string("\0x", 2));
    EXPECT_EQ(formDecode("a+b%2B"), "a b+");
}

TEST(FormField, FieldsAreSplitBeforeDecoding) {
    // Fields are split on '&' before decoding, so an encoded & or = inside a value cannot start a
    // new field.
    EXPECT_EQ(formField("uf=a%26pw%3Dx&pw=secret", "uf"), "a&pw=x");
    EXPECT_EQ(formField("uf=a%26pw%3Dx&pw=secret", "pw"), "secret");
    // Names match whole, so "xuf" is not "uf", and an empty value is an empty string rather than
    // absent.
    EXPECT_FALSE(formField("xuf=1", "uf"));
    EXPECT_EQ(formField("uf=", "uf"), "");
}

// ---- Byte ranges -----------------------------------------------------------------------------

struct RangeCase {
    const char* name;
    const char* header; // nullptr: no Range header
    uint64_t size;
    ByteRange::Kind kind;
    uint64_t first;
    uint64_t length;
};

class ByteRangeTable : public testing::TestWithParam<RangeCase> {};

TEST_P(ByteRangeTable, Resolves) {
    const auto& c = GetParam();
    // A null header pointer means the request had no Range header.
    const auto header = parseRangeHeader(c.header ? std::optional<std::string_view>(c.header) : std::nullopt);
    const ByteRange range = resolveByteRange(header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.length, c.length);
}

using K = ByteRange::Kind;
// For size 1000: "bytes=990-" gives first 990 and length 10, "-100" gives 900 and 100, and an end
// past the file is clipped to 999. Several ranges collapse into one span from the lowest start to
// the highest end, so 0-9 and 100-109 give 0 and 110, and unsatisfiable parts are dropped.
// Backwards, foreign, garbled or overflowing specs fall back to the whole file.
INSTANTIATE_TEST_SUITE_P(
    Table, ByteRangeTable,
    testing::Values(RangeCase{"NoHeader", nullptr, 1000, K::Whole, 0, 1000},
                    RangeCase{"FirstByte", "bytes=0-0", 1000, K::Partial, 0, 1},
                    RangeCase{"Middle", "bytes=10-19", 1000, K::Partial, 10, 10},
                    RangeCase{"OpenEnd", "bytes=990-", 1000, K::Partial, 990, 10},
                    RangeCase{"EndClipped", "bytes=900-5000", 1000, K::Partial, 900, 100},
                    RangeCase{"LastByte", "bytes=999-999", 1000, K::Partial, 999, 1},
                    RangeCase{"StartAtEnd", "bytes=1000-", 1000, K::Unsatisfiable, 0, 0},
                    RangeCase{"StartBeyondEnd", "bytes=5000-6000", 1000, K::Unsatisfiable, 0, 0},
                    RangeCase{"Suffix", "bytes=-100", 1000, K::Partial, 900, 100},
                    RangeCase{"SuffixLongerThanFile", "bytes=-5000", 1000, K::Partial, 0, 1000},
                    RangeCase{"SuffixZero", "bytes=-0", 1000, K::Unsatisfiable, 0, 0},
                    RangeCase{"EmptyFile", "bytes=0-0", 0, K::Unsatisfiable, 0, 0},
                    RangeCase{"SuffixOfEmptyFile", "bytes=-1", 0, K::Unsatisfiable, 0, 0},
                    RangeCase{"BackwardsIgnored", "bytes=20-10", 1000, K::Whole, 0, 1000},
                    RangeCase{"OtherUnitIgnored", "items=0-1", 1000, K::Whole, 0, 1000},
                    RangeCase{"GarbageIgnored", "bytes=a-b", 1000, K::Whole, 0, 1000},
                    RangeCase{"OverflowIgnored", "bytes=0-99999999999999999999999", 1000, K::Whole, 0, 1000},
                    RangeCase{"TwoRangesSpanned", "bytes=0-9, 100-109", 1000, K::Partial, 0, 110},
                    RangeCase{"UnsatisfiablePartDropped", "bytes=5000-, 10-19", 1000, K::Partial, 10, 10},
                    RangeCase{"FiveRanges", "bytes=0-0,2-2,4-4,6-6,8-8", 1000, K::Partial, 0, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteRange, SixRangesAreRefused) {
    // Five ranges is the most accepted; a sixth makes the header TooMany.
    EXPECT_EQ(parseRangeHeader("bytes=0-0,2-2,4-4,6-6,8-8,10-10").kind, RangeHeader::Kind::TooMany);
    EXPECT_EQ(parseRangeHeader("bytes=0-0,2-2,4-4,6-6,8-8").kind, RangeHeader::Kind::Ranges);
}

} // namespace
} // namespace zv
