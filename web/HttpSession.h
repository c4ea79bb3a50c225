// One HTTP connection's request cycle without the socket: bytes in, answers and actions out.
#pragma once

#include "web/HttpRequest.h"
#include "web/LoginTokens.h"
#include "web/MultipartUpload.h"
#include "web/WebRoutes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zv {

// Drives requests through reader -> routes -> answer text for one connection. The session
// server hands in what the socket delivered and acts on the event returned:
//
//     std::span<const uint8_t> input = received;
//     while (true) {
//         auto event = session.feed(input, environment, outgoing);  // outgoing gets answers
//         ...send outgoing...
//         if (event == Event::NeedMore) break;            // all input used
//         if (event == Event::SendFile) { stream session.file(); }  // then call feed again
//         if (event == Event::WebSocket) { rest of input goes to a WebSocketFrameReader }
//         if (event == Event::AudioStream || event == Event::Close) ...
//     }
//
// Requests are answered strictly in order: after SendFile, bytes of a following request are
// only read by the next feed() call, which the server makes once the file has been sent.
class HttpSession {
  public:
    enum class Event {
        NeedMore,    // input is used up; answers so far are in `out`
        SendFile,    // send `out`, then the range in file(); call feed() again afterwards
        WebSocket,   // send `out`; the connection has switched to WebSocket
        AudioStream, // send `out`; the connection is an MP3 listener from now on
        Close,       // send `out` (possibly empty) and close the connection
    };

    struct FileRange {
        std::string path;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    HttpSession(WebContext& context, LoginTokenStore& tokens);

    // Takes bytes from input and appends answers to out. Leaves unread what belongs to a later
    // stage (a request behind a file answer, WebSocket frames behind an upgrade).
    Event feed(std::span<const uint8_t>& input, const RequestEnvironment& environment, std::string& out);

    const FileRange& file() const { return m_file; }
    // The running upload, for progress ("接收文件%d%%"); nullptr when none.
    const MultipartUpload* upload() const { return m_upload.get(); }

    // Back to waiting for a request (a WebSocket that closed returns here).
    void reset();

  private:
    enum class Stage { Header, Body, Upload, Upgraded, Finished };

    Event finishRequest(const RequestEnvironment& environment, std::string& out);
    Event act(WebResponse response, std::string& out);

    WebContext& m_context;
    LoginTokenStore& m_tokens;
    HttpRequestReader m_reader;
    std::optional<HttpRequest> m_request;
    std::string m_body;           // collected body (login form)
    uint64_t m_bodyRemaining = 0; // body bytes still to read (collected or dropped)
    std::unique_ptr<MultipartUpload> m_upload;
    FileRange m_file;
    Stage m_stage = Stage::Header;
};

} // namespace zv
