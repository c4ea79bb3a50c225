// Packets and frame-log contents shared by the session server tests.
#pragma once

#include "protocol/FrameLog.h"
#include "protocol/Packet.h"
#include "protocol/PacketReader.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::test {

// A frame packet whose codec data starts with a sequence number, padded by `extra` bytes.
inline PacketBytes framePacket(uint8_t command, uint8_t kind, uint8_t end, uint32_t seq, size_t extra = 0) {
    std::vector<uint8_t> data(4 + extra, static_cast<uint8_t>(seq));
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<uint8_t>(seq >> (8 * i));
    }
    return *buildFramePart(command, {0, 1, kind, end}, data);
}

inline uint32_t seqOf(std::span<const uint8_t> p) {
    return p[8] | (p[9] << 8) | (p[10] << 16) | (static_cast<uint32_t>(p[11]) << 24);
}

// A key frame as the encoder writes it: rectangle list (0xAC), the picture slice that ends the
// frame, and the empty reset slice behind it; sequence numbers seq, seq+1, seq+2.
inline std::vector<uint8_t> keyFrame(uint32_t seq, size_t pictureBytes = 40) {
    std::vector<uint8_t> all;
    for (const auto& p : {framePacket(kCmdKeyFrameRects, kFrameKindRects, 0, seq),
                          framePacket(kCmdFramePart, kFrameKindFull, 1, seq + 1, pictureBytes),
                          framePacket(kCmdFramePart, kFrameKindFull, 0, seq + 2)}) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

inline PacketBytes delta(uint32_t seq, size_t extra = 0) {
    return framePacket(kCmdFramePart, kFrameKindDelta, 1, seq, extra);
}

inline PacketBytes bytesOf(std::string_view text) {
    return PacketBytes(text.begin(), text.end());
}

// Splits a byte stream into packets; fails the test on a framing error.
inline std::vector<PacketBytes> splitPackets(std::span<const uint8_t> bytes) {
    PacketReader reader;
    std::vector<PacketBytes> packets;
    reader.feed(bytes, [&](const PacketView& p) {
        packets.emplace_back(p.bytes.begin(), p.bytes.end());
        return true;
    });
    return packets;
}

inline std::string textOf(const PacketBytes& packet) {
    const auto view = parsePacket(packet);
    if (!view || view->command != kCmdText) {
        return "<not a text>";
    }
    return std::string(payloadText(view->payload, 0));
}

// 44 bytes of stream info for a 320 x 240 picture.
inline std::vector<uint8_t> streamInfoPayload() {
    StreamInfo info;
    info.width = 320;
    info.height = 240;
    info.settingsWord20 = kCodecKindBlock;
    info.flags = 10;
    const PacketBytes packet = *buildStreamInfo(info);
    return {packet.begin() + kEnvelopeSize, packet.end()};
}

} // namespace zv::test
