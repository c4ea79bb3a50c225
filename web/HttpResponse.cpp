// The texts of the web server's answers: status lines, header lines and the small fixed pages.
#include "web/HttpResponse.h"

#include "common/Text.h"

#include <cstdio>

namespace zv {

namespace {

// Builds the raw text of HTTP answers as strings. Each status or header helper returns lines
// ending in CRLF. headerTail, mp3StreamHead, notModifiedResponse, continueResponse and
// pageResponse also add the empty line that ends a head. A caller builds a full head by joining a
// status helper, optional range or cookie lines and headerTail, whose extra-header text usually
// comes from extraHeadersForFile. Dates use fixed English day and month names rather than the
// locale, and the Chinese pages are converted to GBK once and kept in function-local statics.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Changes only ASCII A to Z and leaves bytes above 0x7F alone, so multibyte names keep their
// bytes; used so that ".JPG" matches ".jpg".
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Converts the page text with utf8ToGbk so that its bytes match the gb2312 charset that
// kGbkPageHead declares.
std::string gbkPage(std::string_view utf8) {
    return utf8ToGbk(utf8);
}

// Shared opening of the GBK pages: it leaves an alert(' call open, so each page appends its
// message and must itself close the quote, the script, the body and the html.
constexpr std::string_view kGbkPageHead =
    "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><title>uploaded</title>"
    "<body><script>alert('";

} // namespace

std::string httpDate(std::time_t time) {
    std::tm parts{};
    // gmtime_r fills parts in UTC; if it fails, parts keeps its zero values and the text reads as
    // day 00 of January 1900.
    gmtime_r(&time, &parts);
    char text[64];
    // Example: time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", 29 characters, well inside the
    // 64-byte buffer.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[parts.tm_wday % 7],
                  parts.tm_mday, kMonthNames[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

std::string okStatusLines(std::time_t lastModified) {
    return "HTTP/1.1 200 OK\r\nLast-Modified: " + httpDate(lastModified) + "\r\n";
}

std::string partialStatusLines(std::time_t lastModified) {
    return "HTTP/1.1 206 OK\r\nLast-Modified: " + httpDate(lastModified) + "\r\n";
}

// extraHeaders is appended verbatim, so it must be whole lines each ending in CRLF; the final CRLF
// is the blank line that ends the head, e.g. length 5 gives "Content-Length: 5\r\nConnection:
// Keep-Alive\r\nContent-Type: text/html\r\n\r\n".
std::string headerTail(uint64_t contentLength, std::string_view extraHeaders) {
    std::string text = "Server: halvor.svr\r\nContent-Length: ";
    text += std::to_string(contentLength);
    text += "\r\nConnection: Keep-Alive\r\n";
    text += extraHeaders;
    text += "\r\n";
    return text;
}

// Carries no Content-Length, so under HTTP/1.1 the body ends only when the connection closes.
std::string mp3StreamHead(std::string_view extraHeaders) {
    std::string text = "HTTP/1.1 200 OK\r\nServer: halvor.svr\r\nConnection: Keep-Alive\r\n";
    text += extraHeaders;
    text += "\r\n";
    return text;
}

// Echoes the client's If-Modified-Since text as Last-Modified rather than formatting a time, so it
// matches what the client sent byte for byte; the blank line ends an answer that has no body.
std::string notModifiedResponse(std::string_view ifModifiedSince) {
    std::string text = "HTTP/1.1 304 Not Modified\r\nLast-Modified: ";
    text += ifModifiedSince;
    text += "\r\nAccept-Ranges: bytes\r\nServer: halvor.svr\r\n\r\n";
    return text;
}

// last is inclusive: the first 100 bytes of a 1000-byte file are "bytes 0-99/1000", a length of
// last - first + 1 = 100.
std::string contentRangeLine(uint64_t first, uint64_t last, uint64_t size) {
    return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(size) + "\r\n";
}

std::string unsatisfiedRangeLine(uint64_t size) {
    return "Content-Range: bytes */" + std::to_string(size) + "\r\n";
}

// rfind takes only the final extension, so "a.tar.gz" is judged by ".gz", and a name without a dot
// gets an empty extension and becomes an attachment.
std::string extraHeadersForFile(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    const std::string extension = dot == std::string_view::npos ? "" : lowerAscii(fileName.substr(dot));
    if (extension == ".jpg") {
        return "Content-Type: image/jpeg\r\n";
    }
    if (extension == ".png") {
        return "Content-Type: image/png\r\n";
    }
    if (extension == ".bmp") {
        return "Content-Type: image/bmp\r\n";
    }
    if (extension == ".gif") {
        return "Content-Type: image/gif\r\n";
    }
    // Any non-empty piece of ".txt.html" that starts with the dot: ".txt", ".htm", ".html", ".t"...
    if (extension.size() > 1 && std::string_view(".txt.html").find(extension) != std::string_view::npos) {
        // Case is folded first, so ".HTML" and ".TXT" are shown inline too, both labelled
        // text/html by kDefaultExtraHeaders.
        return std::string(kDefaultExtraHeaders);
    }
    // Everything else, including ".jpeg", is offered for download under its own name.
    return attachmentHeaders(fileName);
}

std::string attachmentHeaders(std::string_view fileName) {
    std::string text = "Content-Disposition: attachment; filename=\"";
    // Bytes from 0x80 up pass through, so GBK or UTF-8 names keep their multibyte characters
    // inside the quotes.
    for (char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            continue;
        }
        text += c;
    }
    text += "\"\r\nContent-Type: application/octet-stream\r\n";
    return text;
}

// The token goes in as is, so it must hold no ';' or CR/LF; the hex tokens from LoginTokenStore
// hold neither.
std::string setCookieLine(std::string_view token) {
    std::string text = "Set-Cookie: ";
    text += kLoginCookieName;
    text += '=';
    text += token;
    text += "; path=/\r\n";
    return text;
}

// Unlike kBareContinue in HttpSession, this interim answer carries server and date headers before
// its blank line.
std::string continueResponse(std::time_t now) {
    return "HTTP/1.1 100 Continue\r\nServer: halvor.svr\r\nLast-Modified: " + httpDate(now) +
           "\r\nX-Powered-By: ASP.NET\r\n\r\n";
}

// keepAlive chooses both the protocol version and the Connection header; Content-Length is
// body.size() in bytes, so each double-byte GBK character counts as two.
std::string pageResponse(std::time_t now, std::string_view body, bool keepAlive) {
    std::string text =
        keepAlive ? "HTTP/1.1 200 OK\r\nLast-Modified: " : "HTTP/1.0 200 OK\r\nLast-Modified: ";
    text += httpDate(now);
    text += "\r\nServer: halvor.svr\r\nContent-Length: ";
    text += std::to_string(body.size());
    text += keepAlive ? "\r\nConnection: Keep-Alive" : "\r\nConnection: close";
    text += "\r\nContent-Type: text/html\r\n\r\n";
    text += body;
    return text;
}

std::string_view redirectPage() {
    return "<html><title>uploaded</title><body><script>window.location=\"/\"</script></body></html>";
}

std::string_view badLoginPage() {
    // Built on the first call and reused; the returned view points into the static string, so it
    // stays valid for the life of the program.
    static const std::string page =
        gbkPage(std::string(kGbkPageHead) + "帐号密码有误！');window.location=\"/\"</script></body></html>");
    return page;
}

std::string_view notLoggedInPage() {
    static const std::string page =
        gbkPage(std::string(kGbkPageHead) + "未登录!');window.location=\"/\"</script></body></html>");
    return page;
}

std::string uploadDonePage(std::string_view fileName) {
    // Only the fixed head is cached; each call copies it and appends the filtered name.
    static const std::string head = gbkPage(std::string(kGbkPageHead) + "上传完成！");
    std::string page = head;
    for (size_t i = 0; i < fileName.size(); ++i) {
        const char c = fileName[i];
        const auto byte = static_cast<unsigned char>(c);
        // A lead byte of 0x81 or above is copied with its follower; a lone such byte at the end
        // fails the i + 1 test and is then dropped by the range check below.
        if (byte >= 0x81 && i + 1 < fileName.size()) {
            // A GBK pair: its second byte may be 0x5C and is no backslash to the browser.
            page += fileName.substr(i, 2);
            ++i;
            continue;
        }
        // Drops control bytes, 0x7F to 0x80 and every character that could close the alert string
        // or the script or start an entity, so "a'b<c.txt" shows as "abc.txt".
        if (byte < 0x20 || byte >= 0x7F || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' ||
            c == '&') {
            continue;
        }
        page += c;
    }
    page += "');parent.location=\"/\"</script></body></html>";
    return page;
}

std::string checkPage(int viewerCount) {
    // The count is readable by anyone who fetches this page; the script sends the parent frame
    // back to "/".
    return "<html><title>" + std::to_string(viewerCount) +
           "</title><body><script>parent.location=\"/\"</script></body></html>";
}

std::string_view wrongHostPage() {
    return "<html><title>zelv</title><body>This address does not serve this sharer.</body></html>";
}

} // namespace zv
