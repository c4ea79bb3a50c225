// Packet reassembly from a byte stream.
#include "protocol/PacketReader.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zv {

PacketReader::PacketReader() : PacketReader(Limits{}) {}

// A Limits value above kMaxPayloadSize is clamped down to it, so the length check in next() never
// admits a payload longer than kMaxPayloadSize, whatever the caller configured.
PacketReader::PacketReader(const Limits& limits)
    : m_limits(limits), m_buffer(std::make_unique<uint8_t[]>(kReceiveBufferSize)) {
    m_limits.maxPayload = std::min(m_limits.maxPayload, kMaxPayloadSize);
}

bool PacketReader::markerAccepted(uint8_t marker) const {
    return (marker == kMarkerDirect && m_limits.acceptDirectMarker) ||
           (marker == kMarkerRelay && m_limits.acceptRelayMarker);
}

std::optional<PacketView> PacketReader::next(std::span<const uint8_t>& input) {
    // The view handed out last time points into m_buffer. Emptying the buffer here is what ends
    // that view's life, and it must happen before new bytes are copied over the old packet.
    if (m_holdsPacket) {
        m_holdsPacket = false;
        m_fill = 0;
        m_packetSize = 0;
    }
    while (!failed()) {
        // wanted() asks only for the rest of the header or the rest of the packet. Bytes that
        // belong to the following packet therefore stay in input for the next call.
        const size_t want = wanted();
        const size_t take = std::min(want, input.size());
        if (take > 0) {
            std::memcpy(m_buffer.get() + m_fill, input.data(), take);
            m_fill += take;
            input = input.subspan(take);
        }
        // Input ran out. The partial bytes stay in m_buffer, counted by m_fill, and the status
        // stays NeedMore so the next call continues from there.
        if (take < want) {
            return std::nullopt;
        }
        if (m_packetSize == 0) {
            // The header is complete: check it before trusting its length.
            if (!markerAccepted(m_buffer[0])) {
                m_status = Status::BadMarker;
                m_badMarker = m_buffer[0];
                return std::nullopt;
            }
            // The length is read little-endian from bytes 2 and 3, behind the marker and the
            // command byte. For example, 0x10 0x00 gives 16, so m_packetSize becomes kEnvelopeSize
            // + 16.
            const size_t length = loadLe16(m_buffer.get() + 2);
            if (length > m_limits.maxPayload) {
                m_status = Status::TooLong;
                m_badLength = length;
                return std::nullopt;
            }
            m_packetSize = kEnvelopeSize + length;
            // With length 0, wanted() then returns 0 and take is 0, so the packet is handed out on
            // the same pass without needing more input.
            continue; // a zero-length packet is complete now
        }
        // The NUL sits one byte past view.bytes, so it is not part of the packet the caller sees.
        m_buffer[m_packetSize] = 0;
        m_holdsPacket = true;
        PacketView view;
        view.marker = m_buffer[0];
        view.command = m_buffer[1];
        view.bytes = {m_buffer.get(), m_packetSize};
        view.payload = view.bytes.subspan(kEnvelopeSize);
        return view;
    }
    return std::nullopt;
}

size_t PacketReader::wanted() const {
    // While a packet is held, the next call of next() empties the buffer first, so the next need
    // is a whole header.
    if (m_holdsPacket) {
        return kEnvelopeSize;
    }
    if (m_packetSize == 0) {
        return kEnvelopeSize - m_fill;
    }
    return m_packetSize - m_fill;
}

std::string PacketReader::errorText() const {
    char text[96];
    switch (m_status) {
    case Status::NeedMore:
        return {};
    case Status::BadMarker:
        std::snprintf(text, sizeof text, "bad packet marker 0x%02X", m_badMarker);
        return text;
    case Status::TooLong:
        std::snprintf(text, sizeof text, "packet length %zu over the limit of %zu", m_badLength,
                      m_limits.maxPayload);
        return text;
    }
    return {};
}

void PacketReader::reset() {
    m_fill = 0;
    m_packetSize = 0;
    m_holdsPacket = false;
    m_status = Status::NeedMore;
    m_badMarker = 0;
    m_badLength = 0;
}

} // namespace zv
