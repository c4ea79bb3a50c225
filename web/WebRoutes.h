// The web server's route table: what a complete request is answered with.
#pragma once

#include "web/HttpRequest.h"
#include "web/LoginTokens.h"
#include "web/MultipartUpload.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Resources built into the program besides the viewer page.
enum class BuiltinResource {
    PlayerScript, // served under the name chosen at start-up
    NormalScript, // "normal.js"
    CursorImage,  // "cursor.gif"
};

// Which way a file travels, for progress reports.
enum class Transfer {
    Upload,   // a visitor sends a file into the shared directory
    Download, // a visitor fetches a shared file
};

struct SharedFileInfo {
    std::string path;         // full path to open
    uint64_t size = 0;        // bytes
    std::time_t modified = 0; // last write, seconds since 1970 UTC
};

// What the routes need to know of the rest of the sharer. Called on the session server's thread
// while a request is answered; nothing is kept across calls.
class WebContext {
  public:
    virtual ~WebContext() = default;

    // The viewer page (player mode for "play") for a visitor; userName is set while the
    // visitor's login cookie is valid.
    virtual std::string viewerPage(bool playerMode, std::optional<std::string_view> userName) = 0;
    // Bytes of a built-in resource; nullopt when the program carries none.
    virtual std::optional<std::string_view> builtinResource(BuiltinResource resource) = 0;
    virtual std::string_view playerScriptName() const = 0;
    // The Flash viewer's name; Flash movies are not served, the name answers 404.
    virtual std::string_view flashViewerName() const = 0;
    virtual int loggedInViewerCount() const = 0;
    // Last write time of the program file: the Last-Modified of built-in content.
    virtual std::time_t programFileTime() const = 0;
    // Host name the sharer is bound to; empty when it answers any.
    virtual std::string_view boundHostName() const = 0;

    virtual bool downloadsAllowed() const = 0;
    // Looks a URL-decoded name up in the shared-file list and the shared directory. The name is
    // the bytes the browser sent; rejecting names that leave the shared directory is the
    // resolver's job too (the routes already refuse "..", "/", "\" and NUL).
    virtual std::optional<SharedFileInfo> findSharedFile(std::string_view name) = 0;

    // Uploads need a valid login cookie whose user may upload.
    virtual bool accountMode() const = 0;
    // In account mode: whether the user of a valid login cookie holds the upload right.
    virtual bool mayUpload(std::string_view userName) = 0;
    // The web login's password check; userName is at most 32 bytes, already converted like
    // every received text.
    virtual bool checkWebLogin(std::string_view userName, std::string_view password) = 0;
    // The live MP3 stream is for logged-in viewers that ask from their own address.
    virtual bool isAudioListener(uint32_t sessionId, std::string_view peerAddress) = 0;
    // Creates a file of the shared directory for an upload (the name passed isSafeUploadName);
    // nullptr when it cannot be created.
    virtual std::unique_ptr<UploadSink> createUploadFile(std::string_view fileName,
                                                         std::string_view peerAddress) = 0;
    // How far a transfer has come: bytes moved so far and the percentage (100 once, at the end).
    virtual void transferProgress(Transfer, uint64_t /*bytes*/, int /*percent*/) {}
};

// Per-request facts from the connection and the clock.
struct RequestEnvironment {
    std::string peerAddress;
    std::time_t now = 0; // wall clock, for Last-Modified of pages
    uint32_t tickMs = 0; // millisecond tick counter, for login tokens
};

// Largest form body a login may carry.
inline constexpr size_t kMaxFormBody = 16 * 1024;

// How to answer one request.
struct WebResponse {
    enum class Action {
        Send,             // send `bytes`
        SendFile,         // send `bytes`, then fileLength bytes of filePath from fileOffset
        WebSocketUpgrade, // send `bytes`; the connection speaks WebSocket from now on
        AudioStream,      // send `bytes`; the connection receives the live MP3 stream
        StartUpload,      // send `bytes` (100 Continue); the body is a multipart upload
        Close,            // send `bytes` (possibly none), then close the connection
    };
    Action action = Action::Send;
    std::string bytes;
    std::string filePath;
    uint64_t fileOffset = 0;
    uint64_t fileLength = 0;
    std::string boundary; // StartUpload
};

// Answers a complete request. body is the request's body for POST "/login" (empty otherwise).
// tokens is the server's login token map.
WebResponse routeRequest(const HttpRequest& request, std::string_view body, WebContext& context,
                         LoginTokenStore& tokens, const RequestEnvironment& environment);

// A GET target after decoding, as the routes look it up: "" for the root, else the name.
// nullopt when the decoded name holds NUL, "/", "\" or "..".
std::optional<std::string> lookupName(const HttpRequest& request);

} // namespace zv
