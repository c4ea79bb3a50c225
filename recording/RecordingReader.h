// Reads screen-recording files for playback: checks, header, seek index and the record stream.
#pragma once

#include "recording/RecordingFormat.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zv {

enum class RecordingOpenError {
    None,
    CannotOpen,        // "文件无法打开!"
    CannotRead,        // fewer than 20 bytes: "文件无法读取!"
    UnsupportedFormat, // wrong magic: "不支持的文件格式!"
    FormatUnreadable,  // no complete session description: "文件格式无法读取!"
};

// The text shown to the user; empty for None.
std::string_view recordingOpenErrorText(RecordingOpenError error);

// One record (a packet exactly as framed on the wire); the bytes stay valid until the next call
// on the reader.
struct RecordView {
    uint64_t offset = 0;
    std::span<const uint8_t> bytes; // 4-byte head and payload

    uint8_t marker() const { return bytes[0]; }
    uint8_t command() const { return bytes[1]; }
    std::span<const uint8_t> payload() const { return bytes.subspan(kPacketHeaderSize); }
};

enum class RecordStatus {
    Record,    // a complete record was read
    End,       // no bytes left
    Truncated, // the file ends inside a record (a writer that was killed, or a cut file)
};

// Where playback continues after a seek.
struct SeekPoint {
    uint64_t offset = kRecordsOffset; // file position of the next record
    uint32_t entryTimeMs = 0;         // time of that position
    uint32_t frameTicks = 0;          // entry time in frame ticks
    uint32_t catchUpMs = 0;           // time to play without waiting to reach the target
};

// Playback plays what follows the key frame quickly up to the seek target, at most this much.
inline constexpr uint32_t kMaxSeekCatchUpMs = 300000;

// Single-threaded. Never reads outside its buffers, whatever the file holds: header offsets are
// checked, index entries are taken only while they point at records inside the file, and a file
// whose index was never written (or is unusable) plays from the first record.
class RecordingReader {
  public:
    RecordingReader();
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    RecordingOpenError open(const std::filesystem::path& path);
    // Reads from memory that must outlive the reader's use of it (tests, fuzzing).
    RecordingOpenError openMemory(std::span<const uint8_t> bytes);
    void close();
    bool isOpen() const;

    const RecordingHeader& header() const { return m_header; }
    const SessionDescription& session() const { return m_session; }
    // Header frame rate, 0 taken as 1.
    uint8_t frameRate() const { return m_header.frameRate == 0 ? 1 : m_header.frameRate; }
    // Where records start: the header's value when it lies past the session description.
    uint64_t recordsOffset() const { return m_recordsOffset; }
    // The usable index entries, in file order.
    std::span<const IndexEntry> index() const { return m_index; }

    // The next record from the current position; the position moves past it only when complete.
    RecordStatus next(RecordView& record);
    uint64_t position() const { return m_position; }
    void rewind();
    // Moves to entry i of index(); false (position unchanged) when there is no such entry.
    bool seekToEntry(std::size_t i);
    // Moves to the last key frame at or before targetMs (the first one when the target precedes
    // them all, the first record when the index is empty).
    SeekPoint seekToTime(uint32_t targetMs);

  private:
    class Source;
    class FileSource;
    class MemorySource;

    RecordingOpenError readPrefix();
    void readIndex();

    std::unique_ptr<Source> m_source;
    RecordingHeader m_header;
    SessionDescription m_session;
    uint64_t m_recordsOffset = kRecordsOffset;
    uint64_t m_position = kRecordsOffset;
    std::vector<IndexEntry> m_index;
    std::vector<uint8_t> m_buffer; // one packet at most; allocated once
};

} // namespace zv
