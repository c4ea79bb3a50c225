// Encodes frames of the demo desktop with the screen codec, decodes them again and prints, per frame,
// the bytes sent, the time taken and how close the decoded picture is to the source.
#include "capture/demo/DemoDesktopSource.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// Defaults apply when an option is not given; the picture size and scenario come from the
// DemoConfig defaults.
struct Options {
    zv::DemoConfig demo;
    int frames = 24;
    int level = 6;
    int colourDepth = 24;
};

void usage() {
    std::fprintf(stderr, "usage: zv-codec-demo [--scenario idle|typing|scrolling|window-drag|video|mixed]\n"
                         "                     [--frames N] [--size WxH] [--level 1..9] [--colour-depth 4|8|16|24]\n");
}

// Every option takes a value, so a flag at the end with nothing after it fails. The value is
// consumed by advancing i a second time.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--scenario") {
            const auto scenario = zv::parseDemoScenario(value);
            if (!scenario) {
                return false;
            }
            options.demo.scenario = *scenario;
        } else if (arg == "--frames") {
            // atoi gives 0 for text that is not a number, and the final check then rejects 0
            // frames or level 0.
            options.frames = std::atoi(value);
        } else if (arg == "--size") {
            // The size must be two integers joined by 'x', such as 1280x720; anything else fails.
            if (std::sscanf(value, "%dx%d", &options.demo.width, &options.demo.height) != 2) {
                return false;
            }
        } else if (arg == "--level") {
            options.level = std::atoi(value);
        } else if (arg == "--colour-depth") {
            options.colourDepth = std::atoi(value);
        } else {
            return false;
        }
    }
    // Only the frame count, the size and the level are range-checked here.
    return options.frames > 0 && options.demo.width > 0 && options.demo.height > 0 && options.level >= 1 &&
           options.level <= 9;
}

// Peak signal-to-noise ratio of the decoded canvas against the 32-bit source over the real picture.
double psnr(const zv::FrameView& source, const uint32_t* canvas, int realWidth, int realHeight) {
    // Source rows run top-down, while the decoded canvas rows run bottom-up, so source row y is
    // compared with canvas row height-1-y. The canvas row length is the source width.
    double squaredError = 0;
    for (int y = 0; y < realHeight; ++y) {
        const uint8_t* src = source.row(y);
        const auto* dst = reinterpret_cast<const uint8_t*>(canvas + std::size_t(source.height - 1 - y) * source.width);
        // Compares 4-byte pixels but skips every fourth byte, so only three channels per pixel
        // count, matching the divisor below.
        for (int x = 0; x < realWidth * 4; ++x) {
            if (x % 4 == 3) {
                continue;
            }
            const double d = double(src[x]) - double(dst[x]);
            squaredError += d * d;
        }
    }
    // Only the real picture is measured, not the padding up to the coded size. For example, an MSE
    // of 1 gives 10*log10(65025) ≈ 48.13 dB, and an MSE of 0 is reported as infinity, that is an
    // exact match.
    const double mse = squaredError / (double(realWidth) * realHeight * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    // Exit status 2 marks bad options; 1 marks a demo desktop that would not start.
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }

    zv::DemoDesktopSource source(options.demo);
    zv::CaptureOptions captureOptions;
    // A 32-bit capture matches the 32-bit decoder canvas and the 4-byte pixel stride that psnr
    // assumes.
    captureOptions.depth = 32;
    if (!source.start(captureOptions)) {
        std::fprintf(stderr, "cannot start the demo desktop\n");
        return 1;
    }
    zv::FrameEncoder encoder;
    encoder.setLevel(options.level);
    encoder.setColourDepth(options.colourDepth);
    zv::FrameDecoder decoder;
    // The decoder works at the coded size, which can be larger than the real picture.
    decoder.open(source.codedWidth(), source.codedHeight(), 32);

    std::printf("demo desktop %s, %dx%d coded as %dx%d, level %d, colour depth %d\n",
                zv::demoScenarioName(options.demo.scenario), source.realWidth(), source.realHeight(),
                source.codedWidth(), source.codedHeight(), options.level, options.colourDepth);
    std::printf("%6s %5s %9s %7s %10s %10s %9s\n", "frame", "key", "bytes", "packets", "encode ms", "decode ms",
                "PSNR dB");

    std::size_t totalBytes = 0;
    double worstPsnr = INFINITY;
    std::vector<zv::Rect> dirty;
    // Each pass captures a frame, encodes it against the previous one, feeds every resulting
    // packet to the decoder, then measures the canvas.
    for (int frame = 0; frame < options.frames; ++frame) {
        source.captureFrame();
        dirty.clear();
        // Zones with an empty dirty rectangle are left out, so the encoder sees only the areas
        // that changed.
        for (int i = 0; i < source.zoneCount(); ++i) {
            if (!source.dirtyRect(i).empty()) {
                dirty.push_back(source.dirtyRect(i));
            }
        }

        // The encode timing covers both encodeFrame and produceMessages, because decodeStart is
        // taken after packaging.
        const auto encodeStart = std::chrono::steady_clock::now();
        encoder.encodeFrame(source.frameBuffer(), source.previousFrameBuffer(), dirty);
        zv::FrameSummary summary;
        const auto packets = encoder.produceMessages(1, &summary);
        const auto decodeStart = std::chrono::steady_clock::now();
        for (const auto& packet : packets) {
            decoder.onPacket(packet);
        }
        const auto decodeEnd = std::chrono::steady_clock::now();

        const double quality = psnr(source.frameBuffer(), decoder.canvas(), source.realWidth(), source.realHeight());
        // worstPsnr stays infinite only if every frame decodes exactly, and the summary line then
        // prints "exact (lossless)".
        worstPsnr = std::min(worstPsnr, quality);
        totalBytes += summary.bytes;
        // The quality is shown with at most six characters of its decimal text, or "exact" for an
        // infinite value.
        std::printf("%6d %5s %9zu %7d %10.2f %10.2f %9s\n", frame, summary.keyFrame ? "yes" : "", summary.bytes,
                    summary.messages,
                    std::chrono::duration<double, std::milli>(decodeStart - encodeStart).count(),
                    std::chrono::duration<double, std::milli>(decodeEnd - decodeStart).count(),
                    std::isinf(quality) ? "exact" : std::to_string(quality).substr(0, 6).c_str());
    }
    std::printf("total %zu bytes for %d frames; worst PSNR %s\n", totalBytes, options.frames,
                std::isinf(worstPsnr) ? "exact (lossless)" : (std::to_string(worstPsnr) + " dB").c_str());
    return 0;
}
