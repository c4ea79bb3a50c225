// Load on a real sharer: N minimal viewers on loopback against zelv --headless (mixed demo
// desktop, 12 frames/s), all served by one epoll thread; prints the sharer's CPU, the bytes and
// frames delivered and whether every viewer's stream arrived whole and in order.
#include "codec/FrameDecoder.h"
#include "monitor/app/tests/ZelvProcess.h"
#include "monitor/client/LoginText.h"
#include "protocol/Packet.h"
#include "protocol/PacketReader.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;

struct Viewer {
    int fd = -1;
    bool connected = false;
    bool streaming = false; // Stream info received
    bool refused = false;   // an 'f' refusal or a closed connection before streaming
    bool closed = false;
    bool slow = false; // reads at most kSlowBytesPerRead every kSlowReadPeriod
    Clock::time_point nextSlowRead{};
    // The reader collects received bytes into whole packets across recv calls.
    PacketReader reader;
    // Outgoing bytes wait here until flush sends them.
    std::vector<uint8_t> out;
    // bytes and frames restart at zero after warm-up; framesSinceGrant does not.
    uint64_t bytes = 0;
    uint64_t frames = 0;
    uint64_t framesSinceGrant = 0;
    // Integrity: the stream parses, the first picture is a key frame, and within a frame the
    // slices come top to bottom (neighbours share the block row where one slice ends).
    bool broken = false;
    std::string brokenWhy;
    bool keySeen = false;
    // The first row of the previous slice in the current frame; 0 at the start of each frame.
    int lastFirstRow = 0;
    std::unique_ptr<FrameDecoder> decoder; // only for the sampled viewers
};

// 100000 kbit/s, written to the sharer's bps setting.
constexpr int kBandwidthKbps = 100000;
constexpr int kMaxViewersForBench = 1000;
// A slow viewer reads at most 16384 bytes per 100 ms: 163840 bytes a second.
constexpr std::size_t kSlowBytesPerRead = 16384;
constexpr auto kSlowReadPeriod = std::chrono::milliseconds(100);

// Repeated calls are harmless: the fd is closed only once, and closed stays true.
void closeViewer(Viewer& viewer) {
    if (viewer.fd >= 0) {
        ::close(viewer.fd);
        viewer.fd = -1;
    }
    viewer.closed = true;
}

// Only the first reason is kept.
void markBroken(Viewer& viewer, std::string why) {
    if (!viewer.broken) {
        viewer.broken = true;
        viewer.brokenWhy = std::move(why);
    }
}

void queue(Viewer& viewer, const PacketBytes& packet) {
    viewer.out.insert(viewer.out.end(), packet.begin(), packet.end());
}

// Partial sends drop the sent prefix and loop. MSG_NOSIGNAL turns a peer's close into an error
// return instead of SIGPIPE. Unsent bytes stay queued.
void flush(Viewer& viewer) {
    while (!viewer.out.empty() && viewer.fd >= 0) {
        const ssize_t sent = ::send(viewer.fd, viewer.out.data(), viewer.out.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return; // EAGAIN: EPOLLOUT brings us back
        }
        viewer.out.erase(viewer.out.begin(), viewer.out.begin() + sent);
    }
}

void onPacket(Viewer& viewer, const PacketView& packet) {
    switch (packet.command) {
    case kCmdLogin:
        break;
    case kCmdText:
        // Text is checked only before streaming starts; a reply beginning "mn", "ep" or "hr"
        // counts as a refusal.
        if (!viewer.streaming) {
            // "mn" and the other refusals; titles and visit counts are harmless.
            const std::string_view text = payloadText(packet.payload, 0);
            if (text.starts_with("mn") || text.starts_with("ep") || text.starts_with("hr")) {
                viewer.refused = true;
            }
        }
        break;
    case kCmdStreamInfo: {
        viewer.streaming = true;
        // The starting flow credit is queued in answer to stream info and leaves at the next
        // flush.
        queue(viewer, buildFlowCredit(kCreditAtSessionStart));
        if (viewer.decoder) {
            const auto info = parseStreamInfo(packet);
            // A sampled viewer opens its decoder with the size and parameters from the stream
            // info; stream info without a readable picture marks the viewer broken.
            if (info && info->picture) {
                viewer.decoder->setCompressionCode(info->picture->codecKind());
                viewer.decoder->open(int(info->picture->width), int(info->picture->height),
                                     info->picture->decoderParameter());
            } else {
                markBroken(viewer, "unreadable stream info");
            }
        }
        break;
    }
    case kCmdFramePart:
    case kCmdKeyFrameRects: {
        const auto part = parseFramePart(packet);
        if (!part) {
            markBroken(viewer, "short frame packet");
            break;
        }
        const FrameHeader& header = part->header;
        // Order is checked only for full and delta frames. A full frame restarts the row tracking,
        // so its first slice passes.
        if (header.kind == kFrameKindFull || header.kind == kFrameKindDelta) {
            if (header.kind == kFrameKindFull) {
                viewer.keySeen = true;
                viewer.lastFirstRow = 0;
            }
            if (!viewer.keySeen) {
                markBroken(viewer, "a delta before the first key frame");
            } else if (header.firstRow < viewer.lastFirstRow) {
                markBroken(viewer, "slices out of order");
            }
            viewer.lastFirstRow = header.firstRow;
        }
        // Packets reach the decoder only once it has been opened from stream info.
        if (viewer.decoder && viewer.decoder->isOpen()) {
            viewer.decoder->onPacket(packet.bytes);
        }
        // A non-zero end flag closes a frame. Every kFramesPerRefill frames another credit grant
        // is queued.
        if (header.end != 0) {
            ++viewer.frames;
            viewer.lastFirstRow = 0;
            if (++viewer.framesSinceGrant == kFramesPerRefill) {
                viewer.framesSinceGrant = 0;
                queue(viewer, buildFlowCredit(kCreditRefill));
            }
        }
        break;
    }
    default:
        break;
    }
}

void readViewer(Viewer& viewer, std::vector<uint8_t>& buffer) {
    std::size_t limit = buffer.size();
    // Outside its 100 ms schedule a slow viewer is not read at all; on schedule it takes at most
    // 16384 bytes.
    if (viewer.slow) {
        const auto now = Clock::now();
        if (now < viewer.nextSlowRead) {
            return;
        }
        viewer.nextSlowRead = now + kSlowReadPeriod;
        limit = kSlowBytesPerRead;
    }
    const ssize_t got = ::recv(viewer.fd, buffer.data(), limit, 0);
    // Zero means the sharer closed the connection; errors other than EAGAIN and EINTR also close
    // it. Either one before streaming counts as a refusal.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        if (!viewer.streaming) {
            viewer.refused = true;
        }
        closeViewer(viewer);
        return;
    }
    if (got < 0) {
        return;
    }
    viewer.bytes += std::size_t(got);
    viewer.reader.feed(std::span<const uint8_t>(buffer.data(), std::size_t(got)),
                       [&](const PacketView& packet) {
                           onPacket(viewer, packet);
                           // Returning true lets the reader go on to the next packet in the
                           // buffer.
                           return true;
                       });
    // Once the reader has failed, the stream cannot be parsed further, so the viewer is closed.
    if (viewer.reader.failed()) {
        markBroken(viewer, "packet stream: " + viewer.reader.errorText());
        closeViewer(viewer);
    }
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is non-blocking, so EINPROGRESS is expected. Whether the connect succeeded shows
    // later, on EPOLLOUT, through SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint64_t cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // The text after ") " starts at field 3 of the stat line, so the counter i matches field
    // numbers: 14 is utime and 15 is stime, both in clock ticks.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return utime + stime;
}

struct RunResult {
    int viewers = 0;
    int slowViewers = 0;
    int accepted = 0;
    int refused = 0;
    int waiting = 0;    // neither streaming nor refused: the connect or the login still under way
    int unanswered = 0; // of those, connected with the login sent but no answer
    double sharerCpuPercent = 0;
    double bytesPerSecond = 0;
    double framesPerViewerSecond = 0; // the normal-speed viewers
    double slowFramesPerSecond = 0;
    int intact = 0;
    int sampled = 0;
    int sampledClean = 0;
    std::string firstProblem;
};

RunResult runLoad(const ZelvProcess& sharer, int count, int slowCount, std::chrono::seconds duration) {
    RunResult result;
    result.viewers = count;
    result.slowViewers = slowCount;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Normal viewers come first; every index from count upwards is a slow viewer.
    std::vector<Viewer> viewers(std::size_t(count + slowCount));
    const std::string loginText = buildLoginText("nick", "", "127.0.0.1");
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        Viewer& viewer = viewers[i];
        viewer.slow = int(i) >= count;
        // The first three viewers are the sampled ones that decode the stream.
        if (i < 3) {
            viewer.decoder = std::make_unique<FrameDecoder>();
        }
        viewer.fd = connectTo(sharer.port());
        // A viewer whose connect fails at once counts as refused and is never added to epoll.
        if (viewer.fd < 0) {
            viewer.refused = true;
            viewer.closed = true;
            continue;
        }
        if (viewer.slow) {
            // A small receive buffer makes the slow viewer's unread data fill the connection
            // sooner.
            const int small = 8192;
            ::setsockopt(viewer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        // The login waits in the queue until the first EPOLLOUT, when the connect has completed.
        queue(viewer, buildLogin(kLoginModeLive, loginText));
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT;
        // The epoll data is the viewer's index; the vector is not resized after this loop, so the
        // indices stay valid.
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, viewer.fd, &event);
    }

    std::vector<uint8_t> buffer(256 * 1024);
    std::vector<epoll_event> events(1024);
    auto pump = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            // The 20 ms timeout keeps the loop checking its deadline and the slow viewers'
            // schedule.
            const int ready = ::epoll_wait(epoll, events.data(), int(events.size()), 20);
            for (int e = 0; e < ready; ++e) {
                Viewer& viewer = viewers[events[e].data.u64];
                if (viewer.fd < 0) {
                    continue;
                }
                if (events[e].events & EPOLLOUT) {
                    // The first EPOLLOUT after a non-blocking connect is when SO_ERROR reports
                    // whether it succeeded.
                    if (!viewer.connected) {
                        int error = 0;
                        socklen_t length = sizeof error;
                        ::getsockopt(viewer.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                        viewer.connected = error == 0;
                    }
                    flush(viewer);
                }
                // Readiness, hang-up and error all go to readViewer, where recv reports the closed
                // connection.
                if (viewer.fd >= 0 && (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                    readViewer(viewer, buffer);
                    flush(viewer);
                }
            }
            // Slow viewers are level-triggered too, but read only on their schedule.
            for (Viewer& viewer : viewers) {
                // Slow viewers are read on every pass, because the re-arming below leaves them
                // without EPOLLIN.
                if (viewer.slow && viewer.fd >= 0) {
                    readViewer(viewer, buffer);
                }
            }
            for (std::size_t i = 0; i < viewers.size(); ++i) {
                Viewer& viewer = viewers[i];
                if (viewer.fd >= 0) {
                    epoll_event event{};
                    // EPOLLOUT is requested only while output is pending; a writable socket with
                    // nothing to send would otherwise wake epoll_wait on every pass.
                    event.events = (viewer.slow ? 0u : uint32_t(EPOLLIN)) |
                                   (viewer.out.empty() ? 0u : uint32_t(EPOLLOUT));
                    event.data.u64 = i;
                    ::epoll_ctl(epoll, EPOLL_CTL_MOD, viewer.fd, &event);
                }
            }
        }
    };

    // Warm-up: logins and the first key frames, then the counters start from zero. The sharer
    // listens with a short backlog, so with many viewers some connects wait for SYN retries.
    auto settled = [&] {
        for (const Viewer& viewer : viewers) {
            if (!viewer.closed && !viewer.refused && viewer.frames == 0) {
                return false;
            }
        }
        return true;
    };
    const auto warmLimit = Clock::now() + std::chrono::seconds(30);
    // A fixed 3 s first, then 500 ms steps until settled, or until 30 s after the warm-up began.
    pump(Clock::now() + std::chrono::seconds(3));
    while (!settled() && Clock::now() < warmLimit) {
        pump(Clock::now() + std::chrono::milliseconds(500));
    }
    // Only bytes and frames restart, so the throughput figures cover just the timed window; the
    // streaming and refused flags carry over.
    for (Viewer& viewer : viewers) {
        viewer.bytes = 0;
        viewer.frames = 0;
    }
    const uint64_t ticksBefore = cpuTicks(sharer.pid());
    const auto start = Clock::now();
    pump(start + duration);
    // The real elapsed time is used, because pump can run past its deadline by up to one wait.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t ticksAfter = cpuTicks(sharer.pid());
    result.sharerCpuPercent =
        100.0 * double(ticksAfter - ticksBefore) / double(::sysconf(_SC_CLK_TCK)) / seconds;

    uint64_t bytes = 0, normalFrames = 0, slowFrames = 0;
    int normalStreaming = 0;
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        Viewer& viewer = viewers[i];
        bytes += viewer.bytes;
        // Streaming takes precedence over refused; a viewer that is neither is still waiting.
        if (viewer.streaming) {
            ++result.accepted;
        } else if (viewer.refused) {
            ++result.refused;
        } else {
            ++result.waiting;
            // Unanswered means the connect succeeded and the whole login was sent, but nothing
            // came back.
            result.unanswered += viewer.connected && viewer.out.empty() ? 1 : 0;
        }
        if (viewer.streaming && !viewer.slow) {
            ++normalStreaming;
            normalFrames += viewer.frames;
        }
        if (viewer.slow) {
            slowFrames += viewer.frames;
        }
        if (viewer.streaming && !viewer.broken) {
            ++result.intact;
        } else if (viewer.broken && result.firstProblem.empty()) {
            result.firstProblem = "viewer " + std::to_string(i) + ": " + viewer.brokenWhy;
        }
        if (viewer.decoder && viewer.streaming) {
            ++result.sampled;
            // A sampled viewer is clean with no rejected payloads, a key frame seen and at least
            // one frame completed.
            if (viewer.decoder->payloadsRejected() == 0 && viewer.decoder->keySeen() &&
                viewer.decoder->framesCompleted() > 0) {
                ++result.sampledClean;
            } else if (result.firstProblem.empty()) {
                result.firstProblem = "sampled viewer " + std::to_string(i) + ": " +
                                      std::to_string(viewer.decoder->payloadsRejected()) +
                                      " rejected payloads";
            }
        }
        // Every connection is closed, so the next run against the same sharer starts fresh.
        closeViewer(viewer);
    }
    ::close(epoll);
    result.bytesPerSecond = double(bytes) / seconds;
    // Frames per normal streaming viewer per second: for example, 1200 frames from 10 viewers over
    // 10 s is 12.
    result.framesPerViewerSecond = normalStreaming ? double(normalFrames) / normalStreaming / seconds : 0;
    // Divided by all slow viewers, including any that never began streaming.
    result.slowFramesPerSecond = slowCount ? double(slowFrames) / slowCount / seconds : 0;
    return result;
}

void printRow(const RunResult& r) {
    // The slow rate is cut to its first five characters: 1.234567 prints as 1.234.
    std::printf("%7d %5d %8d %8d %4d/%-4d %9.1f %12.2f %10.2f %10s %9d/%-3d %7d/%-3d %s\n", r.viewers,
                r.slowViewers, r.accepted, r.refused, r.waiting, r.unanswered, r.sharerCpuPercent,
                r.bytesPerSecond / 1.0e6, r.framesPerViewerSecond,
                r.slowViewers ? std::to_string(r.slowFramesPerSecond).substr(0, 5).c_str() : "-", r.intact,
                r.accepted, r.sampledClean, r.sampled, r.firstProblem.c_str());
    std::fflush(stdout);
}

} // namespace
} // namespace zv

int main(int argc, char** argv) {
    using namespace zv;
    std::vector<int> counts;
    int seconds = 10;
    // "--seconds N" sets each run's length; every other argument is read as a viewer count.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            counts.push_back(std::atoi(argv[i]));
        }
    }
    if (counts.empty()) {
        counts = {10, 100, 500};
    }
    TempFolder folder("zv-load-bench-");
    const auto port = freeLoopbackPort();
    // All runs go to this one sharer process, one after another.
    ZelvProcess sharer(ZV_ZELV_PATH, folder.path());
    ZelvOptions options;
    options.scenario = "mixed";
    options.framesPerSecond = 12;
    // The default budget of 800 kbit/s would hold the mixed desktop to a few frames a second.
    options.settingLines.push_back("bps=" + std::to_string(kBandwidthKbps));
    // Room for the largest run; the default limit of 100 viewers would refuse the rest with "mn".
    options.settingLines.push_back("[Access]");
    options.settingLines.push_back("maxviewers=" + std::to_string(kMaxViewersForBench));
    // If no free port was found or the sharer failed to start, its output is printed for
    // diagnosis.
    if (!port || !sharer.start(*port, options)) {
        std::fprintf(stderr, "zv_load_bench: the sharer did not start\n%s", sharer.output().c_str());
        return 1;
    }
    std::printf("zelv --headless, mixed demo desktop 1920x1080 at 12 frames/s, %d kbit/s; %d s per run\n",
                kBandwidthKbps, seconds);
    std::printf("%7s %5s %8s %8s %9s %9s %12s %10s %10s %13s %11s\n", "viewers", "slow", "accepted",
                "refused", "waiting", "zelv CPU%", "MB/s (sum)", "fps/viewer", "slow fps", "intact",
                "decoded ok");
    for (const int count : counts) {
        printRow(runLoad(sharer, count, 0, std::chrono::seconds(seconds)));
    }
    // One viewer that drains its socket slowly beside ten normal ones.
    printRow(runLoad(sharer, 10, 1, std::chrono::seconds(seconds)));
    sharer.stop();
    return 0;
}
