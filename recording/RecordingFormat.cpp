// Encoding and decoding of the fixed fields of recording files.
#include "recording/RecordingFormat.h"

#include "common/ByteOrder.h"

#include <algorithm>

namespace zv {

// Writes all fields little-endian: the magic at 0..3, the index offset at 4, the records offset at
// 6 and the duration at 8, then three single bytes at 12..14. The value-initialised array keeps
// the reserved tail zero.
std::array<uint8_t, kRecordingHeaderSize> RecordingHeader::encode() const {
    std::array<uint8_t, kRecordingHeaderSize> out{};
    std::copy(kRecordingMagic.begin(), kRecordingMagic.end(), out.begin());
    storeLe16(out.data() + 4, indexOffset);
    storeLe16(out.data() + 6, recordsOffset);
    storeLe32(out.data() + 8, durationMs);
    out[12] = fixed;
    out[13] = frameRate;
    out[14] = soundMark;
    return out; // 15..19 reserved, zero
}

// Reads the same offsets that encode writes, so decode(encode()) gives back every field. The magic
// and the reserved bytes are never looked at here.
RecordingHeader RecordingHeader::decode(std::span<const uint8_t, kRecordingHeaderSize> bytes) {
    RecordingHeader header;
    header.indexOffset = loadLe16(bytes.data() + 4);
    header.recordsOffset = loadLe16(bytes.data() + 6);
    header.durationMs = loadLe32(bytes.data() + 8);
    header.fixed = bytes[12];
    header.frameRate = bytes[13];
    header.soundMark = bytes[14];
    return header;
}

// A span shorter than the four magic bytes returns false before std::equal could read past its
// end.
bool hasRecordingMagic(std::span<const uint8_t> bytes) {
    return bytes.size() >= kRecordingMagic.size() &&
           std::equal(kRecordingMagic.begin(), kRecordingMagic.end(), bytes.begin());
}

// The fixed extent makes the caller supply exactly 44 bytes. They are copied, so the source buffer
// may go away afterwards.
SessionDescription::SessionDescription(std::span<const uint8_t, kSessionDescriptionSize> bytes) {
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
}

uint32_t SessionDescription::width() const {
    return loadLe32(m_bytes.data() + kWidthOffset);
}
uint32_t SessionDescription::height() const {
    return loadLe32(m_bytes.data() + kHeightOffset);
}
uint16_t SessionDescription::decoderParameter() const {
    return loadLe16(m_bytes.data() + kDecoderParameterOffset);
}
uint16_t SessionDescription::codecKind() const {
    return loadLe16(m_bytes.data() + kCodecKindOffset);
}
uint32_t SessionDescription::soundAndRate() const {
    return loadLe32(m_bytes.data() + kSoundAndRateOffset);
}

// Only the two words at offsets 4 and 8 change. Every other byte copied in by the constructor
// stays as it was.
void SessionDescription::setPictureSize(uint32_t width, uint32_t height) {
    storeLe32(m_bytes.data() + kWidthOffset, width);
    storeLe32(m_bytes.data() + kHeightOffset, height);
}

void SessionDescription::setSoundAndRate(bool sound, uint8_t frameRate) {
    // The frame rate fills the low byte, the sound flag is bit 24, and the bits between stay zero.
    // For example, sound with rate 25 stores 0x01000019.
    storeLe32(m_bytes.data() + kSoundAndRateOffset, (sound ? 1u : 0u) << 24 | frameRate);
}

} // namespace zv
