// Test helpers for recording files: a settable clock, an observer log, packet builders, a temp dir.
#pragma once

#include "recording/RecordingWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <vector>

namespace zv::test {

// The tests set these public fields directly, and the clock hands them back unchanged.
class FakeRecordingClock : public RecordingClock {
  public:
    uint32_t mediaMs = 0;
    uint32_t ticks = 0;
    std::tm calendar{};

    uint32_t mediaTimeMs() const override { return mediaMs; }
    uint32_t frameTicks() const override { return ticks; }
    std::tm localTime() const override { return calendar; }
};

// Keeps every notification in call order, so tests can compare the started and stopped paths and
// count key-frame requests.
class ObserverLog : public RecordingObserver {
  public:
    std::vector<std::filesystem::path> started;
    std::vector<std::filesystem::path> stopped;
    int keyFramesWanted = 0;

    void recordingStarted(const std::filesystem::path& path) override { started.push_back(path); }
    void recordingStopped(const std::filesystem::path& path) override { stopped.push_back(path); }
    void keyFrameWanted() override { ++keyFramesWanted; }
};

// The 4-byte head is 28, the command byte, then the payload length as little-endian 16 bits. A
// 50-byte payload gives {28, command, 50, 0} and 54 bytes in all. Lengths of 65536 or more keep
// only their low 16 bits.
inline std::vector<uint8_t> makePacket(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet{28, command, static_cast<uint8_t>(payload.size()),
                                static_cast<uint8_t>(payload.size() >> 8)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// A frame of `parts` 'z' packets; the last one closes `ticks` frame ticks. `seed` varies the bytes.
inline std::vector<uint8_t> makeFrame(bool key, int parts, uint8_t ticks, uint8_t seed,
                                      std::size_t size = 40) {
    // `size` must be at least 4, since payload bytes 0–3 are overwritten. Each packet is size + 4
    // bytes, so two 40-byte parts give 88 bytes.
    std::vector<uint8_t> frame;
    for (int i = 0; i < parts; ++i) {
        std::vector<uint8_t> payload(size, static_cast<uint8_t>(seed + i));
        // Byte 0 is the part number and byte 2 marks key ('l') or delta ('d'). Byte 3 carries the
        // ticks only on the last part. From byte 4 on, every byte is seed + part number.
        payload[0] = static_cast<uint8_t>(i);
        payload[1] = 1;
        payload[2] = key ? 'l' : 'd';
        payload[3] = i + 1 == parts ? ticks : 0;
        const auto packet = makePacket('z', payload);
        frame.insert(frame.end(), packet.begin(), packet.end());
    }
    return frame;
}

// A single 'g' packet whose payload is `size` copies of `seed`.
inline std::vector<uint8_t> makeSound(uint8_t seed, std::size_t size = 30) {
    return makePacket('g', std::vector<uint8_t>(size, seed));
}

inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // trunc replaces any earlier contents, so a shorter cut never keeps bytes from a longer one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TempDirFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in the buffer itself, so `pattern` ends up holding
        // the created directory's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "zvrecXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    // Removes the directory with every recording the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

} // namespace zv::test
