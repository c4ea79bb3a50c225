// WebSocket on the sharing port: the upgrade answer, reading browser frames, framing packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr uint8_t kWsBinaryFinal = 0x82;
inline constexpr uint8_t kWsTextFinal = 0x81;
inline constexpr uint8_t kWsCloseFinal = 0x88;
// Length codes of the second header byte.
inline constexpr uint8_t kWsLength16 = 126;
inline constexpr uint8_t kWsLength64 = 127;
// Packets from the frame log arrive with this many free bytes in front for the frame header.
inline constexpr size_t kWsHeaderGap = 4;
// A framed message must fit the connection's send buffer.
inline constexpr size_t kWsMaxFramedMessage = 65536;

// "HTTP/1.1 101 Switching Protocols" with the accept value for the client's key.
std::string webSocketUpgradeResponse(std::string_view clientKey);

// Reads the frames a browser sends, from bytes that arrive in pieces of any size. Each binary
// message carries one packet of the viewer protocol.
//
//     std::span<const uint8_t> input = received;
//     while (true) {
//         auto result = reader.next(input);
//         if (result == Result::Packet) dispatch(reader.payload());
//         else if (result == Result::NeedMore) break;
//         else if (result == Result::Closed) { ...back to HTTP...; break; }
//         else if (result == Result::Stop) { stop reading; break; }
//         // Ignored: go on
//     }
class WebSocketFrameReader {
  public:
    enum class Result {
        NeedMore, // the frame under way is incomplete
        Packet,   // payload() is one complete packet (its length field matches the message)
        Ignored,  // a text, ping or other frame, or a binary message that is no single packet
        Closed,   // the browser closed the WebSocket
        Stop,     // a 64-bit length, an unmasked frame or a binary message under 4 bytes: the
                  // stream cannot be trusted any more and reading from the connection ends
    };

    WebSocketFrameReader();

    // Takes the bytes of at most one frame from the front of input.
    Result next(std::span<const uint8_t>& input);

    // The unmasked payload of the last frame, valid until the next call; a NUL follows it.
    std::span<const uint8_t> payload() const { return {m_buffer.get() + m_headerSize, m_payloadSize}; }
    uint8_t opcodeByte() const { return m_buffer[0]; }
    bool stopped() const { return m_stopped; }

    void reset();

  private:
    std::unique_ptr<uint8_t[]> m_buffer; // largest header, largest payload, NUL
    size_t m_fill = 0;
    size_t m_headerSize = 0; // 0 until known
    size_t m_payloadSize = 0;
    bool m_frameDone = false;
    bool m_stopped = false;
};

// Bytes of the header the sharer puts in front of a payload of that size: 2 or 4.
size_t webSocketHeaderSize(size_t payloadSize);
// Writes that header (binary, final, unmasked); payloadSize is at most 65,535.
void writeWebSocketHeader(uint8_t* out, size_t payloadSize);

// A packet as one binary message; nullopt when header and packet would pass 65,536 bytes.
std::optional<std::vector<uint8_t>> frameBinaryMessage(std::span<const uint8_t> packet);

// Frames a packet that sits behind kWsHeaderGap free bytes: the header is written into the gap
// from its end, so a 2-byte header starts at offset 2 and a 4-byte one at offset 0. buffer holds
// the gap and the packet; returns the offset at which the message starts, or nullopt when the
// packet is too large for a message.
std::optional<size_t> frameInPlace(std::span<uint8_t> buffer);

} // namespace zv
