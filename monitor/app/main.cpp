// tesk, the monitor, from a terminal: a snapshot of a live host, a picture or the facts of a
// recording file, and the host list of tesk.ini.
#include "capture/demo/PngWriter.h"
#include "monitor/client/HostConnector.h"
#include "monitor/client/MonitorLoop.h"
#include "monitor/client/PlaybackEngine.h"
#include "monitor/client/PlaybackSession.h"
#include "monitor/client/SessionPacketHandler.h"
#include "monitor/core/HostAddress.h"
#include "monitor/core/HostTexts.h"
#include "monitor/core/HostsCommand.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv {
namespace {

// Success, an operation that failed, and a bad command line.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns the given code, so callers can write `return usage(...)`.
int usage(std::ostream& out, int code) {
    out << "usage:\n"
           "  tesk snapshot HOST[:PORT] OUT.png [--user U] [--password P] [--frames N] [--timeout SECONDS]\n"
           "  tesk play FILE.kvr --at SECONDS OUT.png\n"
           "  tesk info FILE.kvr\n"
           "  tesk hosts list|add|delete ... [--ini PATH]\n";
    return code;
}

// The whole text must be a non-negative decimal: "12x", "", "-1" and " 5" all give nullopt, since
// from_chars takes no spaces or sign other than '-'.
std::optional<long> numberOf(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Options after the positional words: "--name value" pairs; false on an unknown or lone option.
struct Options {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> named;

    // The first pair with the name wins; later duplicates are ignored.
    std::optional<std::string> get(std::string_view name) const {
        for (const auto& [key, value] : named) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// A "--name" must be listed in `known` and be followed by another argument. That argument becomes
// the value even if it starts with "--". Positional words may come before, between or after the
// options.
std::optional<Options> parseOptions(std::span<const std::string> args,
                                    std::initializer_list<std::string_view> known) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].starts_with("--")) {
            const std::string name = args[i].substr(2);
            if (std::find(known.begin(), known.end(), name) == known.end() || i + 1 >= args.size()) {
                return std::nullopt;
            }
            options.named.emplace_back(name, args[++i]);
        } else {
            options.positional.push_back(args[i]);
        }
    }
    return options;
}

bool writeCanvas(const std::string& path, const uint32_t* pixels, int width, int height) {
    // The pixels are read as 32-bit rows of width × 4 bytes; the const_cast only fits FrameView's
    // pointer type.
    const FrameView view{reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(pixels)), width, height, 32,
                         std::ptrdiff_t(width) * 4};
    return writePng(path, view);
}

// ---- snapshot --------------------------------------------------------------------------------

// Keeps the picture once the first full picture and `extraFrames` more are complete.
class SnapshotObserver final : public SessionObserver {
  public:
    SnapshotObserver(int extraFrames, std::shared_ptr<MonitorEventPoster> poster)
        : m_extraFrames(extraFrames), m_poster(std::move(poster)) {}

    // Completions before the first key frame are ignored. After it, the first m_extraFrames
    // completions are skipped: with 2, the counter returns at 0 and 1, and the third completed
    // frame is kept.
    void frameComplete(const SessionKey&, const FrameDecoder& decoder, const FrameCompletion&) override {
        if (m_done || !decoder.keySeen()) {
            return;
        }
        if (m_framesSeen++ < m_extraFrames) {
            return;
        }
        {
            // The copy is made under the mutex that write also takes. m_done is set only after the
            // copy, so done() being true means the pixels are ready.
            std::lock_guard lock(m_mutex);
            m_width = decoder.width();
            m_height = decoder.height();
            m_pixels.assign(decoder.canvas(), decoder.canvas() + std::size_t(m_width) * m_height);
        }
        m_done = true;
        // An empty event wakes the loop so that its condition is checked again.
        m_poster->post(MonitorEvent{});
    }

    bool done() const { return m_done; }
    bool write(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return writeCanvas(path, m_pixels.data(), m_width, m_height);
    }

  private:
    int m_extraFrames;
    int m_framesSeen = 0;
    std::shared_ptr<MonitorEventPoster> m_poster;
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    std::vector<uint32_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
};

// The first failure text of the row: a refusal, a failed connect or a dropped connection.
class SnapshotConnectorObserver final : public HostConnectorObserver {
  public:
    explicit SnapshotConnectorObserver(const MemoryHostRows& rows) : m_rows(rows) {}

    // Keeps only the first failure seen in the row's Connection or Online column; later row
    // changes leave it alone.
    void rowChanged(std::size_t row) override {
        const HostRow* host = m_rows.row(row);
        if (!host || failure) {
            return;
        }
        const std::string& state = host->columnText(HostColumn::Connection);
        for (const std::string_view text : {hosttext::kConnectFailed, hosttext::kMissingCredentials,
                                            hosttext::kBadAddress, hosttext::kSocketFailed}) {
            if (state == text) {
                failure = std::string(text);
            }
        }
        if (host->columnText(HostColumn::Online) == hosttext::kThreadFailed) {
            failure = std::string(hosttext::kThreadFailed);
        }
    }
    // A login refusal or an ended session replaces any failure text already stored.
    void loginRefused(std::size_t, std::string_view text) override { failure = std::string(text); }
    void sessionEnded(std::size_t) override { failure = std::string(hosttext::kDisconnected); }

    std::optional<std::string> failure;

  private:
    const MemoryHostRows& m_rows;
};

int snapshot(std::span<const std::string> args) {
    const auto options = parseOptions(args, {"user", "password", "frames", "timeout"});
    if (!options || options->positional.size() != 2) {
        return usage(std::cerr, kExitUsage);
    }
    std::string address = options->positional[0];
    // An address without ':' gets the default host port.
    if (address.find(':') == std::string::npos) {
        address = formatHostAddress(address, kDefaultHostPort);
    }
    // The defaults are 0 extra frames, meaning the first full picture, and a 30-second timeout.
    const auto frames = numberOf(options->get("frames").value_or("0"));
    const auto timeout = numberOf(options->get("timeout").value_or("30"));
    if (!frames || !timeout) {
        return usage(std::cerr, kExitUsage);
    }

    MemoryHostRows rows;
    HostRow row;
    row.nickname = address;
    row.address = address;
    // The user defaults to kDefaultAccount and the password to empty.
    row.credentials = joinCredentials(options->get("user").value_or(std::string(kDefaultAccount)),
                                      options->get("password").value_or(""));
    row.checked = true;
    rows.rows.push_back(row);

    auto queue = std::make_shared<MonitorEventQueue>();
    auto observer = std::make_shared<SnapshotObserver>(static_cast<int>(*frames), queue);
    SnapshotConnectorObserver connectorObserver(rows);
    HostConnector connector(rows, queue, observer, &connectorObserver);
    // A snapshot only looks: it does not ask for control of the sharer's desktop.
    connector.setRequestControl(false);
    connector.setView(1, 1);
    MonitorLoop loop(connector, queue);
    connector.connectNext(false);
    // Runs the loop until a picture is kept, a failure is noted, or the timeout passes.
    const bool finished =
        loop.runUntil([&] { return observer->done() || connectorObserver.failure.has_value(); },
                      std::chrono::seconds(*timeout));
    // A kept picture wins even if a failure was also recorded.
    if (observer->done()) {
        connector.closeView();
        if (!observer->write(options->positional[1])) {
            std::cerr << "tesk: cannot write " << options->positional[1] << '\n';
            return kExitFailed;
        }
        return kExitOk;
    }
    if (connectorObserver.failure) {
        std::cerr << *connectorObserver.failure << '\n';
    } else if (!finished) {
        const HostRow* host = rows.row(0);
        std::cerr << "tesk: no complete picture within " << *timeout << " s ("
                  << host->columnText(HostColumn::Connection) << ")\n";
    }
    return kExitFailed;
}

// ---- play and info ---------------------------------------------------------------------------

// Time that moves only when playback has to wait: the picture at a time without waiting for it.
class JumpingClock final : public PlaybackClock {
  public:
    // Playback time starts at 0 and moves only when the loop below adds a wait to it.
    int64_t now = 0;
    int64_t nowMs() const override { return now; }
};

int play(std::span<const std::string> args) {
    const auto options = parseOptions(args, {"at"});
    const auto at = options ? options->get("at") : std::nullopt;
    if (!options || options->positional.size() != 2 || !at) {
        return usage(std::cerr, kExitUsage);
    }
    char* end = nullptr;
    const double seconds = std::strtod(at->c_str(), &end);
    // The whole text must be a number from 0 to 4e6 seconds. For example, "1.5" becomes a 1500 ms
    // target.
    if (end == at->c_str() || *end != '\0' || seconds < 0 || seconds > 4.0e6) {
        return usage(std::cerr, kExitUsage);
    }
    auto opened = openRecording(options->positional[0]);
    if (!opened.reader) {
        std::cerr << opened.errorText() << '\n';
        return kExitFailed;
    }
    RecordingReader& reader = *opened.reader;
    SessionIdentity identity;
    SessionPacketHandler handler(identity, nullptr, nullptr, nullptr);
    const SessionDescription& session = reader.session();
    if (!handler.openPicture(session.width(), session.height(), session.decoderParameter(),
                             session.codecKind())) {
        std::cerr << "tesk: the recording holds no usable picture size\n";
        return kExitFailed;
    }
    PlaybackControl control;
    JumpingClock clock;
    PlaybackEngine engine(reader, control, clock);
    const auto target = static_cast<uint32_t>(seconds * 1000);
    control.seek(target);
    bool ended = false;
    // Records are applied to the decoder. A wait before the target advances the fake clock instead
    // of sleeping. A wait at or past the target, the end, or any other step stops the loop.
    for (;;) {
        const PlaybackEngine::Step step = engine.step();
        // Tells whether the loop stopped at the end of the recording.
        ended = step.kind == PlaybackEngine::StepKind::Ended;
        if (step.kind == PlaybackEngine::StepKind::Record) {
            if (const auto packet = parsePacket(step.record.bytes)) {
                handler.handle(*packet);
            }
        } else if (step.kind == PlaybackEngine::StepKind::Wait && engine.positionMs() < target) {
            clock.now += step.waitMs;
        } else {
            break;
        }
    }
    const FrameDecoder& decoder = handler.decoder();
    // Without a key frame before the target there is no complete picture to write.
    if (!decoder.keySeen()) {
        std::cerr << "tesk: no key frame before " << playbackTimeText(target) << '\n';
        return kExitFailed;
    }
    if (!writeCanvas(options->positional[1], decoder.canvas(), decoder.width(), decoder.height())) {
        std::cerr << "tesk: cannot write " << options->positional[1] << '\n';
        return kExitFailed;
    }
    std::cout << "picture at " << playbackTimeText(engine.positionMs()) << " (" << engine.positionMs()
              << " ms)" << (ended ? ", the end of the recording" : "") << '\n';
    return kExitOk;
}

int info(std::span<const std::string> args) {
    if (args.size() != 1) {
        return usage(std::cerr, kExitUsage);
    }
    auto opened = openRecording(args[0]);
    if (!opened.reader) {
        std::cerr << opened.errorText() << '\n';
        return kExitFailed;
    }
    RecordingReader& reader = *opened.reader;
    const RecordingHeader& header = reader.header();
    const SessionDescription& session = reader.session();
    std::cout << "file: " << args[0] << '\n'
              << "header: index offset " << header.indexOffset << ", records offset " << header.recordsOffset
              << ", sound " << (header.soundMark == kHeaderSoundMark ? "yes" : "no") << '\n'
              << "duration: " << playbackTimeText(header.durationMs) << " (" << header.durationMs << " ms)\n"
              << "frame rate: " << int(header.frameRate) << (header.frameRate == 0 ? " (plays as 1)" : "")
              << '\n'
              << "picture: " << session.width() << " x " << session.height() << ", decoder parameter "
              << session.decoderParameter() << ", codec kind " << session.codecKind() << '\n';

    uint64_t records = 0, frames = 0, ticks = 0, sounds = 0;
    RecordView record;
    RecordStatus status;
    // `status` keeps the first result that is not a record, so a cut-short last record can be
    // reported.
    while ((status = reader.next(record)) == RecordStatus::Record) {
        ++records;
        if (record.command() == kCmdAudio) {
            ++sounds;
        } else if (record.command() == kCmdFramePart && record.bytes.size() >= 8 && record.bytes[7] != 0) {
            ++frames;
            ticks += record.bytes[7];
        }
    }
    std::cout << "records: " << records << " (" << frames << " frames, " << sounds << " sound packets)"
              << (status == RecordStatus::Truncated ? ", the last one cut short" : "") << '\n'
              << "played length: " << playbackTimeText(ticksToMs(ticks, reader.frameRate())) << '\n'
              << "index: " << reader.index().size() << " key frames\n";
    for (std::size_t i = 0; i < reader.index().size(); ++i) {
        const IndexEntry& entry = reader.index()[i];
        std::cout << "  " << i << '\t' << playbackTimeText(entry.timeMs) << '\t' << entry.timeMs
                  << " ms\toffset " << entry.offset << '\n';
    }
    return kExitOk;
}

// ---- hosts -----------------------------------------------------------------------------------

std::string iniBesideProgram() {
    std::error_code error;
    // On Linux /proc/self/exe links to the running program. If it cannot be read, tesk.ini is
    // taken from the working directory.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("tesk.ini") : program.parent_path() / "tesk.ini").string();
}

int hosts(std::span<const std::string> args) {
    std::vector<std::string> rest;
    std::string ini;
    // "--ini" may appear anywhere and the last one wins; every other word is passed on in order.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--ini") {
            if (i + 1 >= args.size()) {
                return usage(std::cerr, kExitUsage);
            }
            ini = args[++i];
        } else {
            rest.push_back(args[i]);
        }
    }
    // An empty ini path, whether none was given or "--ini" had an empty value, falls back to the
    // file beside the program.
    return runHostsCommand(rest, std::cout, std::cerr, ini.empty() ? iniBesideProgram() : ini);
}

} // namespace
} // namespace zv

int main(int argc, char** argv) {
    // The program name is dropped; args[0] is the command word.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // With no arguments, usage goes to standard output with exit code 0; an unknown command
        // sends it to standard error with code 2.
        return zv::usage(std::cout, 0);
    }
    const std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    if (args[0] == "snapshot") {
        return zv::snapshot(rest);
    }
    if (args[0] == "play") {
        return zv::play(rest);
    }
    if (args[0] == "info") {
        return zv::info(rest);
    }
    if (args[0] == "hosts") {
        return zv::hosts(rest);
    }
    return zv::usage(std::cerr, 2);
}
