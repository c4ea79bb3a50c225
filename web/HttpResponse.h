// The texts of the web server's answers: status lines, header lines and the small fixed pages.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kServerName = "halvor.svr";
// Extra header text of a response until a route replaces it.
inline constexpr std::string_view kDefaultExtraHeaders = "Content-Type: text/html\r\n";
// Name of the login cookie.
inline constexpr std::string_view kLoginCookieName = "zelv";
inline constexpr std::string_view kNoFileBody = "no file!";

// "Sun, 06 Nov 1994 08:49:37 GMT": English names whatever the locale, always UTC.
std::string httpDate(std::time_t time);

// ---- Status lines and header tails -----------------------------------------------------------

// "HTTP/1.1 200 OK" (or "206 OK" for a range) and the Last-Modified line.
std::string okStatusLines(std::time_t lastModified);
std::string partialStatusLines(std::time_t lastModified);
inline constexpr std::string_view kNotFoundStatusLine = "HTTP/1.1 404 Not Found\r\n";
inline constexpr std::string_view kRangeNotSatisfiableStatusLine = "HTTP/1.1 416 Range Not Satisfiable\r\n";

// Server, Content-Length, Connection and the extra header text, then the empty line.
std::string headerTail(uint64_t contentLength, std::string_view extraHeaders);

// The whole head of the live MP3 stream (no length: it runs until the listener leaves).
std::string mp3StreamHead(std::string_view extraHeaders);

// 304 for a request whose If-Modified-Since named exactly the time of the content.
std::string notModifiedResponse(std::string_view ifModifiedSince);

// "Content-Range: bytes first-last/size"; last is inclusive.
std::string contentRangeLine(uint64_t first, uint64_t last, uint64_t size);
// "Content-Range: bytes */size" for a range that lies wholly outside the file.
std::string unsatisfiedRangeLine(uint64_t size);

// Extra header text for a shared file: the picture types and ".txt"/".html" are shown in the
// browser, everything else is sent as an attachment under its own name.
std::string extraHeadersForFile(std::string_view fileName);
// The file name in a quoted Content-Disposition, with CR, LF, NUL, double quotes and backslashes
// taken out so that it can neither end the header line nor the quoted string.
std::string attachmentHeaders(std::string_view fileName);

// "Set-Cookie: zelv=TOKEN; path=/" and the line that clears the cookie.
std::string setCookieLine(std::string_view token);
inline constexpr std::string_view kClearCookieLine =
    "Set-Cookie: zelv=; expires=Thu,14 Jan 1977 13:23:28 GMT; path=/\r\n";

// The interim answer to an upload before its body is read.
std::string continueResponse(std::time_t now);

// A fixed page with its head: kept alive (HTTP/1.1) or closing (HTTP/1.0, Connection: close).
std::string pageResponse(std::time_t now, std::string_view body, bool keepAlive);

// ---- Pages -----------------------------------------------------------------------------------

// The texts with Chinese in them are GBK, as the charset of their pages says.
std::string_view redirectPage();
std::string_view badLoginPage();
std::string_view notLoggedInPage();
// fileName is the GBK name of the uploaded file; characters that could end the script string or
// the tag are left out of the page.
std::string uploadDonePage(std::string_view fileName);
// The check page: its title is the number of logged-in viewers.
std::string checkPage(int viewerCount);
// Sent in place of a page when the request named a host this sharer is not bound to.
std::string_view wrongHostPage();

} // namespace zv
