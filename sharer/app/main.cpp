// zelv --headless: shares the screen (or the demo desktop) without a window until SIGINT/SIGTERM.
#include "protocol/FrameLog.h"
#include "sharer/app/AccountLoginPolicy.h"
#include "sharer/app/CaptureChoice.h"
#include "sharer/app/HeadlessOptions.h"
#include "sharer/controller/SharingController.h"
#include "sharer/core/ConfigLocation.h"
#include "sharer/core/EventLog.h"
#include "sharer/core/LocalAddress.h"
#include "sharer/core/Settings.h"

#if ZV_HAVE_SESSION_SERVER
#include "protocol/server/ServerConfig.h"
#include "protocol/server/SessionServer.h"
#include "common/Text.h"
#include "community/ChatLog.h"
#include "protocol/ReceivedText.h"
#include "sharer/app/OperatorInput.h"
#include "sharer/app/WebEndpoint.h"

#include <unistd.h>

#include <asio.hpp>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zv {
namespace {

// Written to zelv.log just before capture starts; the stop text below is written once capture has
// been told to stop.
constexpr const char* kStartLogText = "【启动共享】";
constexpr const char* kStopLogText = "[停止共享]";
// Elapsed time reaches the console only on exact multiples: 60, 120 and 180 s print, 61 or 119 s
// do not.
constexpr uint32_t kElapsedPrintEverySeconds = 60;

// Console and zelv.log: the headless sharer's only outputs.
class Console {
  public:
    // Every line goes to stderr, and to the event log unless toLog is false. The mutex covers only
    // the stderr write, so lines from the network-side callbacks and the main flow do not
    // interleave there.
    explicit Console(EventLog& log) : m_log(log) {}
    void line(const std::string& text, bool toLog = true) {
        {
            std::lock_guard lock(m_mutex);
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        if (toLog) {
            m_log.log(text);
        }
    }

  private:
    EventLog& m_log;
    std::mutex m_mutex;
};

// What the controller reports goes to the console, the log and (when built) the session server.
class HeadlessEvents final : public ControllerListener {
  public:
    // Forwards controller reports. Frames, stream info and the stop text reach viewers only after
    // attach has been given a server; until then they are dropped.
    explicit HeadlessEvents(Console& console) : m_console(console) {}

#if ZV_HAVE_SESSION_SERVER
    // Called only after server.start() succeeds, so a server that failed to listen is never driven
    // by the controller.
    void attach(SessionServer* server) {
        m_server = server;
    }
    void framesAvailable() override {
        if (m_server) {
            m_server->notifyFramesAvailable();
        }
    }
    void streamInfoChanged(std::span<const uint8_t> packet) override {
        // The controller's packet starts with a kEnvelopeSize-byte envelope; the server is given
        // only the bytes after it, and a shorter packet is ignored.
        if (m_server && packet.size() >= kEnvelopeSize) {
            m_server->setStreamInfo(packet.subspan(kEnvelopeSize));
        }
    }
    // The packet's bytes are not used; the server builds its own stop message for each viewer.
    void sendToViewers(std::span<const uint8_t>) override {
        // The only packet the controller sends to every viewer is the stop text.
        if (m_server) {
            m_server->sendStopToViewers();
        }
    }
#endif
    // Status texts go to the console only, not to zelv.log.
    void statusText(std::string_view text) override {
        m_console.line(std::string(text), false);
    }
    void elapsedTime(std::string_view text, uint32_t seconds) override {
        if (seconds % kElapsedPrintEverySeconds == 0) {
            m_console.line("sharing for " + std::string(text), false);
        }
    }
    // Starting a recording is only printed; closing one is also written to zelv.log.
    void recordingStarted(const std::filesystem::path& path) override {
        m_console.line("recording to " + path.string(), false);
    }
    void recordingClosed(const std::filesystem::path& path) override {
        m_console.line("recording closed: " + path.string());
    }
    void logLine(std::string_view text) override {
        m_console.line(std::string(text));
    }

  private:
    Console& m_console;
#if ZV_HAVE_SESSION_SERVER
    SessionServer* m_server = nullptr;
#endif
};

// Set from the signal handler in the build without a session server and polled by the loop at the
// end of runHeadless; atomic because the handler and the loop touch it asynchronously.
std::atomic<bool> g_stopRequested{false};

#if !ZV_HAVE_SESSION_SERVER
extern "C" void onStopSignal(int) {
    g_stopRequested = true;
}
#endif

// Returns 2 when no capture source can be chosen, 1 when listening or starting capture fails, and
// 0 after a signal-driven stop.
int runHeadless(const HeadlessOptions& options, std::span<char* const> arguments) {
    const ConfigEnvironment environment = currentConfigEnvironment(arguments);
    const std::filesystem::path configDir = chooseConfigDirectory(environment);
    Settings settings(configDir / std::string(kSettingsFileName), homeDirectory());
    // A settings file that cannot be read is reported and the defaults are used. The directories
    // are created afterwards so the record directory exists before the event log writes into it.
    const bool loaded = settings.load();
    settings.createDirectories();
    SystemWallClock wallClock;
    EventLog eventLog(settings.recordDirectory(), wallClock);
    Console console(eventLog);
    if (!loaded) {
        console.line("cannot read " + settings.path().string() + "; using the defaults", false);
    }

    // Any lines chooseCapture prints go through the console and the log; an empty result ends the
    // run with 2.
    std::optional<CaptureChoice> capture = chooseCapture(
        options.source, options.scenario, [&console](const std::string& line) { console.line(line); });
    if (!capture) {
        return 2;
    }
    // A command-line frame rate or recording choice overrides zelv.ini; colour depth and bandwidth
    // always come from the settings.
    const int fps = options.framesPerSecond.value_or(settings.intValue(Setting::FramesPerSecond));
    const int depth = settings.intValue(Setting::ColourDepth);
    const int bandwidth = settings.intValue(Setting::BandwidthKbps);
    const bool record = options.record.value_or(settings.intValue(Setting::RecordWhileSharing) != 0);

    FrameLog frameLog;
    SteadyTickClock tickClock;
    HeadlessEvents events(console);
    SharingControllerParts parts;
    // The controller keeps raw pointers to these objects. They are declared before it, so they are
    // destroyed after it.
    parts.source = capture->source.get();
    parts.cursor = capture->cursor.get();
    parts.desktopGuard = capture->desktopGuard.get();
    parts.frameLog = &frameLog;
    parts.clock = &tickClock;
    parts.wallClock = &wallClock;
    parts.listener = &events;
    SharingOptions sharingOptions;
    sharingOptions.compositionOff = settings.intValue(Setting::NoDesktopComposition) != 0;
    SharingController controller(parts, sharingOptions);
    controller.applySettings(fps, depth, bandwidth);
    controller.setRecordWhileSharing(record);

#if ZV_HAVE_SESSION_SERVER
    // io.run() further down drives the session server, chat input, timer and signal handling on
    // this thread, so they all run on this one thread.
    asio::io_context io;
    ServerConfig serverConfig = serverConfigFromSettings(settings);
    if (options.port) {
        serverConfig.port = static_cast<uint16_t>(*options.port);
    }
    // Service mode is set because there is no user to show a message box to.
    serverConfig.serviceMode = true; // no user to show a message box to
    // With only-my-users off the policy lets everyone in and only hands out the listed marks.
    AccountLoginPolicy loginPolicy(settings.access(), configDir / std::string(kVisitsFileName));
    SessionServer server(io, serverConfig, frameLog, loginPolicy, &eventLog);
    SessionEvents sessionEvents;
    // The server asks the controller for a key frame, and tells it when the last viewer has left.
    sessionEvents.requestKeyFrame = [&controller] { controller.requestKeyFrame(); };
    sessionEvents.lastViewerGone = [&controller] { controller.lastViewerGone(); };
    // No chat window here: viewers' lines go to the console, zelv.log and chat.log, and with
    // "转发消息" (tc) on to the other viewers; lines typed on the terminal go to every viewer.
    const bool relayChat = settings.intValue(Setting::ChatTc) != 0;
    const std::filesystem::path chatLog = settings.recordDirectory() / std::string(kChatLogFileName);
    // Stamps each chat line with local time and appends it to chat.log. It holds chatLog by
    // reference, which stays valid because both live until runHeadless returns.
    const auto recordChat = [&chatLog](std::string_view who, std::string_view text) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        appendChatLog(chatLog, chatLogEntry(who, text, local));
    };
    // Only text packets that parseViewerChat accepts are handled; any other packet is ignored. The
    // console and chat.log get UTF-8, while the relayed line stays GBK.
    sessionEvents.viewerPacket = [&console, &server, &recordChat, relayChat](ViewerConnection& viewer,
                                                                               const PacketView& packet) {
        if (packet.command != kCmdText) {
            return;
        }
        const std::optional<std::string_view> text = parseViewerChat(packet);
        if (!text) {
            return;
        }
        // Browsers write UTF-8, monitors GBK; the sharer keeps and relays GBK.
        const std::string line = sharerReceivedText(*text);
        console.line(gbkToUtf8(viewer.name()) + ": " + gbkToUtf8(line));
        recordChat(gbkToUtf8(viewer.name()), gbkToUtf8(line));
        if (relayChat) {
            // Passing the sender's id keeps the relayed line from going back to the viewer who
            // wrote it.
            server.sendToViewers(buildOperatorChat(line), viewer.id());
        }
    };
    server.setEvents(std::move(sessionEvents));
    const AccessSettings access = settings.access();
    SharedFileList sharedFiles(settings.sharedDirectory());
    WebEndpointSettings webSettings;
    webSettings.pageTitle = access.pageTitle;
    webSettings.pageTopText = access.pageTopText;
    webSettings.pageBottomText = access.pageBottomText;
    webSettings.pageBackground = access.pageBackground;
    webSettings.pageTextColour = access.pageTextColour;
    webSettings.downloadsAllowed = settings.intValue(Setting::AllowDownload) != 0;
    webSettings.accountMode = access.onlyMyUsers;
    webSettings.accountText = access.accountText;
    // The viewer count is asked of the server each time it is needed. The endpoint is declared
    // after the server, so it is destroyed before it.
    WebEndpoint web(webSettings, sharedFiles, [&server] { return static_cast<int>(server.viewerCount()); },
                    &eventLog);
    // A listener on the live audio route is accepted only if the server has a viewer with that
    // session id at that peer address.
    web.setAudioListenerCheck([&server](uint32_t sessionId, std::string_view peerAddress) {
        return server.hasViewer(sessionId, peerAddress);
    });
    // The status line of a window becomes a console line (not logged: it is a progress display).
    web.setTransferReport([&console](const std::string& text) {
        std::string line = text;
        // Only the first CRLF becomes a space, so "接收文件50%\r\n1024B" prints as "接收文件50% 1024B".
        const size_t lineBreak = line.find("\r\n");
        if (lineBreak != std::string::npos) {
            line.replace(lineBreak, 2, " ");
        }
        console.line(line, false);
    });
    server.setHttpHandler(&web);
    const ServerStartResult listening = server.start();
    if (!listening.ok()) {
        // Uses the server's own text when it has one; otherwise it names the port that could not
        // be bound.
        console.line(listening.userText.empty() ? "cannot listen on port " + std::to_string(listening.port)
                                                : listening.userText,
                     false);
        return 1;
    }
    events.attach(&server);
    const uint16_t port = server.port();
    // A background job reading its terminal would be stopped; ignoring SIGTTIN turns that into a
    // read error, which only ends the chat input.
    std::signal(SIGTTIN, SIG_IGN);
    // Empty lines are skipped. Each typed line is kept in chat.log under kOperatorSent as UTF-8,
    // then sent to every viewer as GBK with kOperatorChatPrefix in front.
    OperatorInput operatorInput(io, [&server, &recordChat](std::string line) {
        if (line.empty()) {
            return;
        }
        recordChat(kOperatorSent, line);
        server.sendToViewers(buildOperatorChat(utf8ToGbk(std::string(kOperatorChatPrefix) + line)));
    });
    operatorInput.start(STDIN_FILENO);
#else
    // Without a server the port serves only the printed viewing address.
    const int port = options.port.value_or(settings.access().listenPort);
    console.line("the session server is not part of this build: sharing without viewers "
                 "(capture, encoding, frame log and recording only)",
                 false);
#endif

    eventLog.log(kStartLogText);
    // The log gets the start text before capture is started, so a failed start still leaves it in
    // zelv.log next to the printed error number.
    const StartResult started =
        controller.startCapture(settings.recordDirectory(), depth, kDefaultBitRateStep, fps, false);
    if (started != StartResult::Ok) {
        console.line("Error " + std::to_string(static_cast<int>(started)), false);
#if ZV_HAVE_SESSION_SERVER
        // Closes the listening server that was already started before returning.
        server.stop();
#endif
        return 1;
    }
    console.line("sharing the " + capture->description + " at " +
                     std::to_string(controller.framesPerSecond()) + " frames/s, colour depth " +
                     std::to_string(depth) + ", " + std::to_string(bandwidth) + " kbit/s" +
                     (controller.recordWhileSharing() ? ", recording" : ""),
                 false);
    console.line("viewing address: http://" + localAddress() + ":" + std::to_string(port) + "/", false);

#if ZV_HAVE_SESSION_SERVER
    asio::steady_timer secondTimer(io);
    // The timer re-arms itself after each tick, so tickElapsed runs once per second. The chain
    // ends when the wait reports an error, as it does when the signal handler cancels the timer.
    // armTimer refers to itself, which works because io.run() returns before it goes out of scope.
    std::function<void()> armTimer = [&] {
        secondTimer.expires_after(std::chrono::seconds(1));
        secondTimer.async_wait([&](const std::error_code& error) {
            if (error) {
                return;
            }
            controller.tickElapsed();
            armTimer();
        });
    };
    armTimer();
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stop order: chat input first, then the timer, then capture. Stopping capture makes the
    // controller send the stop text through sendToViewers. Only 300 ms later are the connections
    // closed and the loop stopped. The shared_ptr captured in the handler keeps that timer alive
    // until it fires.
    signals.async_wait([&](const std::error_code& error, int) {
        if (error) {
            return;
        }
        console.line("stopping", false);
        operatorInput.stop();
        secondTimer.cancel();
        controller.stopCapture(true);
        eventLog.log(kStopLogText);
        // Give the stop text a moment to reach the viewers before the connections close.
        auto closing = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(300));
        closing->async_wait([&, closing](const std::error_code&) {
            server.stop();
            io.stop();
        });
    });
    io.run();
    // Reached once io.stop() has made run() return.
    server.stop();
#else
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // Polls the flag every 200 ms and calls tickElapsed on each pass, rather than once a second as
    // the timer does.
    while (!g_stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        controller.tickElapsed();
    }
    console.line("stopping", false);
    controller.stopCapture(true);
    eventLog.log(kStopLogText);
#endif
    // Both builds make this second stopCapture call, with false, before the elapsed time is read
    // for the final line.
    controller.stopCapture(false);
    console.line("stopped after " + formatElapsedTime(controller.elapsedSeconds()), false);
    return 0;
}

} // namespace
} // namespace zv

int main(int argc, char** argv) {
    const std::span<char* const> arguments(argv, static_cast<std::size_t>(argc));
    const zv::HeadlessParse parse = zv::parseHeadlessOptions(arguments);
    if (!parse.options) {
        // A parse error prints the error and the usage to stderr and exits with 2. --help prints
        // the usage to stdout and exits with 0.
        std::fprintf(stderr, "zelv: %s\n%s", parse.error.c_str(), zv::headlessUsage().c_str());
        return 2;
    }
    if (parse.options->help) {
        std::printf("%s", zv::headlessUsage().c_str());
        return 0;
    }
    // Without --headless the run is refused with exit code 2, since there is no windowed mode
    // here.
    if (!parse.options->headless) {
        std::fprintf(stderr, "zelv: only --headless is available in this build\n%s",
                     zv::headlessUsage().c_str());
        return 2;
    }
    return zv::runHeadless(*parse.options, arguments);
}
