// The sharer's web server on the sharing port: HTTP requests of browsers answered from the program's
// resources and the shared directory.
#pragma once

#include "community/PortalPage.h"
#include "community/SharedFileList.h"
#include "protocol/server/HttpHandler.h"
#include "web/LoginTokens.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

class EventLog;

struct WebEndpointSettings {
    std::string pageTitle;         // UTF-8 text
    std::string pageTopText;       // HTML
    std::string pageBottomText;    // HTML
    int pageBackground = 0xFFFFFF; // 0x00BBGGRR
    int pageTextColour = 0x000000; // 0x00BBGGRR
    bool downloadsAllowed = true;
    bool fileListing = true;
    bool accountMode = false; // uploads need a valid login cookie; web logins need an account
    std::string accountText;  // the account text (UTF-8), checked in account mode
    std::string boundHostName;
    // The name the player script is served under; the page refers to it.
    std::string playerScriptName = "pello61.js";
};

// A status text of a running transfer ("接收文件50%\r\n1024B", "下载文件100%\r\n1.512M"), at most one
// per direction and 1024 ms bucket, always at 100 %. Called on the network thread.
using TransferReport = std::function<void(const std::string& text)>;

// Whether a viewer logged in under sessionId from peerAddress; asked on the network thread.
using AudioListenerCheck = std::function<bool(uint32_t sessionId, std::string_view peerAddress)>;

// Plugs into SessionServer::setHttpHandler. Lives on the server's network thread: the shared
// file list and the callbacks are used from there only, and must outlive the endpoint.
class WebEndpoint final : public HttpHandler {
  public:
    // Largest piece of a file body read at once.
    static constexpr size_t kFileReadBytes = 65536;

    WebEndpoint(WebEndpointSettings settings, const SharedFileList& files, std::function<int()> viewerCount,
                EventLog* eventLog);
    ~WebEndpoint() override;

    std::unique_ptr<HttpConnection> open(std::string_view peerAddress) override;

    // Lets the live MP3 stream route accept listeners; without it every listener is refused.
    void setAudioListenerCheck(AudioListenerCheck check);
    // Where upload and download progress goes; without it none is reported.
    void setTransferReport(TransferReport report);

    // The viewer page as a visitor sees it (exposed for tests).
    std::string viewerPage(VisitorLogin login) const;

  private:
    class Context;
    class Connection;

    std::unique_ptr<Context> m_context;
    LoginTokenStore m_tokens;
};

// The template's colour: COLORREF 0x00BBGGRR as CSS "#rrggbb".
std::string cssColour(int colourRef);

} // namespace zv
