// Cost of feeding many viewers from the shared frame log: one frame appended, every viewer served.
#include "protocol/FrameFeed.h"
#include "protocol/FrameLog.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

constexpr int kSlicesPerFrame = 10;
constexpr size_t kSliceBytes = 4000;

std::vector<zv::PacketBytes> deltaFrame() {
    std::vector<zv::PacketBytes> slices;
    const std::vector<uint8_t> data(kSliceBytes, 0x5A);
    for (int i = 0; i < kSlicesPerFrame; ++i) {
        const uint8_t end = i + 1 == kSlicesPerFrame ? 1 : 0;
        slices.push_back(
            *zv::buildFramePart(zv::kCmdFramePart, {uint8_t(i * 2), 2, zv::kFrameKindDelta, end}, data));
    }
    return slices;
}

// Per iteration: the capture side appends one frame of 10 slices, then every viewer takes what
// is new. Reported per viewer-packet, which is the cost the network thread pays per send.
void BM_FeedViewers(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    zv::FrameLog log;
    std::vector<zv::FrameFeed> feeds(viewers);
    const auto frame = deltaFrame();
    std::vector<uint8_t> key;
    for (const auto& p : {zv::buildRectList(true, {}), frame[0]}) {
        key.insert(key.end(), p.begin(), p.end());
    }
    log.appendAll(key, true);
    for (auto& feed : feeds) {
        feed.setCredit(zv::FrameFeed::kUnlimitedCredit);
        while (feed.next(log)) {
        }
    }
    int64_t sent = 0;
    int framesInGeneration = 0;
    for (auto _ : state) {
        if (++framesInGeneration == 200) { // stay inside the log's capacity
            log.appendAll(key, true);
            framesInGeneration = 0;
        }
        for (const auto& slice : frame) {
            log.append(slice);
        }
        for (auto& feed : feeds) {
            while (auto packet = feed.next(log)) {
                benchmark::DoNotOptimize(packet->data());
                ++sent;
            }
        }
    }
    state.SetItemsProcessed(sent);
    state.counters["ns/viewer-packet"] = benchmark::Counter(
        static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FeedViewers)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
