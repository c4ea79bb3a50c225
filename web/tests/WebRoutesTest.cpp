// The route table: built-in content, shared files with ranges and 304, login, upload checks.
#include "web/WebRoutes.h"

#include "web/HttpResponse.h"
#include "web/tests/FakeWebContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv {
namespace {

using testing::HasSubstr;
using testing::Not;

// Time the fake environment reports as now; generated pages carry it as their Last-Modified date.
constexpr std::time_t kNow = 1'765'500'000;
// Modification time of every shared file in the fixture, earlier than kNow, so the 304 checks on
// files compare against this value and not the current time.
constexpr std::time_t kFileTime = 1'600'000'000;

// Each test gets a fresh fake context, an empty login token store and an environment, so logins
// and lookups never carry over from one test to the next.
class WebRoutesTest : public testing::Test {
  protected:
    // Three shared files cover the cases the tests need: a 1000-byte download for ranges, a
    // 10-byte picture with an upper-case extension, and a zero-length file. The peer address and
    // tick feed the token store, which ties a token to the address it was issued to.
    WebRoutesTest() {
        context.files["movie.bin"] = {"/share/movie.bin", 1000, kFileTime};
        context.files["photo.JPG"] = {"/share/photo.JPG", 10, kFileTime};
        context.files["empty.bin"] = {"/share/empty.bin", 0, kFileTime};
        environment.peerAddress = "10.0.0.5";
        environment.now = kNow;
        environment.tickMs = 5000;
    }

    // Adds the blank line that ends the head. The parse must succeed; the body goes to
    // routeRequest separately and is not parsed with the head.
    WebResponse answer(std::string requestHead, std::string_view body = {}) {
        requestHead += "\r\n";
        const auto parsed = parseHttpRequest(requestHead);
        EXPECT_TRUE(parsed.request) << requestHead;
        return routeRequest(*parsed.request, body, context, tokens, environment);
    }

    // Posts a form with the user field and a password field, then pulls the token out of the
    // Set-Cookie header. It returns an empty string when no cookie is set, as with a wrong
    // password or a rejected name.
    std::string login(std::string_view user) {
        const std::string body = "uf=" + std::string(user) + "&pw=x";
        const auto response =
            answer("POST /login HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", body);
        const size_t at = response.bytes.find("Set-Cookie: zelv=");
        if (at == std::string::npos) {
            return {};
        }
        // 17 is the length of "Set-Cookie: zelv=" (12 + 5); the token runs from there to the next
        // semicolon.
        const size_t begin = at + 17;
        return response.bytes.substr(begin, response.bytes.find(';', begin) - begin);
    }

    test::FakeWebContext context;
    LoginTokenStore tokens;
    RequestEnvironment environment;
};

// The title carries the viewer count, here the 3 the fake context reports, and the page sends the
// browser back to the root.
TEST_F(WebRoutesTest, CheckPageTitleIsViewerCount) {
    const auto r = answer("GET /check.htm HTTP/1.1\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::Send);
    EXPECT_THAT(r.bytes, HasSubstr("<html><title>3</title><body><script>parent.location=\"/\"</script>"));
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200 OK\r\nLast-Modified: " + httpDate(kNow) + "\r\n"));
}

// "-" stands for no login. The query string on /play does not stop it from matching the player
// page.
TEST_F(WebRoutesTest, ViewerPageKnowsTheLogin) {
    EXPECT_THAT(answer("GET / HTTP/1.1\r\n").bytes, HasSubstr("\r\n\r\n<viewer>-"));
    EXPECT_THAT(answer("GET /play?x HTTP/1.1\r\n").bytes, HasSubstr("\r\n\r\n<player>-"));
    const std::string token = login("alice");
    ASSERT_FALSE(token.empty());
    EXPECT_THAT(answer("GET / HTTP/1.1\r\nCookie: zelv=" + token + "\r\n").bytes, HasSubstr("<viewer>alice"));
    // The same cookie from another address is no login.
    environment.peerAddress = "10.0.0.6";
    EXPECT_THAT(answer("GET / HTTP/1.1\r\nCookie: zelv=" + token + "\r\n").bytes, HasSubstr("<viewer>-"));
}

TEST_F(WebRoutesTest, BuiltinContentMustFitTheSendBuffer) {
    // Grow the page until head and page are exactly 10 bytes short of the 65,536-byte buffer.
    context.pageFill = 65000;
    // The first request measures the page at fill 65000, and the difference to 65526 is added, so
    // the second request comes out at exactly 65526 bytes. One byte more, 65527, already gets 404,
    // so built-in content must leave at least ten bytes of the buffer free.
    context.pageFill += 65526 - answer("GET / HTTP/1.1\r\n").bytes.size();
    const auto fits = answer("GET / HTTP/1.1\r\n");
    EXPECT_EQ(fits.bytes.size(), 65526u);
    EXPECT_TRUE(fits.bytes.starts_with("HTTP/1.1 200 OK"));
    context.pageFill += 1;
    EXPECT_TRUE(answer("GET / HTTP/1.1\r\n").bytes.starts_with("HTTP/1.1 404 Not Found"));
}

// Even an If-Modified-Since equal to the page's own date gets a full 200, because generated
// content changes between requests.
TEST_F(WebRoutesTest, GeneratedPagesAreNeverNotModified) {
    const auto r = answer("GET / HTTP/1.1\r\nIf-Modified-Since: " + httpDate(kNow) + "\r\n");
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 200 OK"));
}

// Built-in static resources use the program time as Last-Modified. An equal date gets a bare 304
// with no body, while date 0 is older and gets the full 8-byte image.
TEST_F(WebRoutesTest, StaticResourceNotModifiedWithProgramTime) {
    const std::string since = httpDate(context.programTime);
    const auto r = answer("GET /cursor.gif HTTP/1.1\r\nIf-Modified-Since: " + since + "\r\n");
    EXPECT_EQ(r.bytes, "HTTP/1.1 304 Not Modified\r\nLast-Modified: " + since +
                           "\r\nAccept-Ranges: bytes\r\nServer: halvor.svr\r\n\r\n");
    const auto fresh = answer("GET /cursor.gif HTTP/1.1\r\nIf-Modified-Since: " + httpDate(0) + "\r\n");
    EXPECT_TRUE(fresh.bytes.starts_with("HTTP/1.1 200 OK\r\nLast-Modified: " + since));
    EXPECT_THAT(fresh.bytes,
                HasSubstr("Content-Length: 8\r\nConnection: Keep-Alive\r\nContent-Type: image/gif\r\n\r\n"));
    EXPECT_THAT(answer("GET /pello61.js HTTP/1.1\r\n").bytes, HasSubstr("\r\n\r\nvar player;"));
    EXPECT_THAT(answer("GET /normal.js HTTP/1.1\r\n").bytes, HasSubstr("\r\n\r\nvar normal;"));
}

// The fake records each name it is asked for; an empty list shows the swf name is refused before
// any file lookup, even though the file exists.
TEST_F(WebRoutesTest, FlashMovieIsNotServed) {
    context.files["lumora32.swf"] = {"/share/lumora32.swf", 5, kFileTime};
    const auto r = answer("GET /lumora32.swf HTTP/1.1\r\n");
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_TRUE(context.lookups.empty());
}

// Only the head is in bytes; the caller sends the body from filePath using the offset and length.
// A file that is not a picture gets an attachment disposition.
TEST_F(WebRoutesTest, SharedFileWhole) {
    const auto r = answer("GET /movie.bin HTTP/1.1\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::SendFile);
    EXPECT_EQ(r.filePath, "/share/movie.bin");
    EXPECT_EQ(r.fileOffset, 0u);
    EXPECT_EQ(r.fileLength, 1000u);
    EXPECT_EQ(r.bytes, "HTTP/1.1 200 OK\r\nLast-Modified: " + httpDate(kFileTime) +
                           "\r\nServer: halvor.svr\r\nContent-Length: 1000\r\nConnection: Keep-Alive\r\n"
                           "Content-Disposition: attachment; filename=\"movie.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n");
}

// Range ends are inclusive, so 0-0 is one byte. The status line reads "206 OK".
TEST_F(WebRoutesTest, RangeZeroToZeroIsOneByte) {
    const auto r = answer("GET /movie.bin HTTP/1.1\r\nRange: bytes=0-0\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::SendFile);
    EXPECT_EQ(r.fileOffset, 0u);
    EXPECT_EQ(r.fileLength, 1u);
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 206 OK\r\nLast-Modified: "));
    EXPECT_THAT(r.bytes, HasSubstr("Content-Length: 1\r\n"));
    EXPECT_THAT(r.bytes, HasSubstr("Content-Range: bytes 0-0/1000\r\n"));
}

// A suffix of 100 on 1000 bytes starts at 1000 - 100 = 900 and ends at 999. In 990-2000 the end is
// clipped to 999, which leaves 10 bytes.
TEST_F(WebRoutesTest, RangeSuffixAndClippedEnd) {
    const auto suffix = answer("GET /movie.bin HTTP/1.1\r\nRange: bytes=-100\r\n");
    EXPECT_EQ(suffix.fileOffset, 900u);
    EXPECT_EQ(suffix.fileLength, 100u);
    EXPECT_THAT(suffix.bytes, HasSubstr("Content-Range: bytes 900-999/1000\r\n"));
    const auto clipped = answer("GET /movie.bin HTTP/1.1\r\nRange: bytes=990-2000\r\n");
    EXPECT_EQ(clipped.fileLength, 10u);
    EXPECT_THAT(clipped.bytes, HasSubstr("Content-Length: 10\r\n"));
    EXPECT_THAT(clipped.bytes, HasSubstr("Content-Range: bytes 990-999/1000\r\n"));
}

// A start at or past the size of 1000 cannot be served. The answer is a plain Send with an empty
// body and "*" in place of the range.
TEST_F(WebRoutesTest, RangeBeyondEndSendsEmptyBody) {
    for (const char* range : {"bytes=1000-", "bytes=5000-6000"}) {
        const auto r = answer(std::string("GET /movie.bin HTTP/1.1\r\nRange: ") + range + "\r\n");
        EXPECT_EQ(r.action, WebResponse::Action::Send) << range;
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 416 Range Not Satisfiable\r\n"));
        EXPECT_THAT(r.bytes, HasSubstr("Content-Length: 0\r\n"));
        EXPECT_THAT(r.bytes, HasSubstr("Content-Range: bytes */1000\r\n"));
        EXPECT_TRUE(r.bytes.ends_with("\r\n\r\n"));
    }
}

// Six ranges are refused, and the zero fileLength shows that no file part is sent.
TEST_F(WebRoutesTest, SixRangesRefused) {
    const auto r = answer("GET /movie.bin HTTP/1.1\r\nRange: bytes=0-0,1-1,2-2,3-3,4-4,5-5\r\n");
    EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 416 "));
    EXPECT_EQ(r.fileLength, 0u);
}

// A matching If-Modified-Since wins over the Range header and produces the same 304 as
// notModifiedResponse.
TEST_F(WebRoutesTest, SharedFileNotModified) {
    const std::string since = httpDate(kFileTime);
    const auto r =
        answer("GET /movie.bin HTTP/1.1\r\nIf-Modified-Since: " + since + "\r\nRange: bytes=0-0\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::Send);
    EXPECT_EQ(r.bytes, notModifiedResponse(since));
}

// The extension is matched without regard to case, and pictures get no attachment disposition so
// the browser shows them.
TEST_F(WebRoutesTest, PictureShownInline) {
    const auto r = answer("GET /photo.JPG HTTP/1.1\r\n");
    EXPECT_THAT(r.bytes, HasSubstr("Content-Type: image/jpeg\r\n\r\n"));
    EXPECT_THAT(r.bytes, Not(HasSubstr("Content-Disposition")));
}

// A name that is missing and a download while downloads are off give byte-for-byte the same
// answer, an 8-byte "no file!" page.
TEST_F(WebRoutesTest, MissingOrForbiddenDownloadIsNoFile) {
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nServer: halvor.svr\r\nContent-Length: 8\r\n"
                                 "Connection: Keep-Alive\r\nContent-Type: text/html\r\n\r\nno file!";
    EXPECT_EQ(answer("GET /nothing.txt HTTP/1.1\r\n").bytes, notFound);
    context.downloads = false;
    EXPECT_EQ(answer("GET /movie.bin HTTP/1.1\r\n").bytes, notFound);
}

TEST_F(WebRoutesTest, TraversalTargetsNeverReachTheLookup) {
    // The targets use dot-dot, encoded and double-encoded separators, a backslash share path and
    // an encoded NUL; every one of them must end in 404.
    for (const char* target : {"/..", "/%2e%2e", "/..%2fzelv.ini", "/..%5czelv.ini", "/%2e%2e%2fx", "/a/../b",
                               "/%2fetc%2fpasswd", "/x%00.jpg", "/%5c%5cserver%5cshare", "/..%252f"}) {
        const auto r = answer(std::string("GET ") + target + " HTTP/1.1\r\n");
        EXPECT_TRUE(r.bytes.starts_with("HTTP/1.1 404")) << target;
    }
    // Only names that reached the lookup are checked. None may contain a dot-dot, slash, backslash
    // or NUL.
    for (const std::string& name : context.lookups) {
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        // The three-argument constructor is needed so the NUL is part of the set; a plain C string
        // would end before it.
        EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
    }
}

// Once a host is bound, a different Host header and a missing one both get the fixed page. The
// match ignores case and any port.
TEST_F(WebRoutesTest, WrongHostGetsFixedText) {
    context.boundHost = "screen.example";
    EXPECT_THAT(answer("GET /check.htm HTTP/1.1\r\nHost: other.example\r\n").bytes,
                HasSubstr(wrongHostPage()));
    EXPECT_THAT(answer("GET /check.htm HTTP/1.1\r\n").bytes, HasSubstr(wrongHostPage()));
    EXPECT_THAT(answer("GET /check.htm HTTP/1.1\r\nHost: Screen.Example:2013\r\n").bytes,
                HasSubstr("<title>3</title>"));
}

// The stream is given only when the session number in the query and the peer address both match
// the context's; another number falls back to a normal Send.
TEST_F(WebRoutesTest, AudioStreamForOwnSession) {
    context.audioSession = 77;
    context.audioPeer = "10.0.0.5";
    const auto r = answer("GET /live.mp3?r=77 HTTP/1.1\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::AudioStream);
    EXPECT_EQ(r.bytes, "HTTP/1.1 200 OK\r\nServer: halvor.svr\r\nConnection: Keep-Alive\r\n"
                       "Content-Type: audio/mpeg\r\n\r\n");
    EXPECT_EQ(answer("GET /live.mp3?r=78 HTTP/1.1\r\n").action, WebResponse::Action::Send);
}

// A POST to /login with a valid cookie and no login fields logs out. The token is removed from the
// store, the cookie is cleared with a past expiry, and the redirect page follows.
TEST_F(WebRoutesTest, LogoutClearsCookieWith1977Date) {
    const std::string token = login("bob");
    const auto r =
        answer("POST /login HTTP/1.1\r\nCookie: zelv=" + token + "\r\nContent-Length: 3\r\n", "a=b");
    EXPECT_THAT(r.bytes,
                HasSubstr("\r\nSet-Cookie: zelv=; expires=Thu,14 Jan 1977 13:23:28 GMT; path=/\r\n"));
    EXPECT_TRUE(r.bytes.ends_with(redirectPage()));
    EXPECT_EQ(tokens.size(), 0u);
}

// A user field without a password field gets an empty answer and creates no token.
TEST_F(WebRoutesTest, LoginWithoutPasswordFieldIsEmptyAnswer) {
    const auto r = answer("POST /login HTTP/1.1\r\nContent-Length: 5\r\n", "uf=ab");
    EXPECT_THAT(r.bytes, HasSubstr("Content-Length: 0\r\n"));
    EXPECT_TRUE(r.bytes.ends_with("\r\n\r\n"));
    EXPECT_EQ(tokens.size(), 0u);
}

// A 32-character name is accepted and the token checks back to that name. 33 characters gets the
// bad-login page and no cookie, and the store still holds only the first token.
TEST_F(WebRoutesTest, UserNameLengthLimit) {
    const std::string token = login(std::string(32, 'u'));
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(tokens.check(token, environment.tickMs, environment.peerAddress), std::string(32, 'u'));

    const std::string body = "uf=" + std::string(33, 'u') + "&pw=x";
    const auto r = answer("POST /login HTTP/1.1\r\n", body);
    EXPECT_THAT(r.bytes, HasSubstr(std::string(badLoginPage())));
    EXPECT_THAT(r.bytes, Not(HasSubstr("Set-Cookie")));
    EXPECT_EQ(tokens.size(), 1u);
}

// With passwords not matching, login() finds no cookie, so it returns empty and no token is
// stored.
TEST_F(WebRoutesTest, WrongPasswordIsBadLogin) {
    context.passwordsMatch = false;
    EXPECT_TRUE(login("carol").empty());
    EXPECT_EQ(tokens.size(), 0u);
}

// In account mode an upload without a login is answered in HTTP/1.0 and the connection closed.
// With a login the route starts the upload, takes the boundary from Content-Type and answers 100
// Continue.
TEST_F(WebRoutesTest, UploadNeedsLoginInAccountMode) {
    context.accounts = true;
    const std::string head = "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
                             "Content-Length: 100\r\n";
    const auto refused = answer(head);
    EXPECT_EQ(refused.action, WebResponse::Action::Close);
    EXPECT_TRUE(refused.bytes.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_TRUE(refused.bytes.ends_with(notLoggedInPage()));

    const std::string token = login("dave");
    const auto accepted = answer(head + "Cookie: zelv=" + token + "\r\n");
    EXPECT_EQ(accepted.action, WebResponse::Action::StartUpload);
    EXPECT_EQ(accepted.boundary, "xyz");
    EXPECT_TRUE(accepted.bytes.starts_with("HTTP/1.1 100 Continue\r\nServer: halvor.svr\r\nLast-Modified: "));

    // A valid login of a user without the upload right is refused the same way.
    context.uploadRight = false;
    // The same valid token now fails because the context denies the upload right.
    const auto withoutRight = answer(head + "Cookie: zelv=" + token + "\r\n");
    EXPECT_EQ(withoutRight.action, WebResponse::Action::Close);
    EXPECT_TRUE(withoutRight.bytes.ends_with(notLoggedInPage()));
}

TEST_F(WebRoutesTest, MalformedUploadClosesWithoutAnswer) {
    // The heads have a path past /upload, no Content-Length, and no multipart Content-Type; each
    // one closes the connection with nothing sent.
    for (const char* head : {"POST /upload/.. HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                             "Content-Length: 9\r\n",
                             "POST /upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n",
                             "POST /upload HTTP/1.1\r\nContent-Length: 9\r\n"}) {
        const auto r = answer(head);
        EXPECT_EQ(r.action, WebResponse::Action::Close) << head;
        EXPECT_TRUE(r.bytes.empty());
    }
}

// The upgrade headers are handled before the path, so even a shared file path gets the 101 answer.
TEST_F(WebRoutesTest, WebSocketUpgradeComesFirst) {
    const auto r = answer("GET /movie.bin HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::WebSocketUpgrade);
    EXPECT_THAT(r.bytes, HasSubstr("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
}

// A POST to any other path gets a keep-alive answer with an empty body.
TEST_F(WebRoutesTest, OtherPostIsEmptyAnswer) {
    const auto r = answer("POST /other HTTP/1.1\r\n");
    EXPECT_EQ(r.action, WebResponse::Action::Send);
    EXPECT_THAT(r.bytes,
                HasSubstr("Content-Length: 0\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\n\r\n"));
}

// A file name and the exact extra header text expected for it.
struct TypeCase {
    const char* name;
    const char* expected;
};

class ContentTypeTable : public testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTable, ByExtension) {
    EXPECT_EQ(extraHeadersForFile(GetParam().name), GetParam().expected);
}

// Extensions match regardless of case, and .txt is served as text/html. Anything else, or no
// extension, becomes a download. Quotes, CR and LF are dropped from the file name, so the whole
// name stays inside the one header.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypeTable,
    testing::Values(
        TypeCase{"a.jpg", "Content-Type: image/jpeg\r\n"}, TypeCase{"a.PNG", "Content-Type: image/png\r\n"},
        TypeCase{"a.bmp", "Content-Type: image/bmp\r\n"}, TypeCase{"a.Gif", "Content-Type: image/gif\r\n"},
        TypeCase{"a.txt", "Content-Type: text/html\r\n"}, TypeCase{"a.HTM", "Content-Type: text/html\r\n"},
        TypeCase{"a.html", "Content-Type: text/html\r\n"},
        TypeCase{"a.exe", "Content-Disposition: attachment; filename=\"a.exe\"\r\n"
                          "Content-Type: application/octet-stream\r\n"},
        TypeCase{"noext", "Content-Disposition: attachment; filename=\"noext\"\r\n"
                          "Content-Type: application/octet-stream\r\n"},
        TypeCase{"a\"b\r\nSet-Cookie: x.zip", "Content-Disposition: attachment; filename=\"abSet-Cookie: "
                                              "x.zip\"\r\nContent-Type: application/octet-stream\r\n"}));

// Formats seconds as a UTC date with weekday and GMT; second 0 is the start of the epoch.
TEST(HttpDate, FormatsUtc) {
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// The apostrophe and angle brackets are dropped from the name, so it stays inside the quoted
// script string and the page still ends with the redirect.
TEST(UploadDonePage, NameCannotEndTheScript) {
    const std::string page = uploadDonePage("a');alert(1)//<b>.txt");
    EXPECT_THAT(page, HasSubstr(");alert(1)//b.txt');parent.location=\"/\"</script>"));
    EXPECT_THAT(page, Not(HasSubstr("a')")));
}

} // namespace
} // namespace zv
