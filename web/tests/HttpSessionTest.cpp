// A connection's request cycle: pipelined requests, login bodies, uploads in pieces, upgrade.
#include "web/HttpSession.h"

#include "web/HttpResponse.h"
#include "web/tests/FakeWebContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv {
namespace {

using testing::HasSubstr;

class HttpSessionTest : public testing::Test {
  protected:
    // context, tokens and environment are declared before session, so they are constructed before
    // the session is handed context and tokens.
    HttpSessionTest() : session(context, tokens) {
        environment.peerAddress = "10.0.0.5";
        // Fixed peer, clock and tick make the login tokens and the responses repeatable.
        environment.now = 1'765'500'000;
        environment.tickMs = 1000;
    }

    struct Run {
        // NeedMore only asks for input and is left out, so an empty list means every request was
        // answered without a stop.
        std::vector<HttpSession::Event> events; // every event except NeedMore
        std::string out;
        size_t used = 0;
    };

    // Feeds stream in pieces, going on after SendFile as the server would once the file is sent.
    Run feed(std::string_view stream, size_t piece) {
        Run run;
        size_t pos = 0;
        while (pos < stream.size()) {
            const size_t size = std::min(piece, stream.size() - pos);
            // session.feed shrinks this span from the front by the bytes it takes.
            std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(stream.data()) + pos, size);
            while (true) {
                const size_t before = input.size();
                const auto event = session.feed(input, environment, run.out);
                pos += before - input.size();
                if (event == HttpSession::Event::NeedMore) {
                    break;
                }
                run.events.push_back(event);
                // After SendFile the rest of the same piece is fed again, the way the server
                // continues once the file has gone out; any other event ends the run.
                if (event != HttpSession::Event::SendFile) {
                    run.used = pos;
                    return run;
                }
            }
        }
        run.used = pos;
        return run;
    }

    test::FakeWebContext context;
    LoginTokenStore tokens;
    RequestEnvironment environment;
    HttpSession session;
};

// Builds one file part; closed=false leaves out the closing delimiter, and Content-Length always
// counts the body exactly as built.
std::string uploadRequest(std::string_view data, std::string_view name = "note.txt", bool closed = true) {
    const std::string boundary = "----b0undary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"uf\"; filename=\"" +
                       std::string(name) + "\"\r\nContent-Type: text/plain\r\n\r\n" + std::string(data);
    if (closed) {
        body += "\r\n--" + boundary + "--\r\n";
    }
    return "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpSessionPieces : public HttpSessionTest, public testing::WithParamInterface<size_t> {};

TEST_P(HttpSessionPieces, UploadThenNextRequest) {
    // The data contains a line that starts like a delimiter but is not one, and 5000 more bytes so
    // the body spans many pieces.
    const std::string data = "first line\r\n--not the boundary\r\n" + std::string(5000, 'z');
    const std::string stream = uploadRequest(data) + "GET /check.htm HTTP/1.1\r\n\r\n";
    const Run run = feed(stream, GetParam());
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(run.used, stream.size());
    ASSERT_TRUE(context.uploads.count("note.txt"));
    const auto& file = context.uploads["note.txt"];
    EXPECT_EQ(file.data, data);
    EXPECT_TRUE(file.finished && file.complete);
    // 100 Continue, the done page, then the answer to the request behind the upload.
    EXPECT_TRUE(run.out.starts_with("HTTP/1.1 100 Continue\r\n"));
    const size_t done = run.out.find(std::string(uploadDonePage("note.txt")));
    const size_t check = run.out.find("<title>3</title>");
    EXPECT_NE(done, std::string::npos);
    EXPECT_NE(check, std::string::npos);
    EXPECT_LT(done, check);

    // Progress climbs and ends with one 100 % for the whole body.
    ASSERT_FALSE(context.progress.empty());
    // Total length minus the header up to its blank line (the offset plus 4) minus the trailing
    // GET leaves exactly the upload's Content-Length.
    const uint64_t bodyBytes = stream.size() - stream.find("\r\n\r\n") - 4 - std::string("GET /check.htm HTTP/1.1\r\n\r\n").size();
    int last = 0;
    for (const auto& p : context.progress) {
        EXPECT_EQ(p.transfer, Transfer::Upload);
        EXPECT_GE(p.percent, last);
        // A percent of 100 is allowed only on the final progress entry.
        EXPECT_TRUE(p.percent < 100 || &p == &context.progress.back());
        last = p.percent;
    }
    EXPECT_EQ(context.progress.back().percent, 100);
    EXPECT_EQ(context.progress.back().bytes, bodyBytes);
}

TEST_P(HttpSessionPieces, BodyWithoutClosingBoundaryClosesAndDropsFile) {
    // Without the closing boundary the body ends at Content-Length mid-file, so the session closes
    // and the GET behind it is never answered.
    const Run run = feed(uploadRequest("abcdef", "note.txt", false) + "GET / HTTP/1.1\r\n\r\n", GetParam());
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0], HttpSession::Event::Close);
    EXPECT_TRUE(context.uploads["note.txt"].finished);
    EXPECT_FALSE(context.uploads["note.txt"].complete);
    for (const auto& p : context.progress) {
        EXPECT_LT(p.percent, 100);
    }
    EXPECT_EQ(run.out.find("<viewer>"), std::string::npos);
}

TEST_P(HttpSessionPieces, LoginBodyInLaterPieces) {
    const std::string stream = "POST /login HTTP/1.1\r\nContent-Length: 14\r\n\r\nuf=erin&pw=abc";
    const Run run = feed(stream, GetParam());
    EXPECT_THAT(run.out, HasSubstr("Set-Cookie: zelv="));
    // A login body split over pieces still issues exactly one token.
    EXPECT_EQ(tokens.size(), 1u);
}

// Pieces of 1 byte, 13 bytes and 1 MiB, the last taking the whole stream at once.
INSTANTIATE_TEST_SUITE_P(Pieces, HttpSessionPieces, testing::Values(size_t{1}, size_t{13}, size_t{1} << 20));

TEST_F(HttpSessionTest, LoginExpectingContinueGetsIt) {
    const Run run =
        feed("POST /login HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\nuf=f&pw=gh", 1 << 20);
    // The 100 Continue goes out before the login answer.
    EXPECT_TRUE(run.out.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(tokens.size(), 1u);
}

TEST_F(HttpSessionTest, BadUploadNameCloses) {
    // After the path is cut at the last separator the name left is "..", which must be refused
    // before any file is created.
    const Run run = feed(uploadRequest("x", "..\\..\\evil/.."), 1 << 20);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0], HttpSession::Event::Close);
    EXPECT_TRUE(context.uploads.empty());
}

TEST_F(HttpSessionTest, DownloadPausesThePipeline) {
    context.files["a.bin"] = {"/s/a.bin", 50, 1};
    const std::string stream = "GET /a.bin HTTP/1.1\r\n\r\nGET /check.htm HTTP/1.1\r\n\r\n";
    std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    std::string out;
    // SendFile returns with the second request still unread and no page written for it.
    EXPECT_EQ(session.feed(input, environment, out), HttpSession::Event::SendFile);
    EXPECT_EQ(session.file().path, "/s/a.bin");
    EXPECT_EQ(session.file().length, 50u);
    EXPECT_EQ(out.find("<title>"), std::string::npos);
    EXPECT_EQ(std::string(input.begin(), input.end()), "GET /check.htm HTTP/1.1\r\n\r\n");
    // Feeding the rest answers the second request.
    EXPECT_EQ(session.feed(input, environment, out), HttpSession::Event::NeedMore);
    EXPECT_THAT(out, HasSubstr("<title>3</title>"));
}

TEST_F(HttpSessionTest, OtherPostBodyIsSkipped) {
    // 27 is the length of the embedded GET, so those bytes are the POST's body, skipped and never
    // parsed as a request.
    const Run run =
        feed("POST /x HTTP/1.1\r\nContent-Length: 27\r\n\r\nGET /check.htm HTTP/1.1\r\n\r\n", 1 << 20);
    EXPECT_EQ(run.out.find("<title>"), std::string::npos);
    EXPECT_TRUE(run.events.empty());
}

TEST_F(HttpSessionTest, RefusalsAnswerAndClose) {
    const Run big = feed("POST /upload HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n", 1 << 20);
    ASSERT_EQ(big.events.size(), 1u);
    EXPECT_EQ(big.events[0], HttpSession::Event::Close);
    EXPECT_TRUE(big.out.starts_with("HTTP/1.1 413 "));

    // A fresh session is needed because the first one has just closed.
    HttpSession other(context, tokens);
    std::string header = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBlock, 'x');
    std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    std::string out;
    EXPECT_EQ(other.feed(input, environment, out), HttpSession::Event::Close);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 431 "));
}

TEST_F(HttpSessionTest, UpgradeLeavesFramesInInput) {
    // The two bytes after the blank line belong to the WebSocket and must stay unread.
    const std::string stream = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n\x82\x80";
    std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    std::string out;
    EXPECT_EQ(session.feed(input, environment, out), HttpSession::Event::WebSocket);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
    EXPECT_EQ(input.size(), 2u);
    // After the WebSocket closes the same connection serves HTTP again.
    session.reset();
    const std::string get = "GET /check.htm HTTP/1.1\r\n\r\n";
    std::span<const uint8_t> next(reinterpret_cast<const uint8_t*>(get.data()), get.size());
    out.clear();
    EXPECT_EQ(session.feed(next, environment, out), HttpSession::Event::NeedMore);
    EXPECT_THAT(out, HasSubstr("<title>3</title>"));
}

} // namespace
} // namespace zv
