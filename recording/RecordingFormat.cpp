// Encoding and decoding of the fixed fields of recording files.
#include "recording/RecordingFormat.h"

#include <algorithm>

namespace zv {

uint16_t readU16(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t readU32(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void writeU16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void writeU32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::array<uint8_t, kRecordingHeaderSize> RecordingHeader::encode() const {
    std::array<uint8_t, kRecordingHeaderSize> out{};
    std::copy(kRecordingMagic.begin(), kRecordingMagic.end(), out.begin());
    writeU16(out, 4, indexOffset);
    writeU16(out, 6, recordsOffset);
    writeU32(out, 8, durationMs);
    out[12] = fixed;
    out[13] = frameRate;
    out[14] = soundMark;
    return out; // 15..19 reserved, zero
}

RecordingHeader RecordingHeader::decode(std::span<const uint8_t, kRecordingHeaderSize> bytes) {
    RecordingHeader header;
    header.indexOffset = readU16(bytes, 4);
    header.recordsOffset = readU16(bytes, 6);
    header.durationMs = readU32(bytes, 8);
    header.fixed = bytes[12];
    header.frameRate = bytes[13];
    header.soundMark = bytes[14];
    return header;
}

bool hasRecordingMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= kRecordingMagic.size() &&
           std::equal(kRecordingMagic.begin(), kRecordingMagic.end(), bytes.begin());
}

SessionDescription::SessionDescription(std::span<const uint8_t, kSessionDescriptionSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

uint32_t SessionDescription::width() const {
    return readU32(m_bytes, kWidthOffset);
}
uint32_t SessionDescription::height() const {
    return readU32(m_bytes, kHeightOffset);
}
uint16_t SessionDescription::decoderParameter() const {
    return readU16(m_bytes, kDecoderParameterOffset);
}
uint16_t SessionDescription::codecKind() const {
    return readU16(m_bytes, kCodecKindOffset);
}
uint32_t SessionDescription::soundAndRate() const {
    return readU32(m_bytes, kSoundAndRateOffset);
}

void SessionDescription::setPictureSize(uint32_t width, uint32_t height) {
    writeU32(m_bytes, kWidthOffset, width);
    writeU32(m_bytes, kHeightOffset, height);
}

void SessionDescription::setSoundAndRate(bool sound, uint8_t frameRate) {
    writeU32(m_bytes, kSoundAndRateOffset, (sound ? 1u : 0u) << 24 | frameRate);
}

} // namespace zv
