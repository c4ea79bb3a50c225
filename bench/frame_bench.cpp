// Frame encoder and decoder speed and size on the 1920 x 1080 demo desktop: one row per scenario.
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "capture/demo/DemoDesktopSource.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"

namespace {

// Thread CPU time: the machine this runs on is usually shared, and wall time would measure the
// neighbours.
struct Clock {
    using time_point = double;
    // The clock counts only CPU time of the calling thread, in milliseconds. Decoding runs on the
    // same thread, so it is measured the same way.
    static double now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
};

double msSince(double t0) { return Clock::now() - t0; }

// The vector is sorted, and the index is p * (n - 1) rounded to nearest: with 150 samples, p =
// 0.95 gives 141.55 + 0.5, so index 142. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// What the changed area would cost sent plainly: the pixels of every changed block as R,G,B,
// deflated at the default level, one stream per frame.
std::size_t rawDeflatedBytes(const zv::FrameEncoder& enc, const zv::FrameView& frame, std::vector<uint8_t>& raw,
                             std::vector<uint8_t>& packed) {
    // Each changed block adds 16 * 16 * 3 = 768 bytes. Blocks the encoder marked unchanged are
    // skipped.
    raw.clear();
    for (int r = 0; r < enc.blockRows(); ++r) {
        for (int c = 0; c < enc.blockColumns(); ++c) {
            if (enc.record(c, r).type == zv::kRecordUnchanged) {
                continue;
            }
            for (int y = 0; y < 16; ++y) {
                const uint8_t* p = frame.pixel(c * 16, r * 16 + y);
                for (int x = 0; x < 16; ++x) {
                    // The source bytes run B,G,R and a fourth byte; they are reordered to R,G,B
                    // and the fourth byte is dropped.
                    raw.insert(raw.end(), {p[4 * x + 2], p[4 * x + 1], p[4 * x]});
                }
            }
        }
    }
    // With nothing changed, zlib is not called and the baseline adds 0.
    if (raw.empty()) {
        return 0;
    }
    // compressBound gives a size the output cannot exceed; compress2 then overwrites size with the
    // actual compressed length.
    uLongf size = compressBound(uLong(raw.size()));
    packed.resize(size);
    compress2(packed.data(), &size, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION);
    return size;
}

struct Row {
    const char* name;
    double encodeMedian = 0, encodeP95 = 0, decodeMedian = 0;
    double bytesPerFrame = 0, rawRatio = 0;
    double keyMs = 0, keyAnalysisMs = 0, analysisP95 = 0;
    std::size_t keyBytes = 0;
    double referenceShare = 0;
};

// The loop captures frames + 1 pictures. Picture 0 is the key frame and goes into the key fields,
// not into the medians, bytes or ratios.
Row run(zv::DemoScenario scenario, int frames) {
    zv::DemoConfig config;
    config.scenario = scenario;
    zv::DemoDesktopSource source(config);
    source.start(zv::CaptureOptions{});
    zv::FrameEncoder enc;
    zv::FrameDecoder dec;
    // The decoder opens at the source's coded size with colour depth 24.
    dec.open(source.codedWidth(), source.codedHeight(), 24);
    Row row;
    row.name = zv::demoScenarioName(scenario);
    std::vector<double> encodeMs, decodeMs, analysisMs;
    std::vector<uint8_t> raw, packed;
    std::size_t bytes = 0, baseline = 0, changedBlocks = 0, references = 0;
    zv::MessageList messages;
    for (int n = 0; n <= frames; ++n) {
        source.captureFrame();
        // Only the non-empty dirty rectangles of the source's zones are passed to the encoder.
        std::vector<zv::Rect> dirty;
        for (int i = 0; i < source.zoneCount(); ++i) {
            if (!source.dirtyRect(i).empty()) {
                dirty.push_back(source.dirtyRect(i));
            }
        }
        messages.packets.clear();
        const auto t0 = Clock::now();
        enc.encodeFrame(source.frameBuffer(), source.previousFrameBuffer(), dirty);
        // analysis covers encodeFrame alone; ms, taken from the same t0, also includes
        // produceMessages.
        const double analysis = msSince(t0);
        const zv::FrameSummary summary = enc.produceMessages(messages, 1);
        const double ms = msSince(t0);
        const auto t1 = Clock::now();
        for (const auto& p : messages.packets) {
            dec.onPacket(p);
        }
        const double decode = msSince(t1);
        // Pushed before the key-frame check, so analysisP95 includes the key frame while the other
        // percentiles do not.
        analysisMs.push_back(analysis);
        if (n == 0) {
            row.keyAnalysisMs = analysis;
            row.keyMs = ms;
            row.keyBytes = summary.bytes;
            continue;
        }
        encodeMs.push_back(ms);
        decodeMs.push_back(decode);
        bytes += summary.bytes;
        // The raw+zip baseline is computed after the timed spans, from this frame's records, so it
        // adds nothing to the timings.
        baseline += rawDeflatedBytes(enc, source.frameBuffer(), raw, packed);
        const zv::FrameAnalysis& a = enc.analysis();
        // Changed blocks are the analysed blocks minus those found unchanged.
        changedBlocks += std::size_t(a.analysedBlocks - a.typeCount[zv::kRecordUnchanged]);
        references += std::size_t(a.typeCount[zv::kRecordBlockReference]);
    }
    row.encodeMedian = percentile(encodeMs, 0.5);
    row.encodeP95 = percentile(encodeMs, 0.95);
    row.analysisP95 = percentile(analysisMs, 0.95);
    row.decodeMedian = percentile(decodeMs, 0.5);
    // Divided by frames, the number of delta frames, because the key frame's bytes are left out.
    row.bytesPerFrame = double(bytes) / frames;
    // A percentage of the baseline: for example, 30000 bytes against a 120000-byte baseline gives
    // 25.0.
    row.rawRatio = baseline ? 100.0 * double(bytes) / double(baseline) : 0;
    row.referenceShare = changedBlocks ? 100.0 * double(references) / double(changedBlocks) : 0;
    return row;
}

} // namespace

int main(int argc, char** argv) {
    // Arguments: frames per scenario (default 150), and optionally one scenario name.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
    const auto only = argc > 2 ? zv::parseDemoScenario(argv[2]) : std::nullopt;
    std::printf("1920 x 1080 demo desktop, 32-bit source, colour depth 24, level 6 with the adaptive step, "
                "%d frames after the key frame; CPU time of the encoding thread\n\n",
                frames);
    std::printf("%-12s %10s %10s %12s %10s %12s %10s %9s %10s %12s %11s\n", "scenario", "enc med ms", "enc p95 ms",
                "analysis p95", "dec med ms", "bytes/frame", "% raw+zip", "refs %", "key ms", "key analysis", "key bytes");
    for (const zv::DemoScenario s : {zv::DemoScenario::Idle, zv::DemoScenario::Typing, zv::DemoScenario::Scrolling,
                                     zv::DemoScenario::WindowDrag, zv::DemoScenario::Video, zv::DemoScenario::Mixed}) {
        // With a scenario named, every other scenario is skipped.
        if (only && *only != s) {
            continue;
        }
        const Row r = run(s, frames);
        std::printf("%-12s %10.3f %10.3f %12.3f %10.3f %12.0f %10.1f %9.1f %10.1f %12.1f %11zu\n", r.name, r.encodeMedian,
                    r.encodeP95, r.analysisP95, r.decodeMedian, r.bytesPerFrame, r.rawRatio, r.referenceShare, r.keyMs,
                    r.keyAnalysisMs, r.keyBytes);
    }
    return 0;
}
