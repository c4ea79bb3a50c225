// WebSocket upgrade answer, frames from the browser and frames to it.
#include "web/WebSocket.h"

#include <gtest/gtest.h>
#include <numeric>

namespace zv {
namespace {

// A fixed mask key. Each payload byte i is XORed with kKey[i % 4], and the reader must undo this.
constexpr uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

// A masked client frame around payload, as a browser sends it.
std::vector<uint8_t> clientFrame(uint8_t first, const std::vector<uint8_t>& payload) {
    // The first byte, FIN plus opcode, is passed through unchanged.
    std::vector<uint8_t> frame{first};
    // The mask bit 0x80 is always set. Lengths under 126 fit in 7 bits; longer ones use the 126
    // marker with a 16-bit big-endian length, so payloads must stay under 65536.
    if (payload.size() < 126) {
        frame.push_back(static_cast<uint8_t>(0x80 | payload.size()));
    } else {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
        frame.push_back(static_cast<uint8_t>(payload.size()));
    }
    frame.insert(frame.end(), std::begin(kKey), std::end(kKey));
    for (size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(payload[i] ^ kKey[i % 4]);
    }
    return frame;
}

// A viewer-protocol packet of the given total size.
std::vector<uint8_t> packetOfSize(size_t total, uint8_t command = 'f') {
    std::vector<uint8_t> packet(total);
    // The head is byte 28, the command, and then the byte count after the 4-byte head, low byte
    // first. For a total of 130 the count is 126, written as 126 and 0. The body counts 1, 2, 3
    // and wraps at 256.
    packet[0] = 28;
    packet[1] = command;
    packet[2] = static_cast<uint8_t>(total - 4);
    packet[3] = static_cast<uint8_t>((total - 4) >> 8);
    std::iota(packet.begin() + 4, packet.end(), uint8_t{1});
    return packet;
}

// The accept value is derived from the key alone, so a fixed key gives exactly one answer.
TEST(WebSocketHandshake, Rfc6455ExampleKey) {
    const std::string response = webSocketUpgradeResponse("dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(response, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WebSocketFrameReader, MessageWith16BitLength) {
    const auto packet = packetOfSize(130);
    const auto frame = clientFrame(kWsBinaryFinal, packet);
    // Header is 2 bytes, then the 16-bit length (2), then the mask key (4): 8 bytes before the
    // payload.
    ASSERT_EQ(frame.size(), 8u + 130u);

    // The whole frame, single bytes and 7-byte pieces must all give the same packet. Each call
    // takes every byte it is given while the message is incomplete.
    for (size_t piece : {frame.size(), size_t{1}, size_t{7}}) {
        WebSocketFrameReader reader;
        WebSocketFrameReader::Result result = WebSocketFrameReader::Result::NeedMore;
        size_t pos = 0;
        while (result == WebSocketFrameReader::Result::NeedMore && pos < frame.size()) {
            std::span<const uint8_t> input(frame.data() + pos, std::min(piece, frame.size() - pos));
            pos += input.size();
            result = reader.next(input);
            EXPECT_TRUE(input.empty());
        }
        ASSERT_EQ(result, WebSocketFrameReader::Result::Packet) << "piece " << piece;
        EXPECT_EQ(pos, frame.size());
        const auto payload = reader.payload();
        EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), packet);
        // Reads one byte past the payload; the reader keeps a zero there.
        EXPECT_EQ(payload.data()[payload.size()], 0); // NUL behind the payload
    }
}

TEST(WebSocketFrameReader, TextIgnoredThenBinaryThenClose) {
    std::vector<uint8_t> stream = clientFrame(kWsTextFinal, {'h', 'i'});
    const auto packet = packetOfSize(10);
    const auto binary = clientFrame(kWsBinaryFinal, packet);
    stream.insert(stream.end(), binary.begin(), binary.end());
    const auto close = clientFrame(kWsCloseFinal, {0x03, 0xE8});
    stream.insert(stream.end(), close.begin(), close.end());
    stream.insert(stream.end(), {'G', 'E', 'T', ' '});

    WebSocketFrameReader reader;
    std::span<const uint8_t> input(stream);
    // Each call takes only one frame from the shared input and leaves the rest for the next call.
    EXPECT_EQ(reader.next(input), WebSocketFrameReader::Result::Ignored);
    EXPECT_EQ(reader.next(input), WebSocketFrameReader::Result::Packet);
    EXPECT_EQ(std::vector<uint8_t>(reader.payload().begin(), reader.payload().end()), packet);
    EXPECT_EQ(reader.next(input), WebSocketFrameReader::Result::Closed);
    // What follows the close frame stays for the HTTP side.
    EXPECT_EQ(std::string(input.begin(), input.end()), "GET ");
}

// The packet claims 3 bytes, but the message holds 20 - 4 = 16 after the head. Such a message is
// skipped as Ignored and does not stop the reader.
TEST(WebSocketFrameReader, BinaryThatIsNotOnePacketIsIgnored) {
    auto packet = packetOfSize(20);
    packet[2] = 3; // the packet claims fewer bytes than the message holds
    const auto frame = clientFrame(kWsBinaryFinal, packet);
    WebSocketFrameReader reader;
    std::span<const uint8_t> input(frame);
    EXPECT_EQ(reader.next(input), WebSocketFrameReader::Result::Ignored);
    EXPECT_FALSE(reader.stopped());
}

struct StopCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class WebSocketFrameStop : public testing::TestWithParam<StopCase> {};

TEST_P(WebSocketFrameStop, StopsReading) {
    WebSocketFrameReader reader;
    std::span<const uint8_t> input(GetParam().bytes);
    EXPECT_EQ(reader.next(input), WebSocketFrameReader::Result::Stop);
    EXPECT_TRUE(reader.stopped());
    // Stays stopped whatever comes next.
    const auto more = clientFrame(kWsBinaryFinal, packetOfSize(8));
    std::span<const uint8_t> next(more);
    EXPECT_EQ(reader.next(next), WebSocketFrameReader::Result::Stop);
}

// 0xFF is the mask bit with the 127 marker for a 64-bit length. 0x04 lacks the mask bit. The last
// frame holds a 3-byte packet, shorter than the 4-byte head.
INSTANTIATE_TEST_SUITE_P(Table, WebSocketFrameStop,
                         testing::Values(StopCase{"Length64", {0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                                         StopCase{"Unmasked", {0x82, 0x04, 28, 'f', 0, 0}},
                                         StopCase{"ShortBinary", clientFrame(kWsBinaryFinal, {28, 'f', 0})}),
                         [](const auto& info) { return std::string(info.param.name); });

// Server frames are unmasked and begin with 0x82. 125 bytes fit in a 2-byte header; 126 and 65531
// need the 4-byte form.
TEST(WebSocketFrameWriter, HeaderSizes) {
    for (size_t size : {size_t{125}, size_t{126}, size_t{0xFFFF - 4}}) {
        const auto packet = packetOfSize(size);
        const auto message = frameBinaryMessage(packet);
        ASSERT_TRUE(message) << size;
        const size_t header = size < 126 ? 2 : 4;
        ASSERT_EQ(message->size(), header + size);
        EXPECT_EQ((*message)[0], 0x82);
        if (header == 2) {
            EXPECT_EQ((*message)[1], size);
        } else {
            EXPECT_EQ((*message)[1], 126);
            EXPECT_EQ(((*message)[2] << 8) | (*message)[3], static_cast<int>(size));
        }
        EXPECT_TRUE(
            std::equal(packet.begin(), packet.end(), message->begin() + static_cast<ptrdiff_t>(header)));
    }
    // 4 + 65,533 passes the send buffer.
    EXPECT_FALSE(frameBinaryMessage(std::vector<uint8_t>(65533)));
    // 4 + 65532 = 65536 exactly fills the buffer and is accepted.
    EXPECT_TRUE(frameBinaryMessage(std::vector<uint8_t>(65532)));
}

// The header is written just before the packet and the start offset is returned. Starts of 2 for a
// 2-byte header and 0 for a 4-byte header mean a 4-byte gap, and the result equals
// frameBinaryMessage's.
TEST(WebSocketFrameWriter, InPlaceHeaderFillsGapFromItsEnd) {
    for (size_t size : {size_t{125}, size_t{126}}) {
        std::vector<uint8_t> buffer(kWsHeaderGap, 0xEE);
        const auto packet = packetOfSize(size);
        buffer.insert(buffer.end(), packet.begin(), packet.end());
        const auto start = frameInPlace(buffer);
        ASSERT_TRUE(start);
        EXPECT_EQ(*start, size < 126 ? 2u : 0u);
        const std::vector<uint8_t> message(buffer.begin() + static_cast<ptrdiff_t>(*start), buffer.end());
        EXPECT_EQ(message, *frameBinaryMessage(packet));
    }
    // The same 65533-byte limit holds when framing in place.
    std::vector<uint8_t> tooLarge(kWsHeaderGap + 65533);
    EXPECT_FALSE(frameInPlace(tooLarge));
}

} // namespace
} // namespace zv
