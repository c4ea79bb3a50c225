// Export of demo sequences and replay of sequence directories.
#include "capture/demo/FileSequence.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zv {

namespace {

constexpr const char* kIndexName = "sequence.txt";
constexpr const char* kMagic = "zelvane-sequence";

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// Accepts -32768 .. 32768 with the current side limit, so recorded rectangles may reach past the
// screen but not to arbitrary values.
bool inCoordinateRange(int v) {
    return v >= -2 * kMaxSequenceSide && v <= 2 * kMaxSequenceSide;
}

} // namespace

// Index 7 gives "frame_00007.bgra"; indices above 99999 simply print more digits, and the 32-byte
// buffer holds any int.
std::string sequenceFrameName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.bgra", index);
    return name;
}

std::optional<SequenceIndex> readSequenceIndex(const std::filesystem::path& directory, std::string* error) {
    std::ifstream in(directory / kIndexName);
    if (!in) {
        setError(error, "cannot open " + (directory / kIndexName).string());
        return std::nullopt;
    }
    SequenceIndex index;
    int declaredFrames = -1;
    bool magic = false;
    std::string line;
    int lineNumber = 0;
    // The index is read line by line and word by word; keys not handled below (notes such as
    // "scenario" or "seed") fall through and are ignored.
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::string key;
        // Blank lines and lines whose first word starts with '#' are skipped; a successful
        // extraction means key has at least one character.
        if (!(words >> key) || key[0] == '#')
            continue;
        // Returning std::nullopt from the lambda lets each check end the whole function with a
        // message naming the line.
        const auto fail = [&](const char* why) {
            setError(error, std::string(kIndexName) + " line " + std::to_string(lineNumber) + ": " + why);
            return std::nullopt;
        };
        if (key == kMagic) {
            int version = 0;
            if (!(words >> version) || version != 1)
                return fail("unknown version");
            magic = true;
        } else if (key == "size") {
            if (!(words >> index.width >> index.height) || index.width <= 0 || index.height <= 0 ||
                index.width > kMaxSequenceSide || index.height > kMaxSequenceSide)
                return fail("bad size");
        } else if (key == "frames") {
            if (!(words >> declaredFrames) || declaredFrames < 0 || declaredFrames > kMaxSequenceFrames)
                return fail("bad frame count");
            index.dirty.reserve(static_cast<std::size_t>(declaredFrames));
        } else if (key == "frame") {
            int number = -1, count = -1;
            // Frame lines must come in order 0, 1, 2 …, since the number has to equal the count
            // already read.
            if (!(words >> number >> count) || number != index.frameCount() || count < 0 ||
                count > kMaxSequenceRects)
                return fail("frame out of order or bad rectangle count");
            // A "frame" line before the "frames" line fails here, because declaredFrames is still
            // -1.
            if (declaredFrames < 0 || number >= declaredFrames)
                return fail("frame beyond the declared count");
            std::vector<Rect> rects;
            rects.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                Rect r;
                // Each rectangle is four integers, left top right bottom; words after the last
                // rectangle are not read.
                if (!(words >> r.left >> r.top >> r.right >> r.bottom) || !inCoordinateRange(r.left) ||
                    !inCoordinateRange(r.top) || !inCoordinateRange(r.right) || !inCoordinateRange(r.bottom))
                    return fail("bad rectangle");
                rects.push_back(r);
            }
            index.dirty.push_back(std::move(rects));
        }
    }
    if (!magic) {
        setError(error, std::string(kIndexName) + ": not a sequence index");
        return std::nullopt;
    }
    // A width of 0 means no size line was seen; "frames 3" with only two frame lines also fails
    // here.
    if (index.width <= 0 || declaredFrames < 0 || index.frameCount() != declaredFrames) {
        setError(error, std::string(kIndexName) + ": size or frame lines missing");
        return std::nullopt;
    }
    return index;
}

bool exportDemoSequence(const std::filesystem::path& directory, const DemoConfig& config, int frames,
                        std::string* error) {
    std::error_code ec;
    // An existing directory is not an error.
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        setError(error, "cannot create " + directory.string() + ": " + ec.message());
        return false;
    }
    DemoDesktop desktop(config);
    FrameBuffer canvas;
    if (!canvas.create(desktop.width(), desktop.height(), 32)) {
        setError(error, "out of memory");
        return false;
    }
    // Write failures of the index are not checked per line but once through the stream state after
    // the final flush.
    std::ofstream index(directory / kIndexName, std::ios::trunc);
    // A negative frame count is written as 0 and the loop below writes no frames, so the index
    // stays consistent.
    index << kMagic << " 1\n"
          << "size " << desktop.width() << ' ' << desktop.height() << '\n'
          << "frames " << std::max(frames, 0) << '\n'
          << "scenario " << demoScenarioName(config.scenario) << '\n'
          << "seed " << config.seed << '\n';
    const FrameView view = canvas.view();
    for (int n = 0; n < frames; ++n) {
        // The canvas is never cleared: damage(0) covers the whole screen, and each later frame
        // repaints only its changed areas over frame n - 1, which yields the complete frame n that
        // is written out.
        const std::vector<Rect> damage = desktop.damage(n);
        desktop.renderRects(n, damage, view);
        std::ofstream frame(directory / sequenceFrameName(n), std::ios::binary | std::ios::trunc);
        // The file holds stride x height bytes, exactly the size loadFrame requires.
        frame.write(reinterpret_cast<const char*>(view.bits),
                    static_cast<std::streamsize>(view.stride) * view.height);
        if (!frame) {
            setError(error, "cannot write " + (directory / sequenceFrameName(n)).string());
            return false;
        }
        index << "frame " << n << ' ' << damage.size();
        for (const Rect& r : damage)
            index << ' ' << r.left << ' ' << r.top << ' ' << r.right << ' ' << r.bottom;
        index << '\n';
    }
    index.flush();
    if (!index) {
        setError(error, "cannot write " + (directory / kIndexName).string());
        return false;
    }
    return true;
}

FileSequenceSource::FileSequenceSource(std::filesystem::path directory, bool loop)
    : m_directory(std::move(directory)), m_loop(loop) {}

bool FileSequenceSource::start(const CaptureOptions& options) {
    if (isCapturing())
        return true;
    // A failing read leaves its reason in m_error for lastError().
    std::optional<SequenceIndex> index = readSequenceIndex(m_directory, &m_error);
    if (!index)
        return false;
    m_index = std::move(*index);
    const CaptureRegion screen{0, 0, m_index.width, m_index.height};
    CaptureRegion region = options.region.value_or(screen);
    region.left = std::max(region.left, 0);
    region.top = std::max(region.top, 0);
    region.right = std::min(region.right, screen.right);
    region.bottom = std::min(region.bottom, screen.bottom);
    if (region.empty() || !m_screen.create(m_index.width, m_index.height, 32)) {
        m_error = "empty region or out of memory";
        return false;
    }
    if (!m_state.configure(region, resolveSourceDepth(options.depth, 32),
                           (options.flags & kCaptureThumbnail) != 0)) {
        m_screen.release();
        m_error = "out of memory";
        return false;
    }
    // With -1 the first captureFrame loads frame 0.
    m_current = -1;
    return true;
}

void FileSequenceSource::stop() {
    m_state.release();
    m_screen.release();
    m_current = -1;
}

bool FileSequenceSource::loadFrame(int index) {
    const std::filesystem::path path = m_directory / sequenceFrameName(index);
    std::ifstream in(path, std::ios::binary);
    const FrameView view = m_screen.view();
    const std::streamsize bytes = static_cast<std::streamsize>(view.stride) * view.height;
    std::error_code ec;
    // file_size reports failure through ec, so ec is tested as well; a file whose size differs
    // from stride x height (for example one written at another resolution) is rejected before
    // anything is read.
    if (!in || std::filesystem::file_size(path, ec) != static_cast<std::uintmax_t>(bytes) || ec) {
        m_error = "missing or wrong-sized " + path.string();
        return false;
    }
    in.read(reinterpret_cast<char*>(view.bits), bytes);
    if (in.gcount() != bytes) {
        m_error = "short read of " + path.string();
        return false;
    }
    return true;
}

bool FileSequenceSource::captureFrame() {
    if (!isCapturing())
        return false;
    int next = m_current + 1;
    bool loaded = false;
    if (next < m_index.frameCount()) {
        loaded = true;
    } else if (m_loop && m_index.frameCount() > 0) {
        next = 0;
        loaded = true;
    }
    if (loaded) {
        // On a failed load m_current is left unchanged, so the next call tries the same frame
        // again.
        if (!loadFrame(next))
            return false;
        m_current = next;
        // After wrapping, the buffer still shows the last frame and the recorded list of frame 0
        // need not cover the whole screen, so everything is marked.
        if (next == 0)
            m_state.markAllDirty();
        for (const Rect& r : m_index.dirty[static_cast<std::size_t>(next)])
            m_state.markDirty(r);
    }
    // Past the end the picture stays; areas others marked are still handed over.
    const bool any = m_state.beginFrame();
    // The copy runs even when no frame was loaded, so areas others marked dirty are still filled
    // from the unchanged picture.
    m_state.copyFromScreen(m_screen.view());
    m_state.finishFrame();
    return any;
}

} // namespace zv
