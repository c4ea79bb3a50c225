// Update-payload throughput on a 1920 x 1088 screen: writer and reader, text-like and photographic.
#include "codec/ScreenCodec.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace zv;

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;
// The screen is 120 block columns by 68 block rows of 16 x 16 pixels; 1088 is a multiple of 16, so
// there is no partial block row.
constexpr int kColumns = kWidth / 16;
constexpr int kRows = kHeight / 16;
// 1920 x 1088 = 2.08896 megapixels, the per-iteration amount behind the Mpx/s counter.
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;

// A 32-bit bottom-up frame buffer addressed by picture coordinates.
struct Frame {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(std::size_t(kWidth) * kHeight, 0);
    // Picture row y is stored at row kHeight - 1 - y, so the top picture row is the last in
    // memory: at(0, 0) is pixels[1087 * 1920] = pixels[2087040].
    uint32_t& at(int x, int y) { return pixels[std::size_t(kHeight - 1 - y) * kWidth + x]; }
    FrameView view() {
        // The view starts at the vector's first element, which is the bottom picture row, with 32
        // bits per pixel and a 7680-byte row stride.
        return FrameView{reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4};
    }
};

uint32_t rgb(int r, int g, int b) {
    // Red goes in bits 16-23, green in 8-15 and blue in 0-7, and the top byte stays zero; nothing
    // is masked, so callers must keep each component within 0-255.
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
}

// Desktop-like picture: background, windows with gradient title bars, a sidebar with column
// colours, and lines of two-colour glyphs.
void drawDesktop(Frame& f, std::mt19937& random) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The left 64 columns form a horizontal gradient, reaching rgb(103, 123, 90) at x =
            // 63; the rest is one flat colour.
            f.at(x, y) = x < 64 ? rgb(40 + x, 60 + x, 90) : rgb(0, 90, 140);
        }
    }
    struct Window {
        int x, y, w, h;
    };
    // Windows are painted in this order, so later ones cover earlier ones: the second overlaps the
    // first, and all three fit inside the 1920 x 1088 screen.
    const Window windows[] = {{320, 160, 1280, 800}, {100, 40, 500, 300}, {1300, 600, 560, 420}};
    for (const Window& w : windows) {
        for (int y = w.y; y < w.y + w.h; ++y) {
            for (int x = w.x; x < w.x + w.w; ++x) {
                // The top 24 rows are a title bar whose green rises by 4 per row, from 60 to 152,
                // so every row is a single colour.
                f.at(x, y) = y < w.y + 24 ? rgb(30, 60 + (y - w.y) * 4, 160) : rgb(255, 255, 255);
            }
        }
        // Text lines: 10-pixel glyph cells, 16-pixel line pitch, some lines short.
        for (int line = w.y + 32; line + 12 < w.y + w.h; line += 16) {
            // Lines have a random length from 0 to w.w - 41; the glyphs then stay at least 33
            // pixels clear of the window's right edge.
            const int length = int(random() % unsigned(w.w - 40));
            // Glyphs are 6 pixels wide on a 7-pixel step, leaving a one-pixel gap between
            // neighbours.
            for (int x = w.x + 8; x < w.x + 8 + length; x += 7) {
                const uint32_t bits = random();
                for (int gy = 0; gy < 10; ++gy) {
                    for (int gx = 0; gx < 6; ++gx) {
                        // The 60 cells share 32 random bits, so the bit index wraps: gy = 5, gx =
                        // 4 uses bit 34 % 32 = 2. Only cells where gx + gy is even can darken, at
                        // most 30 of 60.
                        if (((bits >> ((gy * 6 + gx) % 32)) & 1u) != 0 && ((gx + gy) & 1) == 0) {
                            f.at(x + gx, line + gy) = rgb(20, 20, 30);
                        }
                    }
                }
            }
        }
    }
}

void drawPhoto(Frame& f, std::mt19937& random) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Each of the two terms lies in [-1, 1], so v lies in [-2, 2].
            const double v = std::sin(x * 0.013) * std::cos(y * 0.021) + std::sin((x + y) * 0.007);
            // The noise n runs from -6 to 6, and the same value is added to all three channels.
            const int n = int(random() % 13) - 6;
            // Clamping matters at the low end: at v = -2 the green base is 100 - 100 = 0, so any
            // negative n is clamped to 0.
            f.at(x, y) =
                rgb(std::clamp(int(128 + 60 * v) + n, 0, 255), std::clamp(int(100 + 50 * v) + n, 0, 255),
                    std::clamp(int(90 - 40 * v) + n, 0, 255));
        }
    }
}

// The frame encoder's first classification steps, enough for the writer's input.
uint8_t classify(Frame& f, int column, int row) {
    // rowsUniform stays true only if each block row equals its own leftmost pixel; columnsUniform
    // only if each block column equals its top pixel.
    bool rowsUniform = true;
    bool columnsUniform = true;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const uint32_t p = f.at(column * 16 + x, row * 16 + y);
            rowsUniform = rowsUniform && p == f.at(column * 16, row * 16 + y);
            columnsUniform = columnsUniform && p == f.at(column * 16 + x, row * 16);
        }
    }
    // When both hold, every pixel equals the block's top-left pixel.
    if (rowsUniform && columnsUniform) {
        return kRecordSolid;
    }
    // The rows are constant but may differ from one another, as in the title-bar gradient.
    if (rowsUniform) {
        return kRecordRowColours;
    }
    // The columns are constant down the block, as in the sidebar gradient; anything else is raw.
    return columnsUniform ? kRecordColumnColours : kRecordRaw;
}

// The payloads, the (first row, row count) bands and the total bytes come from encodeFrame;
// payloads[i] goes with bands[i].
struct EncodedFrame {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::pair<int, int>> bands;
    std::size_t bytes = 0;
};

struct Scene {
    Frame key;    // a whole desktop, every block changed
    Frame scroll; // the next frame: the big window's text scrolled up by 32 rows
    // Records are indexed r * kColumns + c, 8160 in all, and start default-constructed.
    std::vector<BlockRecord> keyRecords = std::vector<BlockRecord>(kColumns * kRows);
    std::vector<BlockRecord> scrollRecords = std::vector<BlockRecord>(kColumns * kRows);
    Frame photo;
    std::vector<BlockRecord> photoRecords = std::vector<BlockRecord>(kColumns * kRows);
    // The count of key-frame blocks for each record type, indexed by the type value; main prints
    // four of them.
    std::vector<int> keyTypes = std::vector<int>(8, 0);

    Scene() {
        // The fixed seed makes every run draw the same pictures. The same generator then feeds
        // drawPhoto, so the photo depends on how many numbers drawDesktop drew.
        std::mt19937 random(2024);
        drawDesktop(key, random);
        scroll = key;
        // Destination rows 160-927 of the big window, x 320-1599, receive the key frame's rows
        // 192-959; rows 928-959 keep the key frame's pixels.
        for (int y = 160 + 32; y < 160 + 800; ++y) {
            for (int x = 320; x < 1600; ++x) {
                scroll.at(x, y - 32) = key.at(x, y);
            }
        }
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                BlockRecord& k = keyRecords[r * kColumns + c];
                k.type = classify(key, c, r);
                ++keyTypes[k.type];
                BlockRecord& s = scrollRecords[r * kColumns + c];
                // Block columns 20-99 and rows 10-59 are exactly pixels x 320-1599, y 160-959: the
                // big window.
                const bool inWindow = c >= 20 && c < 100 && r >= 10 && r < 60;
                // Block rows 10-57 cover the shifted rows 160-927 and are described as references
                // with source 1 and a vector packed from (0, -32). The last two window rows are
                // classified from the scroll frame, and blocks outside the window keep their
                // default records.
                if (inWindow && r < 58) {
                    s.type = kRecordBlockReference;
                    s.source = 1;
                    s.vector = packVector(0, -32);
                } else if (inWindow) {
                    s.type = classify(scroll, c, r);
                }
            }
        }
        drawPhoto(photo, random);
        // Every photo block is marked photographic, with no classification.
        for (BlockRecord& p : photoRecords) {
            p.type = kRecordPhotographic;
        }
    }
};

// The scene is built once, on the first call, and shared by every benchmark and by main.
Scene& scene() {
    static Scene s;
    return s;
}

EncodedFrame encodeFrame(ScreenCodec& writer, std::vector<BlockRecord>& records, Frame& frame) {
    EncodedFrame out;
    // One buffer of the largest payload size is reused for every slice.
    std::vector<uint8_t> buffer(ScreenCodec::kMaxPayload);
    const BlockGridView grid{records.data(), kColumns, kRows, frame.view()};
    int row = 0;
    int column = 0;
    for (;;) {
        // Each call continues from the (row, column) that the previous slice returned; a slice
        // with no rows ends the frame.
        const SliceResult slice = writer.encode(buffer.data(), grid, row, column);
        if (slice.rowCount == 0) {
            break;
        }
        // The slice is copied out because the next encode call overwrites the buffer.
        out.payloads.emplace_back(buffer.begin(), buffer.begin() + std::ptrdiff_t(slice.length));
        out.bands.emplace_back(slice.firstRow, slice.rowCount);
        out.bytes += slice.length;
        row = slice.nextRow;
        column = slice.nextColumn;
    }
    return out;
}

void setCounters(benchmark::State& state, double megapixelsPerFrame, std::size_t bytes,
                 std::size_t payloads) {
    // With kIsIterationInvariantRate the value is multiplied by the iteration count and divided by
    // the elapsed time, which gives megapixels per second.
    state.counters["Mpx/s"] =
        benchmark::Counter(megapixelsPerFrame, benchmark::Counter::kIsIterationInvariantRate);
    // The size and payload count are taken from the last iteration's frame.
    state.counters["KB/frame"] = double(bytes) / 1024.0;
    state.counters["payloads"] = double(payloads);
}

// Writer: one frame per iteration, from a reset, every slice.
void writerBench(benchmark::State& state, std::vector<BlockRecord>& records, Frame& frame, int level) {
    auto writer = ScreenCodec::createWriter();
    writer->setLevel(level);
    EncodedFrame last;
    for (auto _ : state) {
        // The reset puts the writer in the same state at the start of each iteration, instead of
        // following the frame it just encoded.
        writer->reset();
        last = encodeFrame(*writer, records, frame);
        // DoNotOptimize keeps the encoding from being optimised away as unused.
        benchmark::DoNotOptimize(last.bytes);
    }
    setCounters(state, kMegapixels, last.bytes, last.payloads.size());
}

void BM_WriterTextKeyFrame(benchmark::State& state) {
    writerBench(state, scene().keyRecords, scene().key, 6);
}
void BM_WriterTextScroll(benchmark::State& state) {
    writerBench(state, scene().scrollRecords, scene().scroll, 6);
}
void BM_WriterPhoto(benchmark::State& state) {
    writerBench(state, scene().photoRecords, scene().photo, 6);
}

// Reader: the payloads of one frame (after those that set up its previous frame) per iteration.
void readerBench(benchmark::State& state, std::vector<const EncodedFrame*> setup,
                 const EncodedFrame& measured) {
    std::vector<uint32_t> canvas(std::size_t(kWidth) * kHeight);
    std::vector<uint32_t> previous(canvas.size());
    // max(64000, 2 * 2088960 * 17 / 16 + 24000) = 4463040, the size passed to createReader.
    const std::size_t work =
        std::max<std::size_t>(64000, 2 * std::size_t(kWidth) * kHeight * 17 / 16 + 24000);
    auto reader = ScreenCodec::createReader(work);
    const CanvasView view{canvas.data(), previous.data(), kWidth, kHeight};
    // Payloads are applied with their own bands. Any return other than 1 stops the benchmark and
    // skips the copy into previous.
    auto applyAll = [&](const EncodedFrame& f) {
        for (std::size_t i = 0; i < f.payloads.size(); ++i) {
            if (reader->apply(f.payloads[i].data(), f.payloads[i].size(), view, f.bands[i].first,
                              f.bands[i].second) != 1) {
                state.SkipWithError("payload rejected");
                return;
            }
        }
        // The next frame's payloads are applied with this finished frame as the previous picture.
        previous = canvas;
    };
    for (auto _ : state) {
        // The reset and the setup frames run with timing paused, so only the measured frame's
        // payloads are timed.
        state.PauseTiming();
        reader->reset();
        for (const EncodedFrame* f : setup) {
            applyAll(*f);
        }
        state.ResumeTiming();
        applyAll(measured);
        benchmark::DoNotOptimize(canvas.data());
    }
    // The size counters describe the measured frame, not the setup frames.
    setCounters(state, kMegapixels, measured.bytes, measured.payloads.size());
}

struct EncodedScene {
    EncodedFrame key;
    EncodedFrame scroll;
    EncodedFrame photo;
    // The scroll frame is encoded right after the key frame on the same writer, with no reset
    // between them; the photo starts from a reset.
    EncodedScene() {
        auto writer = ScreenCodec::createWriter();
        writer->reset();
        key = encodeFrame(*writer, scene().keyRecords, scene().key);
        scroll = encodeFrame(*writer, scene().scrollRecords, scene().scroll);
        writer->reset();
        photo = encodeFrame(*writer, scene().photoRecords, scene().photo);
    }
};

EncodedScene& encoded() {
    // Encoded once, on first use, inside the first reader benchmark but before its timed loop.
    static EncodedScene e;
    return e;
}

void BM_ReaderTextKeyFrame(benchmark::State& state) {
    readerBench(state, {}, encoded().key);
}
void BM_ReaderTextScroll(benchmark::State& state) {
    // The key frame runs as setup, so the scroll frame is applied on top of the picture it was
    // encoded after.
    readerBench(state, {&encoded().key}, encoded().scroll);
}
void BM_ReaderPhoto(benchmark::State& state) {
    readerBench(state, {}, encoded().photo);
}

BENCHMARK(BM_WriterTextKeyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterTextScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderTextKeyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderTextScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderPhoto)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Calling scene() here builds the scene before any benchmark runs, and prints its block mix.
    const Scene& s = scene();
    // Each count is out of 8160 blocks.
    std::printf("Text-like key frame blocks: solid %d, row colours %d, column colours %d, raw %d of %d\n",
                s.keyTypes[kRecordSolid], s.keyTypes[kRecordRowColours], s.keyTypes[kRecordColumnColours],
                s.keyTypes[kRecordRaw], kColumns * kRows);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
