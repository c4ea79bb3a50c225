// Byte layout of screen-recording files (.kvr): header, session description, seek index, records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zv {

inline constexpr std::array<uint8_t, 4> kRecordingMagic = {'T', 'V', 'R', '1'};
inline constexpr std::size_t kRecordingHeaderSize = 20;
inline constexpr std::size_t kSessionDescriptionSize = 44;
// Header and session description; the sound format (when present) and the index follow.
inline constexpr uint16_t kIndexOffsetWithoutSound = kRecordingHeaderSize + kSessionDescriptionSize;
// The first record; everything before it is the fixed prefix.
inline constexpr uint16_t kRecordsOffset = 1600;
inline constexpr std::size_t kIndexEntrySize = 8;
inline constexpr uint8_t kHeaderFixedByte = 20;
inline constexpr uint8_t kHeaderSoundMark = 10;
// Wave-format record: 16 bytes of fields, then a u16 count of extra bytes that follow it.
inline constexpr std::size_t kSoundFormatBaseSize = 18;
// A file started longer ago than this (media time) is rotated at its next key frame.
inline constexpr uint32_t kRecordingRotationMs = 300034;
inline constexpr std::size_t kPacketHeaderSize = 4;
inline constexpr uint8_t kPacketMarker = 28;

struct RecordingHeader {
    uint16_t indexOffset = kIndexOffsetWithoutSound;
    uint16_t recordsOffset = kRecordsOffset;
    uint32_t durationMs = 0;
    uint8_t fixed = kHeaderFixedByte;
    uint8_t frameRate = 0;
    uint8_t soundMark = 0;

    std::array<uint8_t, kRecordingHeaderSize> encode() const;
    // Fields only; the caller checks the magic with hasRecordingMagic().
    static RecordingHeader decode(std::span<const uint8_t, kRecordingHeaderSize> bytes);
};

bool hasRecordingMagic(std::span<const uint8_t> bytes);

struct IndexEntry {
    uint32_t timeMs = 0; // from the start of the file, in the recording's time base
    uint32_t offset = 0; // absolute file offset of the key frame's first packet

    bool operator==(const IndexEntry&) const = default;
};

// The Stream info payload stored after the header; the reader needs width, height and the two
// decoder values, the writer fixes the sound/rate word.
class SessionDescription {
  public:
    static constexpr std::size_t kWidthOffset = 4;
    static constexpr std::size_t kHeightOffset = 8;
    static constexpr std::size_t kDecoderParameterOffset = 14;
    static constexpr std::size_t kCodecKindOffset = 16;
    static constexpr std::size_t kSoundAndRateOffset = 24;

    SessionDescription() = default;
    explicit SessionDescription(std::span<const uint8_t, kSessionDescriptionSize> bytes);

    uint32_t width() const;
    uint32_t height() const;
    uint16_t decoderParameter() const;
    uint16_t codecKind() const;
    uint32_t soundAndRate() const;

    void setPictureSize(uint32_t width, uint32_t height);
    // (sound ? 1 : 0) << 24 | frameRate
    void setSoundAndRate(bool sound, uint8_t frameRate);

    const std::array<uint8_t, kSessionDescriptionSize>& bytes() const { return m_bytes; }

  private:
    std::array<uint8_t, kSessionDescriptionSize> m_bytes{};
};

// Number of index entries that fit between the index offset and the first record.
constexpr std::size_t indexCapacity(uint16_t indexOffset, uint16_t recordsOffset = kRecordsOffset) {
    return indexOffset < recordsOffset ? (recordsOffset - indexOffset) / kIndexEntrySize : 0;
}

// Recording time base: frame ticks at the given rate to milliseconds (rate 0 counts as 1).
constexpr uint32_t ticksToMs(uint64_t ticks, uint8_t frameRate) {
    return static_cast<uint32_t>(ticks * 1000 / (frameRate == 0 ? 1 : frameRate));
}

} // namespace zv
