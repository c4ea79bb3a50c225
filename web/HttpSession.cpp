// One HTTP connection's request cycle without the socket: bytes in, answers and actions out.
#include "web/HttpSession.h"

#include "common/Text.h"
#include "web/HttpResponse.h"

#include <algorithm>

namespace zv {

namespace {

// Runs one connection's requests as a stage machine. Header feeds bytes to the HttpRequestReader.
// Body reads or skips a Content-Length body, and Upload streams a multipart body through
// MultipartUpload. Upgraded and Finished only report the connection's fate. Complete requests go
// to routeRequest, and act turns the WebResponse into answer bytes in out plus an Event. The loop
// in feed keeps going across pipelined requests until input runs out or an event needs the caller.
constexpr std::string_view kBareContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The path is the target up to the first '?', so "/login?x=1" still counts as the login path;
// without a '?' find gives npos and the whole target is taken.
std::string_view pathOf(const HttpRequest& request) {
    return std::string_view(request.target).substr(0, request.target.find('?'));
}

bool isLogin(const HttpRequest& request) {
    return request.method == HttpMethod::Post && pathOf(request) == "/login";
}

// Every target under "/upload" is taken for an upload; the route refuses those with "..".
bool isUpload(const HttpRequest& request) {
    return request.method == HttpMethod::Post && pathOf(request).starts_with("/upload");
}

} // namespace

HttpSession::HttpSession(WebContext& context, LoginTokenStore& tokens)
    : m_context(context), m_tokens(tokens) {}

// Destroying a running upload makes MultipartUpload finish its sink as failed; the pending file
// range is cleared too.
void HttpSession::reset() {
    m_reader.reset();
    m_request.reset();
    m_body.clear();
    m_bodyRemaining = 0;
    m_upload.reset();
    m_file = {};
    m_stage = Stage::Header;
}

// Clears reader, request and body so the next header starts fresh; a StartUpload reaching here,
// outside the upload branch of feed, closes the connection like Close.
HttpSession::Event HttpSession::act(WebResponse response, std::string& out) {
    out += response.bytes;
    m_reader.reset();
    m_request.reset();
    m_body.clear();
    switch (response.action) {
    case WebResponse::Action::Send:
        m_stage = Stage::Header;
        return Event::NeedMore; // the caller goes on with the next request
    case WebResponse::Action::SendFile:
        m_stage = Stage::Header;
        // The range is kept for file(); the caller streams it and then calls feed again, which
        // resumes at the Header stage.
        m_file = {std::move(response.filePath), response.fileOffset, response.fileLength};
        return Event::SendFile;
    case WebResponse::Action::WebSocketUpgrade:
        m_stage = Stage::Upgraded;
        return Event::WebSocket;
    case WebResponse::Action::AudioStream:
        m_stage = Stage::Finished;
        return Event::AudioStream;
    case WebResponse::Action::StartUpload:
    case WebResponse::Action::Close:
        break;
    }
    m_stage = Stage::Finished;
    return Event::Close;
}

// m_request must be set; m_body is empty except for a login form.
HttpSession::Event HttpSession::finishRequest(const RequestEnvironment& environment, std::string& out) {
    return act(routeRequest(*m_request, m_body, m_context, m_tokens, environment), out);
}

HttpSession::Event HttpSession::feed(std::span<const uint8_t>& input, const RequestEnvironment& environment,
                                     std::string& out) {
    while (true) {
        switch (m_stage) {
        case Stage::Upgraded:
            return Event::WebSocket;
        case Stage::Finished:
            return Event::Close;

        case Stage::Header: {
            // An empty input ends the loop here, which is how feed stops after answering the last
            // pipelined request.
            if (input.empty()) {
                return Event::NeedMore;
            }
            const auto status = m_reader.feed(input);
            if (status == HttpRequestReader::Status::NeedMore) {
                return Event::NeedMore;
            }
            if (status == HttpRequestReader::Status::Refused) {
                out += refusalResponse(m_reader.refusal());
                m_stage = Stage::Finished;
                return Event::Close;
            }
            m_request = m_reader.takeRequest();
            // Uploads are routed on their header alone, before any body byte is read; only a
            // StartUpload answer, which carries the boundary, leads on to reading the body.
            if (isUpload(*m_request) && !m_request->isWebSocketUpgrade()) {
                WebResponse response = routeRequest(*m_request, {}, m_context, m_tokens, environment);
                if (response.action != WebResponse::Action::StartUpload) {
                    return act(std::move(response), out);
                }
                out += response.bytes;
                const std::string peer = environment.peerAddress;
                WebContext& context = m_context;
                // The sink factory captures the peer address by value and the context by
                // reference, so it may outlive environment but not the WebContext.
                m_upload = std::make_unique<MultipartUpload>(
                    response.boundary, *m_request->contentLength,
                    [&context, peer](std::string_view name) { return context.createUploadFile(name, peer); });
                m_stage = Stage::Upload;
                continue;
            }
            const uint64_t length = m_request->contentLength.value_or(0);
            // A bodiless request is answered at once; NeedMore from act means the connection stays
            // open, so the loop goes on with the rest of the input.
            if (length == 0) {
                const Event event = finishRequest(environment, out);
                if (event != Event::NeedMore) {
                    return event;
                }
                continue;
            }
            // Oversized login forms are refused before any body byte is read; other bodies need no
            // limit because they are skipped, not stored.
            if (isLogin(*m_request) && length > kMaxFormBody) {
                out += refusalResponse(HttpRefusal::PayloadTooLarge);
                m_stage = Stage::Finished;
                return Event::Close;
            }
            // The 100 Continue goes out only when the client asked and the body will actually be
            // read.
            if (m_request->expectContinue) {
                out += kBareContinue;
            }
            m_body.clear();
            m_bodyRemaining = length;
            m_stage = Stage::Body;
            continue;
        }

        case Stage::Body: {
            // Takes no more than is left of this body, so a pipelined request behind it stays in
            // input: with 10 bytes remaining and 25 received, 15 stay for the next header.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(input.size(), m_bodyRemaining));
            // Only a login form is kept; other bodies are read past so the next request lines up.
            if (isLogin(*m_request)) {
                m_body.append(reinterpret_cast<const char*>(input.data()), take);
            }
            input = input.subspan(take);
            m_bodyRemaining -= take;
            if (m_bodyRemaining > 0) {
                return Event::NeedMore;
            }
            const Event event = finishRequest(environment, out);
            if (event != Event::NeedMore) {
                return event;
            }
            continue;
        }

        case Stage::Upload: {
            const auto status = m_upload->feed(input);
            if (status == MultipartUpload::Status::NeedMore) {
                const uint64_t total = m_upload->contentLength();
                const uint64_t received = total - m_upload->remaining();
                // 100 % is kept for the finished file.
                const int percent = total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(99, received * 100 / total));
                m_context.transferProgress(Transfer::Upload, received, percent);
                return Event::NeedMore;
            }
            if (status != MultipartUpload::Status::Done) {
                // A malformed upload gets no answer; its unread body would pass for requests.
                m_upload.reset();
                m_stage = Stage::Finished;
                return Event::Close;
            }
            m_context.transferProgress(Transfer::Upload, m_upload->contentLength(), 100);
            // The file name is read before m_upload is reset, since the reset destroys it; the
            // page keeps the connection open and input may still hold a following request.
            out +=
                pageResponse(environment.now, uploadDonePage(receivedTextToGbk(m_upload->fileName())), true);
            m_upload.reset();
            m_reader.reset();
            m_request.reset();
            m_stage = Stage::Header;
            continue;
        }
        }
    }
}

} // namespace zv
