// WebSocket on the sharing port: the upgrade answer, reading browser frames, framing packets.
#include "web/WebSocket.h"

#include "common/Base64.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

// A masked frame's header holds 2 bytes and the 4-byte key; with length code 126, two length bytes
// come before the key, giving 8.
constexpr size_t kShortHeader = 6; // first byte, length code, masking key
constexpr size_t kLongHeader = 8;  // ... with a 16-bit length before the key
constexpr size_t kMaxPayload = 0xFFFF;
// Room for the largest accepted frame plus the NUL written after each payload: 8 + 65,535 + 1 =
// 65,544 bytes.
constexpr size_t kBufferSize = kLongHeader + kMaxPayload + 1;
constexpr uint8_t kMaskBit = 0x80;
// A binary message carries a packet: marker, command, u16 length, payload.
constexpr size_t kPacketEnvelope = 4;

} // namespace

std::string webSocketUpgradeResponse(std::string_view clientKey) {
    std::string text = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    text += "Sec-WebSocket-Accept: ";
    text += webSocketAccept(clientKey);
    text += "\r\n\r\n";
    return text;
}

WebSocketFrameReader::WebSocketFrameReader() : m_buffer(new uint8_t[kBufferSize]) {
    m_buffer[0] = 0;
}

void WebSocketFrameReader::reset() {
    m_fill = 0;
    m_headerSize = 0;
    m_payloadSize = 0;
    m_frameDone = false;
    m_stopped = false;
    m_buffer[0] = 0;
}

WebSocketFrameReader::Result WebSocketFrameReader::next(std::span<const uint8_t>& input) {
    if (m_stopped) {
        return Result::Stop;
    }
    // The last call completed a frame; its bytes are dropped only now, which is why payload()
    // stays valid until this call.
    if (m_frameDone) {
        m_fill = 0;
        m_headerSize = 0;
        m_payloadSize = 0;
        m_frameDone = false;
    }
    // Copies only what brings m_fill up to wanted, so bytes of the next frame stay in input: with
    // m_fill 4, wanted 6 and 10 input bytes, 2 are taken.
    auto takeUpTo = [&](size_t wanted) {
        const size_t count = std::min(input.size(), wanted - std::min(wanted, m_fill));
        std::memcpy(m_buffer.get() + m_fill, input.data(), count);
        m_fill += count;
        input = input.subspan(count);
        return m_fill >= wanted;
    };

    // m_headerSize stays 0 until the whole header is in, so a header split across calls is
    // re-read; takeUpTo(6) then takes nothing.
    if (m_headerSize == 0) {
        if (!takeUpTo(kShortHeader)) {
            return Result::NeedMore;
        }
        const uint8_t code = m_buffer[1] & 0x7F;
        if (code == kWsLength64 || (m_buffer[1] & kMaskBit) == 0) {
            // A browser never sends either; without the length or the key the rest is noise.
            m_stopped = true;
            return Result::Stop;
        }
        if (code == kWsLength16) {
            if (!takeUpTo(kLongHeader)) {
                return Result::NeedMore;
            }
            m_headerSize = kLongHeader;
            m_payloadSize = loadBe16(m_buffer.get() + 2);
        } else {
            m_headerSize = kShortHeader;
            m_payloadSize = code;
        }
    }
    if (!takeUpTo(m_headerSize + m_payloadSize)) {
        return Result::NeedMore;
    }
    m_frameDone = true;

    // The key is the last 4 header bytes: offset 2 in a short header, 4 in a long one.
    const uint8_t* key = m_buffer.get() + m_headerSize - 4;
    uint8_t* data = m_buffer.get() + m_headerSize;
    for (size_t i = 0; i < m_payloadSize; ++i) {
        data[i] ^= key[i & 3];
    }
    data[m_payloadSize] = 0;

    // The first byte is compared whole, so a non-final fragment or a frame with reserved bits set
    // is Ignored.
    switch (m_buffer[0]) {
    case kWsCloseFinal:
        return Result::Closed;
    case kWsBinaryFinal: {
        if (m_payloadSize < kPacketEnvelope) {
            m_stopped = true;
            return Result::Stop;
        }
        // The packet length is little-endian at payload offset 2: a 10-byte payload is a Packet
        // only when that field holds 6.
        const size_t packetLength = loadLe16(data + 2);
        return m_payloadSize == packetLength + kPacketEnvelope ? Result::Packet : Result::Ignored;
    }
    default:
        return Result::Ignored;
    }
}

// Below 126 the length fits the second byte; from 126 on, code 126 and a 16-bit length follow the
// first byte.
size_t webSocketHeaderSize(size_t payloadSize) {
    return payloadSize < kWsLength16 ? 2 : 4;
}

void writeWebSocketHeader(uint8_t* out, size_t payloadSize) {
    out[0] = kWsBinaryFinal;
    if (payloadSize < kWsLength16) {
        out[1] = static_cast<uint8_t>(payloadSize);
        return;
    }
    out[1] = kWsLength16;
    storeBe16(out + 2, static_cast<uint16_t>(payloadSize));
}

std::optional<std::vector<uint8_t>> frameBinaryMessage(std::span<const uint8_t> packet) {
    const size_t header = webSocketHeaderSize(packet.size());
    // The largest packet that passes is 65,532 bytes, because 4 + 65,532 = 65,536.
    if (packet.size() > kMaxPayload || header + packet.size() > kWsMaxFramedMessage) {
        return std::nullopt;
    }
    std::vector<uint8_t> message(header + packet.size());
    writeWebSocketHeader(message.data(), packet.size());
    std::copy(packet.begin(), packet.end(), message.begin() + static_cast<ptrdiff_t>(header));
    return message;
}

std::optional<size_t> frameInPlace(std::span<uint8_t> buffer) {
    if (buffer.size() < kWsHeaderGap) {
        return std::nullopt;
    }
    const size_t packetSize = buffer.size() - kWsHeaderGap;
    const size_t header = webSocketHeaderSize(packetSize);
    if (packetSize > kMaxPayload || header + packetSize > kWsMaxFramedMessage) {
        return std::nullopt;
    }
    // The header ends where the gap ends: a 2-byte header starts at 2, a 4-byte one at 0.
    const size_t start = kWsHeaderGap - header;
    writeWebSocketHeader(buffer.data() + start, packetSize);
    return start;
}

} // namespace zv
