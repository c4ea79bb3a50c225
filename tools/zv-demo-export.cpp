// Exports a demo-desktop sequence (raw frames plus dirty lists) or one frame as PNG.
#include "capture/FrameBuffer.h"
#include "capture/demo/DemoDesktop.h"
#include "capture/demo/FileSequence.h"
#include "capture/demo/PngWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void usage() {
    std::fprintf(stderr, "usage: zv-demo-export [--scenario idle|typing|scrolling|window-drag|video|mixed]\n"
                         "                      [--frames N] [--seed S] [--size WxH] [--cursor]\n"
                         "                      (--out DIRECTORY | --png FILE [--frame N])\n");
}

} // namespace

// Options are read in order into config and the local settings. An unknown option, or one missing
// its value, prints usage and exits with 2, while a failed render or write exits with 1.
int main(int argc, char** argv) {
    zv::DemoConfig config;
    int frames = 100;
    long long frame = 0;
    std::string out, png;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given as the last argument has no value, so it fails its branch test and falls
        // through to the usage branch.
        const bool hasValue = i + 1 < argc;
        if (arg == "--cursor") {
            config.drawCursor = true;
        } else if (arg == "--scenario" && hasValue) {
            const auto s = zv::parseDemoScenario(argv[++i]);
            if (!s) {
                std::fprintf(stderr, "unknown scenario %s\n", argv[i]);
                return 2;
            }
            config.scenario = *s;
        } else if (arg == "--frames" && hasValue) {
            // atoi yields 0 for text that is not a number; the only limit on the count is the
            // range test after the loop.
            frames = std::atoi(argv[++i]);
        } else if (arg == "--frame" && hasValue) {
            frame = std::atoll(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            config.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--size" && hasValue) {
            // For "640x480" both numbers are read. Fewer than two conversions, or a side outside
            // 1..kMaxSequenceSide, is rejected.
            if (std::sscanf(argv[++i], "%dx%d", &config.width, &config.height) != 2 || config.width <= 0 ||
                config.height <= 0 || config.width > zv::kMaxSequenceSide ||
                config.height > zv::kMaxSequenceSide) {
                std::fprintf(stderr, "bad size %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--png" && hasValue) {
            png = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    // The equality holds when both --out and --png were given or neither was, so exactly one must
    // be chosen. --frame is tested here because atoll can return a negative number.
    if (out.empty() == png.empty() || frames < 0 || frames > zv::kMaxSequenceFrames || frame < 0) {
        usage();
        return 2;
    }
    if (!png.empty()) {
        zv::DemoDesktop desktop(config);
        zv::FrameBuffer canvas;
        if (!canvas.create(desktop.width(), desktop.height(), 32)) {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        // Only the frame numbered by --frame is drawn; the --frames count plays no part on this
        // path.
        desktop.renderFull(frame, canvas.view());
        if (!zv::writePng(png, canvas.view())) {
            std::fprintf(stderr, "cannot write %s\n", png.c_str());
            return 1;
        }
        return 0;
    }
    std::string error;
    if (!zv::exportDemoSequence(out, config, frames, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // This line runs only after exportDemoSequence succeeded for the whole sequence.
    std::printf("%d frames of %s (%dx%d, seed %llu) written to %s\n", frames,
                zv::demoScenarioName(config.scenario), config.width, config.height,
                static_cast<unsigned long long>(config.seed), out.c_str());
    return 0;
}
