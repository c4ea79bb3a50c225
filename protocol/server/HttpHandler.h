// The hook through which connections that start with "GET " or "POST" reach the web server.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zv {

// One HTTP connection's request handling, created when its first four bytes are classified.
// Called on the server's network thread only.
class HttpConnection {
  public:
    enum class Step {
        NeedMore,  // keep the connection and deliver the next bytes
        Close,     // send what is in out, then close the connection
        WebSocket, // send what is in out; the connection speaks WebSocket from now on and the
                   // bytes behind the upgrade request are in takeUnread()
    };

    virtual ~HttpConnection() = default;

    // Every received byte of the connection, in order, from its very first byte on. Answers are
    // appended to out; the server sends them (beyond the 64 KB send buffer if need be).
    virtual Step feed(std::span<const uint8_t> input, std::string& out) = 0;

    // Answer bytes that are produced as the connection drains (file bodies): called whenever the
    // send buffer has room, with at most `room` bytes wanted. Requests received meanwhile are
    // answered in order once the body is complete.
    virtual Step pull(size_t room, std::string& out) {
        (void)room;
        (void)out;
        return Step::NeedMore;
    }
    // pull() has bytes to give.
    virtual bool producing() const { return false; }
    // The connection took the live MP3 stream: the audio feed writes to it from now on.
    virtual bool audioListener() const { return false; }

    // After Step::WebSocket: the received bytes the HTTP side did not read.
    virtual std::string takeUnread() { return {}; }
    // The WebSocket closed: serve plain HTTP requests again.
    virtual void resumeHttp() {}
};

class HttpHandler {
  public:
    virtual ~HttpHandler() = default;
    virtual std::unique_ptr<HttpConnection> open(std::string_view peerAddress) = 0;
};

// Answers every request with a plain "404 Not Found" and closes: the behaviour while no web
// server is plugged in.
class NotFoundHttpHandler final : public HttpHandler {
  public:
    std::unique_ptr<HttpConnection> open(std::string_view peerAddress) override;
};

inline constexpr std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\n"
                                                    "Content-Type: text/plain\r\n"
                                                    "Content-Length: 9\r\n"
                                                    "Connection: close\r\n"
                                                    "\r\n"
                                                    "Not Found";

} // namespace zv
