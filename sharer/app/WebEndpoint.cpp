// Web server glue: HttpSession per connection, the sharer's answers to WebContext, file bodies.
#include "sharer/app/WebEndpoint.h"

#include "common/AccountKey.h"
#include "common/Text.h"
#include "community/AccountList.h"
#include "community/PortalPage.h"
#include "community/TransferProgress.h"
#include "sharer/core/EventLog.h"
#include "web/HttpSession.h"
#include "web/WebRoutes.h"
#include "web/resources/WebResources.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {
namespace {

// A fixed file name returned to the routes; unlike the player script name, it does not come from
// the settings.
constexpr std::string_view kFlashViewerName = "lumora32.swf";
// The player script name as written inside the index.html resource. page() replaces every
// occurrence of it with the configured name.
constexpr std::string_view kTemplatePlayerName = "pello61.js";
// Event log format: the peer address first, then the full path of the uploaded file.
constexpr const char* kUploadLogFormat = "%s上传文件:%s";

// An open descriptor, closed with its owner.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    // The source is left holding -1, so its destructor closes nothing.
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held now before taking the new one; -1 means none is held.
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

void replaceAll(std::string& text, std::string_view marker, std::string_view value) {
    // The search resumes after the inserted value, so a value that contains the marker is not
    // replaced again. With marker "X" and value "XX", "aXb" becomes "aXXb" and the loop ends.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
}

uint32_t tickMilliseconds() {
    // Milliseconds of the steady clock cut to 32 bits, which wrap about every 49.7 days. The epoch
    // is unspecified, so only differences carry meaning.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::time_t programFileTimeNow() {
    struct stat info {};
    // Reads the modification time of the running executable through Linux's /proc/self/exe; if
    // that fails, 0 is returned.
    if (::stat("/proc/self/exe", &info) != 0) {
        return 0;
    }
    return info.st_mtime;
}

// Writes an upload into the shared directory; a failed upload leaves no file behind.
class FileUploadSink final : public UploadSink {
  public:
    FileUploadSink(FileDescriptor fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    // A sink destroyed without finish() is treated as a failed upload, and its partial file is
    // removed.
    ~FileUploadSink() override {
        if (m_fd.valid()) {
            finish(false);
        }
    }
    bool write(std::span<const uint8_t> data) override {
        while (!data.empty()) {
            // Partial writes are continued and EINTR is retried. A write of 0 bytes or an error
            // gives false.
            const ssize_t written = ::write(m_fd.get(), data.data(), data.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data = data.subspan(static_cast<size_t>(written));
        }
        return true;
    }
    void finish(bool complete) override {
        // The descriptor is closed before the unlink, and a second call finds nothing left to
        // close.
        m_fd.reset();
        if (!complete) {
            ::unlink(m_path.c_str());
        }
    }

  private:
    FileDescriptor m_fd;
    std::string m_path;
};

} // namespace

std::string cssColour(int colourRef) {
    char text[8];
    // The low byte is red, the next green and the third blue. For example, 0x00FF8040 gives
    // "#4080ff". The buffer holds '#', six hex digits and the terminator.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colourRef & 0xFF, (colourRef >> 8) & 0xFF,
                  (colourRef >> 16) & 0xFF);
    return text;
}

class WebEndpoint::Context final : public WebContext {
  public:
    Context(WebEndpointSettings settings, const SharedFileList& files, std::function<int()> viewerCount,
            EventLog* eventLog)
        : m_settings(std::move(settings)), m_files(files), m_viewerCount(std::move(viewerCount)),
          m_eventLog(eventLog), m_programTime(programFileTimeNow()),
          m_accounts(AccountMap::parse(m_settings.accountText)) {}

    std::string viewerPage(bool, std::optional<std::string_view> userName) override {
        // The first argument is not used; the page depends only on the visitor's login state.
        return page(visitorLogin(userName));
    }

    // Without accounts anyone may upload, so every logged-in visitor gets the working form.
    VisitorLogin visitorLogin(std::optional<std::string_view> userName) {
        if (!userName) {
            return VisitorLogin::None;
        }
        if (!m_settings.accountMode || mayUpload(*userName)) {
            return VisitorLogin::CanUpload;
        }
        // A visitor who is logged in while account mode is on, but whose name fails mayUpload,
        // gets the page without the upload form.
        return VisitorLogin::LoggedIn;
    }

    std::string page(VisitorLogin login) const {
        const bool loggedIn = login != VisitorLogin::None;
        const std::optional<WebResource> resource = findWebResource("index.html");
        if (!resource) {
            // If the page resource is missing, the answer is an empty page.
            return {};
        }
        std::string text(resource->bytes);
        if (loggedIn) {
            const size_t begin = text.find("<!--ZV_LOGIN_BEGIN-->");
            const size_t end = text.find("<!--ZV_LOGIN_END-->");
            // The block is cut only when both markers exist in order. The end marker is 19 bytes
            // long, so a begin at 100 and an end at 300 erase 219 bytes from 100.
            if (begin != std::string::npos && end != std::string::npos && end > begin) {
                text.erase(begin, end + std::string_view("<!--ZV_LOGIN_END-->").size() - begin);
            }
        }
        // Only the title is HTML-escaped; the top and bottom texts from the settings are inserted
        // as they stand.
        replaceAll(text, "<!--ZV_TITLE-->", htmlEscape(m_settings.pageTitle));
        replaceAll(text, "<!--ZV_TOP-->", m_settings.pageTopText);
        replaceAll(text, "<!--ZV_BOTTOM-->", m_settings.pageBottomText);
        replaceAll(text, "<!--ZV_PORTAL-->",
                   portalAdditions(m_files, m_settings.fileListing, login));
        replaceAll(text, "ZV_BACKGROUND", cssColour(m_settings.pageBackground));
        replaceAll(text, "ZV_FOREGROUND", cssColour(m_settings.pageTextColour));
        replaceAll(text, kTemplatePlayerName, m_settings.playerScriptName);
        return text;
    }

    std::optional<std::string_view> builtinResource(BuiltinResource resource) override {
        const char* name = resource == BuiltinResource::PlayerScript   ? "player.js"
                           : resource == BuiltinResource::NormalScript ? "normal.js"
                                                                       : "cursor.gif";
        const std::optional<WebResource> found = findWebResource(name);
        if (!found) {
            return std::nullopt;
        }
        return found->bytes;
    }
    std::string_view playerScriptName() const override { return m_settings.playerScriptName; }
    std::string_view flashViewerName() const override { return kFlashViewerName; }
    // Without a callback, the count is 0.
    int loggedInViewerCount() const override { return m_viewerCount ? m_viewerCount() : 0; }
    std::time_t programFileTime() const override { return m_programTime; }
    std::string_view boundHostName() const override { return m_settings.boundHostName; }
    bool downloadsAllowed() const override { return m_settings.downloadsAllowed; }

    std::optional<SharedFileInfo> findSharedFile(std::string_view name) override {
        const std::optional<std::filesystem::path> path = m_files.resolveSharedName(name);
        if (!path) {
            return std::nullopt;
        }
        struct stat info {};
        // Only regular files are offered; missing entries, directories and other types give
        // nullopt.
        if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return SharedFileInfo{path->string(), static_cast<uint64_t>(info.st_size), info.st_mtime};
    }

    bool accountMode() const override { return m_settings.accountMode; }
    // With only-my-users on, a web login must name an account with its password, as the picture's
    // login must; received texts are GBK and the account text is UTF-8.
    bool checkWebLogin(std::string_view userName, std::string_view password) override {
        if (!m_settings.accountMode) {
            // With account mode off, any name and password are accepted.
            return true;
        }
        return m_accounts.lookup(accountKey(gbkToUtf8(userName), gbkToUtf8(password))).has_value();
    }
    // The cookie carries only the user name, not the password: the right holds when every account
    // of that name grants it, so that a second account sharing the name cannot lend its right.
    bool mayUpload(std::string_view userName) override {
        const std::string name = gbkToUtf8(userName);
        bool found = false;
        for (const auto& [key, value] : m_accounts.values()) {
            // The account key's part before its first '_' is compared to the name. For example,
            // with "ann_x" granting upload and "ann_y" not, "ann" is refused, and a name with no
            // account gives false.
            if (std::string_view(key).substr(0, key.find('_')) != name) {
                continue;
            }
            if (!parseRights(value).upload) {
                return false;
            }
            found = true;
        }
        return found;
    }
    void transferProgress(Transfer transfer, uint64_t bytes, int percent) override {
        if (!m_transferReport) {
            return;
        }
        TransferProgress& progress = transfer == Transfer::Upload ? m_uploadProgress : m_downloadProgress;
        // update() yields a text only when it has something to report. Uploads and downloads keep
        // separate trackers.
        if (const std::optional<std::string> text = progress.update(bytes, percent)) {
            m_transferReport(*text);
        }
    }
    void setTransferReport(TransferReport report) { m_transferReport = std::move(report); }

    bool isAudioListener(uint32_t sessionId, std::string_view peerAddress) override {
        // Without a check installed, no connection is an audio listener.
        return m_audioListener && m_audioListener(sessionId, peerAddress);
    }
    void setAudioListenerCheck(AudioListenerCheck check) { m_audioListener = std::move(check); }

    std::unique_ptr<UploadSink> createUploadFile(std::string_view fileName,
                                                 std::string_view peerAddress) override {
        const std::optional<std::filesystem::path> path = m_files.resolveSharedName(fileName);
        if (!path) {
            return nullptr;
        }
        // O_NOFOLLOW: a link planted under the upload's name must not redirect the write.
        FileDescriptor fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid()) {
            return nullptr;
        }
        struct stat info {};
        // A non-regular target, such as a FIFO, is refused; fd's destructor closes the descriptor
        // on return.
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return nullptr;
        }
        if (m_eventLog) {
            const std::string address(peerAddress);
            char line[1024];
            // snprintf cuts the log line at 1023 bytes.
            std::snprintf(line, sizeof line, kUploadLogFormat, address.c_str(), path->c_str());
            m_eventLog->log(line);
        }
        return std::make_unique<FileUploadSink>(std::move(fd), path->string());
    }

  private:
    const WebEndpointSettings m_settings;
    // Held by reference, so the shared file list must outlive the endpoint.
    const SharedFileList& m_files;
    std::function<int()> m_viewerCount;
    EventLog* m_eventLog;
    const std::time_t m_programTime;
    const AccountMap m_accounts;
    AudioListenerCheck m_audioListener;
    TransferReport m_transferReport;
    // This member is declared before the two trackers that take it, so it is constructed first.
    SystemMillisecondClock m_clock;
    TransferProgress m_uploadProgress{TransferDirection::Receive, m_clock};
    TransferProgress m_downloadProgress{TransferDirection::Download, m_clock};
};

// One browser connection: requests in order, a file body at a time, WebSocket hand-over.
class WebEndpoint::Connection final : public HttpConnection {
  public:
    Connection(WebContext& context, LoginTokenStore& tokens, std::string_view peerAddress)
        : m_context(context), m_session(context, tokens) {
        m_environment.peerAddress = std::string(peerAddress);
    }

    Step feed(std::span<const uint8_t> input, std::string& out) override {
        if (m_audioListener) {
            // The input bytes are dropped without being buffered.
            return Step::NeedMore; // kept from piling up: a listener's bytes are never read
        }
        m_pending.append(reinterpret_cast<const char*>(input.data()), input.size());
        return answer(out);
    }

    Step pull(size_t room, std::string& out) override {
        if (!m_file.valid()) {
            // With no body in flight, this serves any request that is already buffered.
            return answer(out);
        }
        // The read is bounded by the caller's room, the chunk size and the bytes still owed. pread
        // uses its own offset, so the descriptor's position is never used.
        const size_t want = static_cast<size_t>(std::min<uint64_t>({room, kFileReadBytes, m_fileRemaining}));
        const size_t start = out.size();
        out.resize(start + want);
        ssize_t got;
        do {
            got = ::pread(m_file.get(), out.data() + start, want, static_cast<off_t>(m_fileOffset));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // The file shrank or broke under us: the promised length can no longer be kept.
            out.resize(start);
            m_file.reset();
            return Step::Close;
        }
        out.resize(start + static_cast<size_t>(got));
        m_fileOffset += static_cast<uint64_t>(got);
        m_fileRemaining -= static_cast<uint64_t>(got);
        const uint64_t sent = m_fileLength - m_fileRemaining;
        // For example, a 200-byte range with 50 bytes sent reports 25 percent. m_fileLength is
        // non-zero here, because openFile opens nothing for an empty range.
        m_context.transferProgress(Transfer::Download, sent, static_cast<int>(sent * 100 / m_fileLength));
        if (m_fileRemaining == 0) {
            m_file.reset();
            return answer(out); // a request that waited behind the body
        }
        return Step::NeedMore;
    }

    bool producing() const override { return m_file.valid(); }
    bool audioListener() const override { return m_audioListener; }

    // Hands over the buffered bytes, such as those after a WebSocket upgrade, and leaves the
    // buffer empty.
    std::string takeUnread() override { return std::exchange(m_pending, {}); }

    void resumeHttp() override {
        // The session is reset and WebSocket mode is cleared, so answer() parses requests again.
        m_session.reset();
        m_webSocket = false;
    }

  private:
    Step answer(std::string& out) {
        // A stream listener sends no further requests; whatever it sends is left unread.
        if (m_file.valid() || m_webSocket || m_closed || m_audioListener) {
            return m_closed ? Step::Close : Step::NeedMore;
        }
        for (;;) {
            // The time and tick are refreshed before each request in the loop.
            m_environment.now = std::time(nullptr);
            m_environment.tickMs = tickMilliseconds();
            std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(m_pending.data()),
                                           m_pending.size());
            const HttpSession::Event event = m_session.feed(input, m_environment, out);
            // The session advances the span past what it consumed, so only that prefix is erased.
            // For example, 500 pending bytes with 120 left unread erase 380.
            m_pending.erase(0, m_pending.size() - input.size());
            switch (event) {
            case HttpSession::Event::NeedMore:
                return Step::NeedMore;
            case HttpSession::Event::AudioStream:
                m_audioListener = true;
                // Anything after the stream request is dropped, and later input is ignored in
                // feed().
                m_pending.clear();
                return Step::NeedMore;
            case HttpSession::Event::WebSocket:
                m_webSocket = true;
                return Step::WebSocket;
            case HttpSession::Event::Close:
                m_closed = true;
                m_pending.clear();
                return Step::Close;
            case HttpSession::Event::SendFile:
                // An unopenable file closes the connection, because the response headers already
                // promise a body.
                if (!openFile()) {
                    m_closed = true;
                    return Step::Close;
                }
                if (m_file.valid()) {
                    return Step::NeedMore;
                }
                // The loop goes round again, so pipelined requests behind an empty body are
                // answered at once.
                break; // empty body: on to the next request
            }
        }
    }

    bool openFile() {
        const HttpSession::FileRange& range = m_session.file();
        // An empty range opens nothing, which leaves m_file invalid so that answer() moves on.
        if (range.length == 0) {
            return true;
        }
        m_file.reset(::open(range.path.c_str(), O_RDONLY | O_CLOEXEC));
        m_fileOffset = range.offset;
        m_fileRemaining = range.length;
        m_fileLength = range.length;
        // False when open failed. The offset and lengths are set either way, but they are only
        // used while m_file is valid.
        return m_file.valid();
    }

    WebContext& m_context;
    HttpSession m_session;
    RequestEnvironment m_environment;
    std::string m_pending; // received, not yet read by the session
    FileDescriptor m_file;
    uint64_t m_fileOffset = 0;
    uint64_t m_fileRemaining = 0;
    uint64_t m_fileLength = 0; // of the range being sent
    bool m_webSocket = false;
    bool m_closed = false;
    bool m_audioListener = false;
};

WebEndpoint::WebEndpoint(WebEndpointSettings settings, const SharedFileList& files,
                         std::function<int()> viewerCount, EventLog* eventLog)
    : m_context(std::make_unique<Context>(std::move(settings), files, std::move(viewerCount), eventLog)) {}

WebEndpoint::~WebEndpoint() = default;

std::unique_ptr<HttpConnection> WebEndpoint::open(std::string_view peerAddress) {
    // Each connection keeps references to the shared context and token store, so the endpoint must
    // outlive its connections.
    return std::make_unique<Connection>(*m_context, m_tokens, peerAddress);
}

void WebEndpoint::setAudioListenerCheck(AudioListenerCheck check) {
    m_context->setAudioListenerCheck(std::move(check));
}

void WebEndpoint::setTransferReport(TransferReport report) {
    m_context->setTransferReport(std::move(report));
}

std::string WebEndpoint::viewerPage(VisitorLogin login) const {
    // Builds the page for a given login state directly, without going through a browser request.
    return m_context->page(login);
}

} // namespace zv
