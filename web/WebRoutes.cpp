// The web server's route table: what a complete request is answered with.
#include "web/WebRoutes.h"

#include "common/Text.h"
#include "web/HttpResponse.h"
#include "web/WebSocket.h"

#include <charconv>

namespace zv {

namespace {

// Built-in answers must fit the connection's send buffer with this much to spare.
constexpr size_t kSendBufferSize = 65536;
// A built-in answer must stay within 65,536 - 10 = 65,526 bytes; builtinAnswer returns nullopt for
// anything longer, and getAnswer then treats the name as not built in.
constexpr size_t kSendBufferSpare = 10;

constexpr std::string_view kUploadPath = "/upload";
// audioSessionId searches the whole target for this mark, so "/any/name.mp3?r=42" gives session 42
// whatever path comes before it.
constexpr std::string_view kAudioStreamMark = ".mp3?r=";
constexpr std::string_view kAudioContentType = "Content-Type: audio/mpeg\r\n";
constexpr std::string_view kScriptContentType = "Content-Type: application/javascript\r\n";
constexpr std::string_view kGifContentType = "Content-Type: image/gif\r\n";

// Keeps the default Send action, unlike closeWith, which asks for the connection to be closed
// after its bytes.
WebResponse send(std::string bytes) {
    WebResponse response;
    response.bytes = std::move(bytes);
    return response;
}

// With the default empty bytes, the connection is closed without any answer being sent.
WebResponse closeWith(std::string bytes = {}) {
    WebResponse response;
    response.action = WebResponse::Action::Close;
    response.bytes = std::move(bytes);
    return response;
}

WebResponse notFound() {
    return send(std::string(kNotFoundStatusLine) + headerTail(kNoFileBody.size(), kDefaultExtraHeaders) +
                std::string(kNoFileBody));
}

// 200 with a body held in memory.
std::string inlineAnswer(std::time_t lastModified, std::string_view body, std::string_view extraHeaders) {
    // The status lines carry lastModified as the date, and headerTail gets the exact body size, so
    // the body must be appended unchanged.
    return okStatusLines(lastModified) + headerTail(body.size(), extraHeaders) + std::string(body);
}

// A missing or empty cookie never reaches the token store; otherwise the store's verdict on token,
// tick and peer address is returned as it is.
std::optional<std::string> validCookieUser(const HttpRequest& request, LoginTokenStore& tokens,
                                           const RequestEnvironment& environment) {
    const auto token = request.cookie(kLoginCookieName);
    if (!token || token->empty()) {
        return std::nullopt;
    }
    return tokens.check(*token, environment.tickMs, environment.peerAddress);
}

// With no bound name every host passes; with one, a request without a Host name, or naming another
// host ignoring case, mismatches.
bool hostMismatch(const HttpRequest& request, WebContext& context) {
    const std::string_view bound = context.boundHostName();
    if (bound.empty()) {
        return false;
    }
    const auto host = request.hostName();
    return !host || !equalsIgnoreCase(*host, bound);
}

std::optional<uint32_t> audioSessionId(std::string_view target) {
    const size_t mark = target.find(kAudioStreamMark);
    if (mark == std::string_view::npos) {
        return std::nullopt;
    }
    const char* begin = target.data() + mark + kAudioStreamMark.size();
    const char* end = target.data() + target.size();
    uint32_t id = 0;
    // from_chars reads only the leading digits, so "x.mp3?r=17&t=5" gives 17; no digits, or a
    // number past the uint32_t range, gives nullopt.
    const auto [stop, error] = std::from_chars(begin, end, id);
    if (error != std::errc() || stop == begin) {
        return std::nullopt;
    }
    return id;
}

// Generated pages change with the login and the viewer count, so they are dated now and never
// answered with 304; the static resources carry the program file's time.
std::optional<WebResponse> builtinAnswer(const HttpRequest& request, std::string_view name,
                                         WebContext& context, LoginTokenStore& tokens,
                                         const RequestEnvironment& environment) {
    std::string body;
    std::string_view extra = kDefaultExtraHeaders;
    bool generated = true;
    // The root and "play" both build the viewer page, in player mode only for "play"; the user
    // name is passed only while the login cookie is valid.
    if (name.empty() || name == "play") {
        const auto user = validCookieUser(request, tokens, environment);
        body =
            context.viewerPage(name == "play", user ? std::optional<std::string_view>(*user) : std::nullopt);
    } else if (name == "check.htm") {
        body = checkPage(context.loggedInViewerCount());
    } else {
        std::optional<std::string_view> resource;
        // The player script's run-time name is tested before the fixed names, so it takes
        // precedence if it equals one of them.
        if (name == context.playerScriptName() && !name.empty()) {
            resource = context.builtinResource(BuiltinResource::PlayerScript);
            extra = kScriptContentType;
        } else if (name == "normal.js") {
            resource = context.builtinResource(BuiltinResource::NormalScript);
            extra = kScriptContentType;
        } else if (name == "cursor.gif") {
            resource = context.builtinResource(BuiltinResource::CursorImage);
            extra = kGifContentType;
        }
        // Not a built-in name: nullopt lets getAnswer go on to the shared files.
        if (!resource) {
            return std::nullopt;
        }
        body = *resource;
        generated = false;
    }

    const std::time_t modified = generated ? environment.now : context.programFileTime();
    // Only static resources honour If-Modified-Since, and only an exact string match with the
    // formatted program file time counts; any other date gets the full answer.
    if (!generated) {
        const auto since = request.header("If-Modified-Since");
        if (since && *since == httpDate(modified)) {
            return send(notModifiedResponse(*since));
        }
    }
    std::string answer = inlineAnswer(modified, body, extra);
    // Too large for the send buffer: treated like an unknown name, so "" ends in 404 and other
    // names are looked up as shared files.
    if (answer.size() > kSendBufferSize - kSendBufferSpare) {
        return std::nullopt;
    }
    return send(std::move(answer));
}

WebResponse sharedFileAnswer(const HttpRequest& request, const std::string& name, WebContext& context) {
    // Disabled downloads give the same 404 as a name that is not shared.
    if (!context.downloadsAllowed()) {
        return notFound();
    }
    const auto file = context.findSharedFile(name);
    if (!file) {
        return notFound();
    }
    // As for built-ins, 304 needs the header to equal the formatted file time exactly.
    const auto since = request.header("If-Modified-Since");
    if (since && *since == httpDate(file->modified)) {
        return send(notModifiedResponse(*since));
    }

    const RangeHeader rangeHeader = parseRangeHeader(request.header("Range"));
    // Too many ranges is refused with 416 before the file type's extra headers are built, so that
    // answer carries only the default headers.
    if (rangeHeader.kind == RangeHeader::Kind::TooMany) {
        return send(std::string(kRangeNotSatisfiableStatusLine) +
                    headerTail(0, unsatisfiedRangeLine(file->size) + std::string(kDefaultExtraHeaders)));
    }
    std::string extra = extraHeadersForFile(name);
    const ByteRange range = resolveByteRange(rangeHeader, file->size);

    WebResponse response;
    switch (range.kind) {
    case ByteRange::Kind::Unsatisfiable:
        return send(std::string(kRangeNotSatisfiableStatusLine) +
                    headerTail(0, unsatisfiedRangeLine(file->size) + extra));
    case ByteRange::Kind::Partial:
        // Content-Range ends inclusively: first 100 and length 50 give "100-149/size".
        response.bytes =
            partialStatusLines(file->modified) +
            headerTail(range.length,
                       contentRangeLine(range.first, range.first + range.length - 1, file->size) + extra);
        break;
    case ByteRange::Kind::Whole:
        response.bytes = okStatusLines(file->modified) + headerTail(range.length, extra);
        break;
    }
    // A zero-length result, such as the whole of an empty file, sends the headers alone; otherwise
    // the connection streams fileLength bytes of filePath from fileOffset after them.
    response.action = range.length > 0 ? WebResponse::Action::SendFile : WebResponse::Action::Send;
    response.filePath = file->path;
    response.fileOffset = range.first;
    response.fileLength = range.length;
    return response;
}

WebResponse getAnswer(const HttpRequest& request, WebContext& context, LoginTokenStore& tokens,
                      const RequestEnvironment& environment) {
    // The host check precedes everything else, so a wrong host gets the wrong-host page with 200
    // even for the audio stream or a shared file.
    if (hostMismatch(request, context)) {
        return send(inlineAnswer(environment.now, wrongHostPage(), kDefaultExtraHeaders));
    }
    // A stream target from a peer that is not a listener is not refused here; it falls through to
    // the normal name lookup.
    if (const auto sessionId = audioSessionId(request.target)) {
        if (context.isAudioListener(*sessionId, environment.peerAddress)) {
            WebResponse response;
            response.action = WebResponse::Action::AudioStream;
            response.bytes = mp3StreamHead(kAudioContentType);
            return response;
        }
    }
    const auto name = lookupName(request);
    if (!name) {
        return notFound();
    }
    // Checked before the built-ins and shared files, so that name answers 404 even when a shared
    // file carries it.
    if (!name->empty() && *name == context.flashViewerName()) {
        return notFound();
    }
    if (auto answer = builtinAnswer(request, *name, context, tokens, environment)) {
        return std::move(*answer);
    }
    // Reached for "" only when the viewer page was too large; an empty name is never looked up as
    // a shared file.
    if (name->empty()) {
        return notFound();
    }
    return sharedFileAnswer(request, *name, context);
}

WebResponse loginAnswer(std::string_view body, const HttpRequest& request, WebContext& context,
                        LoginTokenStore& tokens, const RequestEnvironment& environment) {
    // A form without "uf" is a logout: the cookie's token is revoked, and the answer clears the
    // cookie and redirects.
    const auto user = formField(body, "uf");
    if (!user) {
        if (const auto token = request.cookie(kLoginCookieName)) {
            tokens.revoke(*token);
        }
        const std::string_view page = redirectPage();
        return send(
            okStatusLines(environment.now) +
            headerTail(page.size(), std::string(kClearCookieLine) + std::string(kDefaultExtraHeaders)) +
            std::string(page));
    }
    const auto password = formField(body, "pw");
    // A user name without a password gets an empty 200, and the cookie stays as it is.
    if (!password) {
        return send(okStatusLines(environment.now) + headerTail(0, kDefaultExtraHeaders));
    }
    // The length limit applies to the converted bytes, not to what the browser sent.
    const std::string userName = receivedTextToGbk(*user);
    if (userName.size() > kMaxWebUserName || !context.checkWebLogin(userName, receivedTextToGbk(*password))) {
        return send(pageResponse(environment.now, badLoginPage(), true));
    }
    // A failed token issue gets the same bad-login page as a wrong password.
    const auto token = tokens.issue(environment.tickMs, environment.peerAddress, userName);
    if (!token) {
        return send(pageResponse(environment.now, badLoginPage(), true));
    }
    const std::string_view page = redirectPage();
    return send(okStatusLines(environment.now) +
                headerTail(page.size(), setCookieLine(*token) + std::string(kDefaultExtraHeaders)) +
                std::string(page));
}

WebResponse uploadAnswer(const HttpRequest& request, WebContext& context, LoginTokenStore& tokens,
                         const RequestEnvironment& environment) {
    if (context.accountMode()) {
        const auto user = validCookieUser(request, tokens, environment);
        if (!user || !context.mayUpload(*user)) {
            // The body that follows is not read, so the connection cannot carry another request.
            return closeWith(pageResponse(environment.now, notLoggedInPage(), false));
        }
    }
    // A target with "..", or a request whose contentLength tests false, is closed with no answer
    // bytes, since the body would otherwise be left unread.
    if (request.target.find("..") != std::string::npos || !request.contentLength) {
        return closeWith();
    }
    // The parsed headers are joined back into "Name: value" lines so multipartBoundary can search
    // them when Content-Type holds no boundary.
    std::string block;
    for (const auto& [name, value] : request.headers) {
        block += name + ": " + value + "\r\n";
    }
    auto boundary = multipartBoundary(request.headerOr("Content-Type"), block);
    if (!boundary) {
        return closeWith();
    }
    WebResponse response;
    response.action = WebResponse::Action::StartUpload;
    // An HTTP/1.0 client may not be sent an interim answer unless it asked for one.
    if (!request.isHttp10() || request.expectContinue) {
        // Otherwise bytes stays empty and the upload begins with no interim answer.
        response.bytes = continueResponse(environment.now);
    }
    response.boundary = std::move(*boundary);
    return response;
}

} // namespace

// The checks run on the decoded name, so "%2e%2e" or "%2F" are refused just like ".." and "/".
std::optional<std::string> lookupName(const HttpRequest& request) {
    std::string name = urlDecode(request.pathName());
    if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

WebResponse routeRequest(const HttpRequest& request, std::string_view body, WebContext& context,
                         LoginTokenStore& tokens, const RequestEnvironment& environment) {
    // An upgrade request is recognised before the method is looked at.
    if (request.isWebSocketUpgrade()) {
        WebResponse response;
        response.action = WebResponse::Action::WebSocketUpgrade;
        response.bytes = webSocketUpgradeResponse(request.headerOr("Sec-WebSocket-Key"));
        return response;
    }
    if (request.method == HttpMethod::Get) {
        return getAnswer(request, context, tokens, environment);
    }
    // Non-GET routing drops the query, so "/login?x=1" is the login; any path starting with
    // "/upload", such as "/uploads", counts as an upload.
    const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
    if (path == "/login") {
        return loginAnswer(body, request, context, tokens, environment);
    }
    if (path.starts_with(kUploadPath)) {
        return uploadAnswer(request, context, tokens, environment);
    }
    // Any other non-GET request gets an empty 200.
    return send(okStatusLines(environment.now) + headerTail(0, kDefaultExtraHeaders));
}

} // namespace zv
