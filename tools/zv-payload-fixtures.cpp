// Writes frame packets of the demo desktop and the canvases our own decoder makes of them, so the
// browser viewer's decoder can be checked against the same bytes.
//
// Layout of the output directory, one folder per case:
//   <case>/info.txt          "width height frames level depth jpeg" (coded size)
//   <case>/packets.bin       every packet of every frame, back to back (they delimit themselves)
//   <case>/frame-<n>.count   number of packets of frame n (decimal text)
//   <case>/canvas-<n>.bgra   the reference decoder's canvas after frame n (B,G,R,A, bottom row first)
// and cursor.bin (a cursor message with an image) with cursor.raw (its uncompressed 4,096-byte
// bitmap).
#include "capture/demo/DemoDesktopSource.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"
#include "codec/JpegCoder.h"
#include "capture/CursorImage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct FixtureCase {
    const char* name;
    zv::DemoScenario scenario;
    int width;
    int height;
    int frames;
    int level;
    int colourDepth;
};

// Depths of 16 bits and less send no JPEG, so the canvases must match exactly; the 24-bit case has
// JPEG blocks and is compared within a tolerance.
constexpr FixtureCase kCases[] = {
    {"mixed-d16-l6", zv::DemoScenario::Mixed, 400, 304, 20, 6, 16},
    {"scroll-d16-l2", zv::DemoScenario::Scrolling, 320, 240, 14, 2, 16},
    {"drag-d8-l9", zv::DemoScenario::WindowDrag, 352, 256, 14, 9, 8},
    {"video-d24-l6", zv::DemoScenario::Video, 320, 240, 6, 6, 24},
};

bool writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
    return writeFile(path, text.data(), text.size());
}

bool writeCase(const std::filesystem::path& root, const FixtureCase& c) {
    const std::filesystem::path dir = root / c.name;
    std::filesystem::create_directories(dir);

    zv::DemoConfig demo;
    demo.scenario = c.scenario;
    demo.width = c.width;
    demo.height = c.height;
    demo.drawCursor = true;
    zv::DemoDesktopSource source(demo);
    zv::CaptureOptions options;
    options.depth = 32;
    if (!source.start(options)) {
        std::fprintf(stderr, "%s: cannot start the demo desktop\n", c.name);
        return false;
    }
    zv::FrameEncoder encoder;
    encoder.setLevel(c.level);
    encoder.setColourDepth(c.colourDepth);
    zv::FrameDecoder decoder;
    if (!decoder.open(source.codedWidth(), source.codedHeight(), 32)) {
        std::fprintf(stderr, "%s: cannot open the decoder\n", c.name);
        return false;
    }

    std::ofstream packets(dir / "packets.bin", std::ios::binary | std::ios::trunc);
    const auto& tables = zv::jpeg::headerTablesMessage();
    packets.write(reinterpret_cast<const char*>(tables.data()), std::streamsize(tables.size()));
    bool sawJpeg = false;
    std::vector<zv::Rect> dirty;
    for (int frame = 0; frame < c.frames; ++frame) {
        source.captureFrame();
        dirty.clear();
        for (int i = 0; i < source.zoneCount(); ++i) {
            if (!source.dirtyRect(i).empty()) {
                dirty.push_back(source.dirtyRect(i));
            }
        }
        encoder.encodeFrame(source.frameBuffer(), source.previousFrameBuffer(), dirty);
        const auto frameBytes = encoder.produceMessages(1, nullptr);
        for (const auto& packet : frameBytes) {
            packets.write(reinterpret_cast<const char*>(packet.data()), std::streamsize(packet.size()));
            decoder.onPacket(packet);
            // Payload offset 8: the u16 JPEG section length of a slice.
            if (packet.size() > 10 && (packet[6] == 'l' || packet[6] == 'd') && (packet[8] | packet[9]) != 0) {
                sawJpeg = true;
            }
        }
        writeText(dir / ("frame-" + std::to_string(frame) + ".count"), std::to_string(frameBytes.size()));
        writeFile(dir / ("canvas-" + std::to_string(frame) + ".bgra"), decoder.canvas(),
                  std::size_t(decoder.width()) * decoder.height() * 4);
    }
    if (decoder.payloadsRejected() != 0) {
        std::fprintf(stderr, "%s: the reference decoder rejected %llu payloads\n", c.name,
                     static_cast<unsigned long long>(decoder.payloadsRejected()));
        return false;
    }
    const std::string info = std::to_string(decoder.width()) + " " + std::to_string(decoder.height()) + " " +
                             std::to_string(c.frames) + " " + std::to_string(c.level) + " " +
                             std::to_string(c.colourDepth) + " " + (sawJpeg ? "1" : "0") + "\n";
    return writeText(dir / "info.txt", info) && bool(packets);
}

bool writeCursor(const std::filesystem::path& root) {
    zv::CursorTracker tracker;
    const zv::CursorPicture arrow = zv::standardArrowPicture();
    tracker.update(1, 37, 21, &arrow);
    std::vector<uint8_t> message;
    if (!zv::buildCursorMessage(tracker, message)) {
        return false;
    }
    return writeFile(root / "cursor.bin", message.data(), message.size()) &&
           writeFile(root / "cursor.raw", tracker.image().data(), tracker.image().size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zv-payload-fixtures OUTPUT-DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::error_code error;
    std::filesystem::create_directories(root, error);
    for (const auto& c : kCases) {
        if (!writeCase(root, c)) {
            return 1;
        }
    }
    if (!writeCursor(root)) {
        std::fprintf(stderr, "cannot build the cursor message\n");
        return 1;
    }
    std::printf("fixtures written to %s\n", root.c_str());
    return 0;
}
