// Speed of the block JPEG coder alone: MCU encoder and MCU decoder on photograph-like 16 x 16 blocks.
#include "codec/JpegCoder.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = 16;
// 16 pixels of 4 bytes each: 64 bytes per block row. Blocks are stored contiguously, so the stride
// equals the row size.
constexpr std::ptrdiff_t kBlockStride = kBlock * 4;
constexpr int kBlockCount = 256; // distinct blocks, cycled
// 1024 bytes per block, 256 KiB for all 256 blocks.
constexpr int kBlockBytes = kBlock * kBlock * 4;

// Gradients, a soft wave and grain, B,G,R,A, top row first, one block after the other.
std::vector<uint8_t> photographicBlocks() {
    std::vector<uint8_t> pixels(std::size_t(kBlockCount) * kBlockBytes);
    // The fixed seed gives the same blocks on every run and in both benchmarks.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int b = 0; b < kBlockCount; ++b) {
        // Base levels lie between 40 and 190 per channel, and slopes between -2 and 2 per pixel,
        // so a gradient can move a channel by up to 30 across a block.
        const double base[3] = {40 + 150 * unit(rng), 40 + 150 * unit(rng), 40 + 150 * unit(rng)};
        const double gx = 4 * unit(rng) - 2, gy = 4 * unit(rng) - 2;
        const double freq = 0.2 + 0.4 * unit(rng), phase = 6.28 * unit(rng), amp = 30 * unit(rng);
        uint8_t* block = pixels.data() + std::size_t(b) * kBlockBytes;
        for (int y = 0; y < kBlock; ++y) {
            for (int x = 0; x < kBlock; ++x) {
                // The wave reaches up to 30 and applies in full to green, at 0.6 to the other two
                // channels.
                const double wave = amp * std::sin(freq * (x + 0.7 * y) + phase);
                const double grain = noise(rng);
                for (int c = 0; c < 3; ++c) {
                    const double v = base[c] + gx * x + gy * y + wave * (c == 1 ? 1.0 : 0.6) + grain;
                    // c = 0 is written at byte 2, so base[0] ends up as red in B,G,R,A order.
                    // Values are rounded and clamped to 0-255.
                    block[(y * kBlock + x) * 4 + 2 - c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
                }
                block[(y * kBlock + x) * 4 + 3] = 255;
            }
        }
    }
    return pixels;
}

void reportPixels(benchmark::State& state, int64_t blocks) {
    const double pixels = double(blocks) * kBlock * kBlock;
    state.SetItemsProcessed(int64_t(pixels));
    // kIsRate divides the megapixel total by the elapsed time.
    state.counters["Mpx"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_EncodeMcu(benchmark::State& state) {
    const int quality = int(state.range(0));
    const std::vector<uint8_t> pixels = photographicBlocks();
    // Sized for the worst case: kMaxMcuBytes for each of the 256 blocks.
    std::vector<uint8_t> out(std::size_t(kBlockCount) * zv::jpeg::BlockEncoder::kMaxMcuBytes);
    zv::jpeg::BlockEncoder encoder;
    std::size_t bytes = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        // Every iteration encodes all 256 blocks into a fresh section at the buffer's start;
        // finishSection returns the end pointer.
        encoder.beginSection(out.data(), quality);
        for (int b = 0; b < kBlockCount; ++b) {
            encoder.encodeBlock(pixels.data() + std::size_t(b) * kBlockBytes, kBlockStride);
        }
        bytes = std::size_t(encoder.finishSection() - out.data());
        benchmark::DoNotOptimize(out.data());
        blocks += kBlockCount;
    }
    reportPixels(state, blocks);
    // Computed from the last iteration's section.
    state.counters["bytes/MCU"] = double(bytes) / kBlockCount;
}

void BM_DecodeMcu(benchmark::State& state) {
    const int quality = int(state.range(0));
    const std::vector<uint8_t> pixels = photographicBlocks();
    std::vector<uint8_t> data(std::size_t(kBlockCount) * zv::jpeg::BlockEncoder::kMaxMcuBytes);
    zv::jpeg::BlockEncoder encoder;
    // The data is encoded once, outside timing, then trimmed to its real length.
    encoder.beginSection(data.data(), quality);
    for (int b = 0; b < kBlockCount; ++b) {
        encoder.encodeBlock(pixels.data() + std::size_t(b) * kBlockBytes, kBlockStride);
    }
    data.resize(std::size_t(encoder.finishSection() - data.data()));

    std::vector<uint8_t> canvas(pixels.size());
    zv::jpeg::BlockDecoder decoder;
    // Set to the quality the data was encoded with.
    decoder.setQuality(quality);
    int64_t blocks = 0;
    for (auto _ : state) {
        // Every iteration decodes the same data from its start.
        decoder.begin(data.data(), data.size());
        for (int b = 0; b < kBlockCount; ++b) {
            if (!decoder.decodeBlock(canvas.data() + std::size_t(b) * kBlockBytes, kBlockStride)) {
                state.SkipWithError("decoding failed");
                return;
            }
        }
        benchmark::DoNotOptimize(canvas.data());
        blocks += kBlockCount;
    }
    reportPixels(state, blocks);
}

// Qualities of compression levels 9, 5 and 1.
BENCHMARK(BM_EncodeMcu)->Arg(45)->Arg(75)->Arg(90);
BENCHMARK(BM_DecodeMcu)->Arg(45)->Arg(75)->Arg(90);

} // namespace

BENCHMARK_MAIN();
