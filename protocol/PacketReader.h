// Reassembles packets from a byte stream that arrives in pieces of any size.
#pragma once

#include "protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zv {

// One reader per connection. It never blocks and never asks for bytes: the caller hands in what
// the socket (or a WebSocket payload, or a test) delivered and takes out complete packets:
//
//     std::span<const uint8_t> input = received;
//     while (auto packet = reader.next(input)) {
//         dispatch(*packet);
//     }
//     if (reader.failed()) {
//         close(reader.errorText());
//     }
//
// Every packet is copied into the reader's own 65,544-byte buffer, and a NUL is written right
// behind its payload, so texts that the sender did not terminate still end inside the buffer.
// A handed-out view stays valid until the next call of next(), feed() or reset().
//
// A bad marker or a length over the limit puts the reader into a failed state that it keeps
// until reset(): the stream has lost its framing and nothing after it can be trusted.
class PacketReader {
  public:
    struct Limits {
        size_t maxPayload = kMaxPayloadSize;
        bool acceptDirectMarker = true;
        bool acceptRelayMarker = true;
    };

    enum class Status {
        NeedMore,  // waiting for the rest of a packet (or the next one)
        BadMarker, // the first byte of a packet was not an accepted marker
        TooLong,   // the length field is over Limits::maxPayload
    };

    PacketReader();
    explicit PacketReader(const Limits& limits);

    // Takes bytes from the front of input until one packet is complete and returns it; input is
    // advanced past what was taken. nullopt when input ran out first or the reader has failed.
    std::optional<PacketView> next(std::span<const uint8_t>& input);

    // Hands every complete packet in bytes to onPacket(const PacketView&), which returns false to
    // stop reading. Returns the number of bytes taken; after a stop the rest is left untouched.
    template <typename Handler> size_t feed(std::span<const uint8_t> bytes, Handler&& onPacket) {
        std::span<const uint8_t> input = bytes;
        while (auto packet = next(input)) {
            if (!onPacket(*packet)) {
                break;
            }
        }
        return bytes.size() - input.size();
    }

    Status status() const { return m_status; }
    bool failed() const { return m_status != Status::NeedMore; }
    // Why the reader failed, for the log line of the close; empty while it has not.
    std::string errorText() const;

    // Bytes still missing before the packet under way is complete (the header first): what a
    // blocking reader should read next.
    size_t wanted() const;
    // Bytes of an unfinished packet held so far.
    size_t buffered() const { return m_holdsPacket ? 0 : m_fill; }

    // Drops any partial packet and a failure.
    void reset();

  private:
    bool markerAccepted(uint8_t marker) const;

    Limits m_limits;
    std::unique_ptr<uint8_t[]> m_buffer; // kReceiveBufferSize bytes
    size_t m_fill = 0;
    size_t m_packetSize = 0;    // known once the header is complete, else 0
    bool m_holdsPacket = false; // the last packet handed out is still in the buffer
    Status m_status = Status::NeedMore;
    uint8_t m_badMarker = 0;
    size_t m_badLength = 0;
};

} // namespace zv
