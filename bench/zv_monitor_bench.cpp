// The monitor's decoding load: sixteen host sessions in this process against one zelv --headless
// (reached as 127.0.0.1 .. 127.0.0.16), per demo scenario; prints CPU and decoded frames per host.
#include "monitor/app/tests/ZelvProcess.h"
#include "monitor/client/HostConnector.h"
#include "monitor/client/MonitorLoop.h"
#include "monitor/core/HostAddress.h"
#include "monitor/core/HostList.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace zv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHosts = 16;
// Passed to the sharer as the "bps=" setting and printed in the header line.
constexpr int kBandwidthKbps = 100000;

// Keeps per-host-row frame counts in atomics, so the measuring code can read totals without a lock
// while frameComplete updates them.
class FrameCounter final : public SessionObserver {
  public:
    void frameComplete(const SessionKey& session, const FrameDecoder& decoder,
                       const FrameCompletion&) override {
        // Only frames decoded after the decoder has seen a key frame count, so a row reads as
        // streaming only once it has a picture.
        if (session.row >= 0 && session.row < kHosts && decoder.keySeen()) {
            m_frames[std::size_t(session.row)].fetch_add(1, std::memory_order_relaxed);
            // Stores the decoder's own running reject count rather than adding to it, so
            // totalRejected sums the latest value of each row.
            m_rejected[std::size_t(session.row)].store(decoder.payloadsRejected(), std::memory_order_relaxed);
        }
    }
    uint64_t frames(int row) const { return m_frames[std::size_t(row)].load(); }
    uint64_t totalFrames() const {
        uint64_t sum = 0;
        for (int row = 0; row < kHosts; ++row) {
            sum += frames(row);
        }
        return sum;
    }
    uint64_t totalRejected() const {
        uint64_t sum = 0;
        for (const auto& rejected : m_rejected) {
            sum += rejected.load();
        }
        return sum;
    }
    // The number of rows with at least one counted frame; the startup wait ends when this reaches
    // kHosts.
    int rowsStreaming() const {
        int count = 0;
        for (int row = 0; row < kHosts; ++row) {
            count += frames(row) > 0 ? 1 : 0;
        }
        return count;
    }

  private:
    std::array<std::atomic<uint64_t>, kHosts> m_frames{};
    std::array<std::atomic<uint64_t>, kHosts> m_rejected{};
};

// Sums user and system time of the whole process in seconds, for example 1 s 500000 us user plus 0
// s 250000 us system gives 1.75; callers use only differences.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
}

// Returns false when the port or the sharer cannot be had, or when not every host streams within
// 60 s; otherwise prints one result row.
bool runScenario(const std::string& scenario, int seconds) {
    TempFolder folder("zv-monitor-bench-");
    const auto port = freeLoopbackPort();
    ZelvProcess sharer(ZV_ZELV_PATH, folder.path());
    ZelvOptions options;
    options.scenario = scenario;
    options.framesPerSecond = 12;
    // The default budget of 800 kbit/s would hold the mixed desktop to a few frames a second.
    options.settingLines.push_back("bps=" + std::to_string(kBandwidthKbps));
    // The port is checked before dereferencing; on failure the sharer's captured output goes to
    // stderr.
    if (!port || !sharer.start(*port, options)) {
        std::fprintf(stderr, "zv_monitor_bench: the sharer did not start\n%s", sharer.output().c_str());
        return false;
    }
    MemoryHostRows rows;
    for (int i = 1; i <= kHosts; ++i) {
        HostRow row;
        // Every row uses the same sharer port, with a different loopback address, so all sixteen
        // sessions reach the one headless sharer.
        row.address = formatHostAddress("127.0.0." + std::to_string(i), unsigned(*port));
        row.nickname = row.address;
        row.credentials = joinCredentials(kDefaultAccount, "");
        row.checked = true;
        rows.rows.push_back(row);
    }
    auto queue = std::make_shared<MonitorEventQueue>();
    auto counter = std::make_shared<FrameCounter>();
    HostConnector connector(rows, queue, counter);
    connector.setView(4, 4);
    MonitorLoop loop(connector, queue);
    connector.connectNext(false);
    // Waits at most 60 s for all sixteen rows to count a frame; the failure line names how many
    // did.
    if (!loop.runUntil([&] { return counter->rowsStreaming() == kHosts; }, std::chrono::seconds(60))) {
        std::printf("%-8s only %d of %d hosts streaming\n", scenario.c_str(), counter->rowsStreaming(),
                    kHosts);
        return false;
    }
    // Past the key frames: measure the steady stream.
    loop.runUntil([] { return false; }, std::chrono::seconds(2));
    // Frames and CPU are snapshotted here so the connection and key-frame phase is excluded from
    // the figures.
    const uint64_t framesBefore = counter->totalFrames();
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    loop.runUntil([] { return false; }, std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const uint64_t frames = counter->totalFrames() - framesBefore;
    // For example, 4 s of CPU over 10 s of wall time prints 40.00 total and 2.50 per host, and
    // 1920 frames over 10 s prints 12.00 fps per host; the rejected column is the running total,
    // not the difference over the window.
    std::printf("%-8s %6d %8zu %16.2f %14.2f %16.2f %9llu\n", scenario.c_str(), kHosts,
                connector.sessionCount(), 100.0 * cpu / wall / kHosts, 100.0 * cpu / wall,
                double(frames) / kHosts / wall, static_cast<unsigned long long>(counter->totalRejected()));
    std::fflush(stdout);
    connector.closeView();
    return true;
}

} // namespace
} // namespace zv

int main(int argc, char** argv) {
    int seconds = 10;
    // "--seconds N" is recognised only as the first two arguments; anything else leaves the
    // default of 10.
    if (argc > 2 && std::strcmp(argv[1], "--seconds") == 0) {
        seconds = std::atoi(argv[2]);
    }
    std::printf("one monitor process, 16 hosts (one zelv --headless via 127.0.0.1..16), demo desktop "
                "1920x1080 at 12 frames/s, %d kbit/s; %d s per scenario\n",
                zv::kBandwidthKbps, seconds);
    std::printf("%-8s %6s %8s %16s %14s %16s %9s\n", "scenario", "hosts", "sessions", "CPU%/host",
                "CPU% total", "decoded fps/host", "rejected");
    bool ok = true;
    for (const char* scenario : {"mixed", "typing", "idle"}) {
        // The call comes before "&& ok" so every scenario still runs after an earlier one failed.
        ok = zv::runScenario(scenario, seconds) && ok;
    }
    return ok ? 0 : 1;
}
