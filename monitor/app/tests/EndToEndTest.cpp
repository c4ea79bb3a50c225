// The sharer and the monitor together: a real zelv --headless on the demo desktop, watched by the
// tesk command line and by the monitor's connection client in this process.
#include "capture/demo/DemoDesktop.h"
#include "monitor/app/tests/ZelvProcess.h"
#include "monitor/client/HostConnector.h"
#include "monitor/client/MonitorLoop.h"
#include "monitor/core/HostAddress.h"
#include "monitor/core/HostList.h"
#include "monitor/core/HostTexts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <png.h>
#include <set>
#include <thread>

namespace zv {
namespace {

using namespace std::chrono_literals;

constexpr int kDemoWidth = 1920;
constexpr int kDemoHeight = 1080;
constexpr int kBlock = 16;

// A picture as B,G,R,A words, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

std::optional<Picture> readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels.resize(std::size_t(picture.width) * picture.height);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// A canvas (bottom row first, as the decoder keeps it) turned the right way up.
Picture pictureOfCanvas(const uint32_t* canvas, int width, int height) {
    Picture picture{width, height, std::vector<uint32_t>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y) {
        std::copy_n(canvas + std::size_t(height - 1 - y) * width, width,
                    picture.pixels.begin() + std::ptrdiff_t(y) * width);
    }
    return picture;
}

Picture renderDemo(DemoScenario scenario, int64_t frame) {
    DemoConfig config;
    config.width = kDemoWidth;
    config.height = kDemoHeight;
    config.scenario = scenario;
    DemoDesktop desktop(config);
    std::vector<uint32_t> bottomUp(std::size_t(kDemoWidth) * kDemoHeight);
    desktop.renderFull(frame, FrameView{reinterpret_cast<uint8_t*>(bottomUp.data()), kDemoWidth, kDemoHeight,
                                        32, std::ptrdiff_t(kDemoWidth) * 4});
    return pictureOfCanvas(bottomUp.data(), kDemoWidth, kDemoHeight);
}

int channelDifference(uint32_t a, uint32_t b) {
    int largest = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        largest = std::max(largest, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return largest;
}

// How a received picture compares with the demo desktop, 16 x 16 block by block. A block the
// sharer sent as JPEG may differ in every pixel (sharp icon edges by a lot), but it keeps the
// block's average colour and stays close on average; any other block must be exact.
struct BlockComparison {
    int blocks = 0;
    int exactBlocks = 0;
    int lossyBlocks = 0; // a JPEG block
    int wrongBlocks = 0; // not a coding loss: another picture, a shifted or a stale block
    std::string firstWrong;
};

constexpr int kJpegAverageTolerance = 8; // per channel, of the block's average colour
constexpr int kJpegMeanErrorTolerance = 24;

BlockComparison compareWithDemo(const Picture& received, const Picture& demo) {
    BlockComparison result;
    for (int by = 0; by < kDemoHeight; by += kBlock) {
        for (int bx = 0; bx < kDemoWidth; bx += kBlock) {
            int largest = 0;
            long errorSum = 0;
            std::array<long, 3> averageDifference{};
            int count = 0;
            for (int y = by; y < std::min(by + kBlock, kDemoHeight); ++y) {
                for (int x = bx; x < bx + kBlock; ++x) {
                    const uint32_t a = received.at(x, y);
                    const uint32_t b = demo.at(x, y);
                    const int difference = channelDifference(a, b);
                    largest = std::max(largest, difference);
                    errorSum += difference;
                    for (int c = 0; c < 3; ++c) {
                        averageDifference[c] += long((a >> (8 * c)) & 0xFF) - long((b >> (8 * c)) & 0xFF);
                    }
                    ++count;
                }
            }
            long averageOff = 0;
            for (const long sum : averageDifference) {
                averageOff = std::max(averageOff, std::abs(sum) / count);
            }
            ++result.blocks;
            if (largest == 0) {
                ++result.exactBlocks;
            } else if (averageOff <= kJpegAverageTolerance &&
                       errorSum <= long(kJpegMeanErrorTolerance) * count) {
                ++result.lossyBlocks;
            } else if (result.wrongBlocks++ == 0) {
                result.firstWrong = "block at " + std::to_string(bx) + "," + std::to_string(by) +
                                    ": average off by " + std::to_string(averageOff) + ", mean error " +
                                    std::to_string(errorSum / count);
            }
        }
    }
    return result;
}

void expectMatchesDemo(const Picture& received, DemoScenario scenario, int64_t frame) {
    ASSERT_EQ(received.width, kDemoWidth);
    ASSERT_GE(received.height, kDemoHeight);
    ASSERT_LT(received.height, kDemoHeight + kBlock);
    const BlockComparison comparison = compareWithDemo(received, renderDemo(scenario, frame));
    EXPECT_EQ(comparison.wrongBlocks, 0) << comparison.firstWrong;
    // The demo desktop is mostly flat areas, text and icons: most of it arrives without loss.
    EXPECT_GT(comparison.exactBlocks, comparison.blocks * 3 / 4) << comparison.lossyBlocks << " lossy blocks";
}

TEST(DemoComparisonTest, TellsAnotherPictureFromCodingLoss) {
    const Picture idle = renderDemo(DemoScenario::Idle, 0);
    const BlockComparison same = compareWithDemo(idle, idle);
    EXPECT_EQ(same.exactBlocks, same.blocks);
    // The mixed desktop a few seconds on: the editor, the dragged window and the video have moved.
    const BlockComparison other = compareWithDemo(renderDemo(DemoScenario::Mixed, 40), idle);
    EXPECT_GT(other.wrongBlocks, 20);
}

const std::string kZelv = ZV_ZELV_PATH;
const std::string kTesk = ZV_TESK_PATH;

// One sharer per test, stopped with the fixture.
class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        const auto port = freeLoopbackPort();
        ASSERT_TRUE(port.has_value());
        m_port = *port;
    }

    void startSharer(const ZelvOptions& options = {}) {
        ASSERT_TRUE(m_sharer.start(m_port, options)) << m_sharer.output();
    }

    std::string address(int lastByte = 1) const {
        return formatHostAddress("127.0.0." + std::to_string(lastByte), static_cast<unsigned>(m_port));
    }

    TempFolder m_folder{"zv-e2e-"};
    int m_port = 0;
    ZelvProcess m_sharer{kZelv, m_folder.path()};
};

// ---- the command line ------------------------------------------------------------------------

TEST_F(EndToEndTest, SnapshotEqualsTheSharersPicture) {
    startSharer();
    const std::string png = (m_folder.path() / "snapshot.png").string();
    const ProgramResult result = runProgram({kTesk, "snapshot", address(), png, "--frames", "2"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto picture = readPng(png);
    ASSERT_TRUE(picture.has_value());
    // The idle desktop never changes after its first frame.
    expectMatchesDemo(*picture, DemoScenario::Idle, 0);
}

TEST_F(EndToEndTest, SnapshotOfAStoppedSharerFails) {
    // Nobody listens on the port: tesk reports the failed connect instead of a picture.
    const std::string png = (m_folder.path() / "none.png").string();
    const ProgramResult result = runProgram({kTesk, "snapshot", address(), png, "--timeout", "20"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find(hosttext::kConnectFailed), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(EndToEndTest, RecordingPlaysBackTheSharersPicture) {
    ZelvOptions options;
    options.record = true;
    startSharer(options);
    // Let a few seconds of frames reach the file, then close it by stopping the sharer.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(m_sharer.stop()) << m_sharer.output();

    std::vector<std::filesystem::path> recordings;
    for (const auto& entry : std::filesystem::directory_iterator(m_sharer.recordFolder())) {
        if (entry.path().extension() == ".kvr") {
            recordings.push_back(entry.path());
        }
    }
    ASSERT_EQ(recordings.size(), 1u) << m_sharer.output();
    const std::string file = recordings.front().string();

    const ProgramResult info = runProgram({kTesk, "info", file});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("picture: 1920 x 1088"), std::string::npos) << info.output;
    const std::size_t indexAt = info.output.find("index: ");
    ASSERT_NE(indexAt, std::string::npos) << info.output;
    EXPECT_GE(std::atoi(info.output.c_str() + indexAt + 7), 1) << info.output;
    // The first key frame sits at the start of the recording.
    EXPECT_NE(info.output.find("\n  0\t00:00\t0 ms\toffset "), std::string::npos) << info.output;

    const std::string png = (m_folder.path() / "played.png").string();
    const ProgramResult played = runProgram({kTesk, "play", file, "--at", "1.5", png});
    ASSERT_EQ(played.exitCode, 0) << played.output;
    EXPECT_NE(played.output.find("picture at "), std::string::npos) << played.output;
    const auto picture = readPng(png);
    ASSERT_TRUE(picture.has_value());
    expectMatchesDemo(*picture, DemoScenario::Idle, 0);
}

// ---- the connection client in this process ---------------------------------------------------

// Counts the complete frames of every row and keeps a digest of each row's latest picture.
class CountingObserver final : public SessionObserver {
  public:
    static constexpr std::size_t kRows = 32;

    void frameComplete(const SessionKey& session, const FrameDecoder& decoder,
                       const FrameCompletion&) override {
        if (!decoder.keySeen() || session.row < 0 || std::size_t(session.row) >= kRows) {
            return;
        }
        uint64_t digest = 1469598103934665603ull;
        const uint32_t* canvas = decoder.canvas();
        for (std::size_t i = 0; i < std::size_t(decoder.width()) * decoder.height(); ++i) {
            digest = (digest ^ (canvas[i] & 0xFFFFFF)) * 1099511628211ull;
        }
        std::lock_guard lock(m_mutex);
        m_digests[std::size_t(session.row)] = digest;
        if (session.row == 0) {
            m_firstRow = pictureOfCanvas(canvas, decoder.width(), decoder.height());
        }
        m_frames[std::size_t(session.row)].fetch_add(1);
    }

    uint64_t frames(std::size_t row) const { return m_frames[row].load(); }
    uint64_t digest(std::size_t row) const {
        std::lock_guard lock(m_mutex);
        return m_digests[row];
    }
    Picture firstRowPicture() const {
        std::lock_guard lock(m_mutex);
        return m_firstRow;
    }

  private:
    std::array<std::atomic<uint64_t>, kRows> m_frames{};
    mutable std::mutex m_mutex;
    std::array<uint64_t, kRows> m_digests{};
    Picture m_firstRow;
};

// Every text column 2 ("在线时间") of a row has shown, in order.
class OnlineTexts final : public HostConnectorObserver {
  public:
    explicit OnlineTexts(const MemoryHostRows& rows) : m_rows(rows) {}
    void rowChanged(std::size_t row) override {
        if (row == 0) {
            const std::string& text = m_rows.rows[0].columnText(HostColumn::Online);
            if (texts.empty() || texts.back() != text) {
                texts.push_back(text);
            }
        }
    }
    bool shown(std::string_view text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::vector<std::string> texts;

  private:
    const MemoryHostRows& m_rows;
};

// The monitor's window thread in miniature: rows, connector and loop, the timer running fast.
class MonitorUnderTest {
  public:
    MonitorUnderTest() { m_loop.setTimerPeriod(200ms); }

    void addHost(const std::string& address) {
        HostRow row;
        row.nickname = address;
        row.address = address;
        row.credentials = joinCredentials(kDefaultAccount, "");
        row.checked = true;
        m_rows.rows.push_back(row);
    }

    std::size_t rowsWithFrames(uint64_t atLeast) const {
        std::size_t count = 0;
        for (std::size_t row = 0; row < m_rows.rows.size(); ++row) {
            count += m_observer->frames(row) >= atLeast ? 1 : 0;
        }
        return count;
    }

    const std::string& column(std::size_t row, HostColumn column) const {
        return m_rows.rows[row].columnText(column);
    }

    MemoryHostRows m_rows;
    std::shared_ptr<MonitorEventQueue> m_queue = std::make_shared<MonitorEventQueue>();
    std::shared_ptr<CountingObserver> m_observer = std::make_shared<CountingObserver>();
    OnlineTexts m_onlineTexts{m_rows};
    HostConnector m_connector{m_rows, m_queue, m_observer, &m_onlineTexts};
    MonitorLoop m_loop{m_connector, m_queue};
};

TEST_F(EndToEndTest, SixteenHostsStreamAtOnce) {
    startSharer();
    MonitorUnderTest monitor;
    // Sixteen loopback addresses reach the one sharer but are sixteen hosts to the monitor.
    for (int i = 1; i <= 16; ++i) {
        monitor.addHost(address(i));
    }
    monitor.m_connector.setView(4, 4);
    monitor.m_connector.connectNext(false);
    const bool streaming =
        monitor.m_loop.runUntil([&] { return monitor.rowsWithFrames(3) == 16; }, std::chrono::seconds(40));
    ASSERT_TRUE(streaming) << monitor.rowsWithFrames(3) << " of 16 hosts streaming";
    EXPECT_EQ(monitor.m_connector.sessionCount(), 16u);

    std::set<uint32_t> sessionIds;
    for (const auto& session : monitor.m_connector.sessions()) {
        EXPECT_TRUE(session->running());
        sessionIds.insert(session->sessionId());
    }
    EXPECT_EQ(sessionIds.size(), 16u);
    for (std::size_t row = 0; row < 16; ++row) {
        EXPECT_EQ(monitor.column(row, HostColumn::Connection), hosttext::kConnected) << row;
        EXPECT_EQ(monitor.m_observer->digest(row), monitor.m_observer->digest(0)) << "row " << row;
    }
    expectMatchesDemo(monitor.m_observer->firstRowPicture(), DemoScenario::Idle, 0);
    monitor.m_connector.closeView();
    EXPECT_EQ(monitor.m_connector.sessionCount(), 0u);
}

TEST_F(EndToEndTest, ATwoByTwoViewLeavesTheFifthHostAlone) {
    startSharer();
    MonitorUnderTest monitor;
    for (int i = 1; i <= 5; ++i) {
        monitor.addHost(address(i));
    }
    monitor.m_connector.setView(2, 2);
    monitor.m_connector.connectNext(false);
    ASSERT_TRUE(
        monitor.m_loop.runUntil([&] { return monitor.rowsWithFrames(2) == 4; }, std::chrono::seconds(30)));
    // Several timer periods go by with four sessions running; none of them picks the fifth host.
    monitor.m_loop.runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(monitor.m_connector.sessionCount(), 4u);
    EXPECT_FALSE(monitor.m_connector.connectingRow().has_value());
    EXPECT_EQ(monitor.column(4, HostColumn::Connection), "");
    EXPECT_EQ(monitor.m_observer->frames(4), 0u);
    EXPECT_EQ(monitor.m_connector.sessionOfRow(4), nullptr);
}

TEST_F(EndToEndTest, AStoppedSharerShowsDisconnectedAndTheTimerReconnects) {
    startSharer();
    MonitorUnderTest monitor;
    monitor.addHost(address());
    monitor.m_connector.setView(1, 1);
    monitor.m_connector.setRequestControl(false);
    monitor.m_connector.connectNext(false);
    ASSERT_TRUE(
        monitor.m_loop.runUntil([&] { return monitor.rowsWithFrames(2) == 1; }, std::chrono::seconds(30)));

    ASSERT_TRUE(m_sharer.stop()) << m_sharer.output();
    ASSERT_TRUE(monitor.m_loop.runUntil(
        [&] {
            return monitor.m_connector.sessionCount() == 0 &&
                   monitor.m_onlineTexts.shown(hosttext::kDisconnected);
        },
        std::chrono::seconds(20)))
        << monitor.column(0, HostColumn::Online) << " / " << monitor.column(0, HostColumn::Connection);
    const uint64_t framesBefore = monitor.m_observer->frames(0);

    // While the port is closed the timer's retries fail; once the sharer is back one succeeds.
    ASSERT_TRUE(monitor.m_loop.runUntil(
        [&] { return monitor.column(0, HostColumn::Connection) == hosttext::kConnectFailed; },
        std::chrono::seconds(20)))
        << monitor.column(0, HostColumn::Connection);
    EXPECT_GE(std::atoi(monitor.column(0, HostColumn::Failures).c_str()), 1);
    startSharer();
    ASSERT_TRUE(monitor.m_loop.runUntil(
        [&] {
            return monitor.m_connector.sessionCount() == 1 &&
                   monitor.m_observer->frames(0) > framesBefore + 1;
        },
        std::chrono::seconds(40)))
        << monitor.column(0, HostColumn::Connection);
    EXPECT_EQ(monitor.column(0, HostColumn::Connection), hosttext::kConnected);
    // A stream that started clears the count of failed attempts.
    EXPECT_EQ(monitor.column(0, HostColumn::Failures), "");
    expectMatchesDemo(monitor.m_observer->firstRowPicture(), DemoScenario::Idle, 0);
}

} // namespace
} // namespace zv
