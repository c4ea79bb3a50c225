// Recording file reader: bounds-checked prefix, index and record access over a file or memory.
#include "recording/RecordingReader.h"

#include "common/ByteOrder.h"
#include "recording/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

// A 4-byte head plus the largest payload a u16 length can declare. Sizing m_buffer to this lets
// next() copy any record it can describe.
constexpr std::size_t kMaxPacketSize = kPacketHeaderSize + 0xFFFF;

} // namespace

// The texts match those listed beside the enum. The final return is only reached for a value
// outside the enum.
std::string_view recordingOpenErrorText(RecordingOpenError error) {
    switch (error) {
    case RecordingOpenError::None:
        return {};
    case RecordingOpenError::CannotOpen:
        return "文件无法打开!";
    case RecordingOpenError::CannotRead:
        return "文件无法读取!";
    case RecordingOpenError::UnsupportedFormat:
        return "不支持的文件格式!";
    case RecordingOpenError::FormatUnreadable:
        return "文件格式无法读取!";
    }
    return {};
}

// Random access to the file's bytes; a read returns fewer bytes only at the end.
class RecordingReader::Source {
  public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Copies up to out.size() bytes from offset; returns the count.
    virtual std::size_t readAt(uint64_t offset, std::span<uint8_t> out) = 0;
    // Bytes [offset, offset + length) without copying, or an empty span when not available.
    virtual std::span<const uint8_t> view(uint64_t offset, std::size_t length) = 0;
};

// Reads with pread at explicit offsets, so the descriptor's file position never matters. view() is
// always empty, which sends next() to its copying path.
class RecordingReader::FileSource final : public Source {
  public:
    explicit FileSource(FileHandle file) : m_file(std::move(file)) {}

    // Calls fstat again on each call. A failed stat or a non-positive size yields 0, and then
    // readIndex accepts no entry.
    uint64_t size() const override {
        struct stat info {};
        return ::fstat(m_file.get(), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size)
                                                                     : 0;
    }

    // pread may return fewer bytes than asked, so the loop continues from where it stopped. EINTR
    // retries the call. An error or a zero return (end of file) ends the loop with the count so
    // far.
    std::size_t readAt(uint64_t offset, std::span<uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::pread(m_file.get(), out.data() + done, out.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    std::span<const uint8_t> view(uint64_t, std::size_t) override { return {}; }

  private:
    FileHandle m_file;
};

// Borrows the span without owning it, so the bytes must outlive the reader's use of them.
class RecordingReader::MemorySource final : public Source {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    uint64_t size() const override { return m_bytes.size(); }

    // The length is clamped to the bytes left past offset, so the view always succeeds here. An
    // offset at or past the end copies nothing and returns 0.
    std::size_t readAt(uint64_t offset, std::span<uint8_t> out) override {
        const auto part = view(offset, std::min<uint64_t>(out.size(), available(offset)));
        std::copy(part.begin(), part.end(), out.begin());
        return part.size();
    }

    // All or nothing: a range that runs past the end gives an empty span. next() then falls back
    // to readAt, gets a short count and reports Truncated.
    std::span<const uint8_t> view(uint64_t offset, std::size_t length) override {
        if (available(offset) < length) {
            return {};
        }
        return m_bytes.subspan(static_cast<std::size_t>(offset), length);
    }

  private:
    // Returns 0 for an offset past the end instead of letting the unsigned subtraction wrap.
    uint64_t available(uint64_t offset) const {
        return offset < m_bytes.size() ? m_bytes.size() - offset : 0;
    }

    std::span<const uint8_t> m_bytes;
};

RecordingReader::RecordingReader() = default;
RecordingReader::~RecordingReader() = default;

// close() runs first so that any failure below leaves the reader closed. A directory is refused
// explicitly, because opening it read-only can succeed.
RecordingOpenError RecordingReader::open(const std::filesystem::path& path) {
    close();
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return RecordingOpenError::CannotOpen;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return RecordingOpenError::CannotOpen;
    }
    m_source = std::make_unique<FileSource>(std::move(file));
    // Allocated once per open, so next() never allocates while playing.
    m_buffer.resize(kMaxPacketSize);
    return readPrefix();
}

RecordingOpenError RecordingReader::openMemory(std::span<const uint8_t> bytes) {
    close();
    m_source = std::make_unique<MemorySource>(bytes);
    m_buffer.resize(kMaxPacketSize);
    return readPrefix();
}

// Puts every field back to its default, so isOpen() is false afterwards and accessors show an
// empty recording.
void RecordingReader::close() {
    m_source.reset();
    m_header = {};
    m_session = {};
    m_index.clear();
    m_recordsOffset = kRecordsOffset;
    m_position = kRecordsOffset;
}

bool RecordingReader::isOpen() const {
    return m_source != nullptr;
}

// Reads the 64-byte header and session description in one go, then checks in order. Fewer than 20
// bytes gives CannotRead. A wrong magic gives UnsupportedFormat. From 20 to 63 bytes gives
// FormatUnreadable; for example, a 30-byte file with the right magic. Every failure closes the
// reader.
RecordingOpenError RecordingReader::readPrefix() {
    std::array<uint8_t, kRecordingHeaderSize + kSessionDescriptionSize> prefix{};
    const std::size_t got = m_source->readAt(0, prefix);
    RecordingOpenError error = RecordingOpenError::None;
    if (got < kRecordingHeaderSize) {
        error = RecordingOpenError::CannotRead;
    } else if (!hasRecordingMagic(prefix)) {
        error = RecordingOpenError::UnsupportedFormat;
    } else if (got < prefix.size()) {
        error = RecordingOpenError::FormatUnreadable;
    }
    if (error != RecordingOpenError::None) {
        close();
        return error;
    }
    m_header = RecordingHeader::decode(
        std::span<const uint8_t, kRecordingHeaderSize>(prefix.data(), kRecordingHeaderSize));
    m_session = SessionDescription(std::span<const uint8_t, kSessionDescriptionSize>(
        prefix.data() + kRecordingHeaderSize, kSessionDescriptionSize));
    // A records offset inside the header or the session description cannot be right.
    m_recordsOffset =
        m_header.recordsOffset >= kIndexOffsetWithoutSound ? m_header.recordsOffset : kRecordsOffset;
    // Playback starts at the first record until a seek moves it.
    m_position = m_recordsOffset;
    // A bad or missing index never fails the open. It only leaves index() shorter or empty.
    readIndex();
    return RecordingOpenError::None;
}

// The index area runs from the index offset up to the records offset. For example, offset 64 with
// records at 1600 gives (1600-64)/8 = 192 slots.
void RecordingReader::readIndex() {
    m_index.clear();
    const uint16_t indexOffset = m_header.indexOffset;
    // A file whose writer never closed it may still hold an index offset inside the header.
    if (indexOffset < kIndexOffsetWithoutSound || indexOffset >= m_recordsOffset) {
        return;
    }
    const std::size_t capacity = indexCapacity(indexOffset, static_cast<uint16_t>(m_recordsOffset));
    std::vector<uint8_t> area(capacity * kIndexEntrySize);
    // A file that ends before the records offset returns a short count, which only shortens the
    // loop below.
    const std::size_t got = m_source->readAt(indexOffset, area);
    const uint64_t fileSize = m_source->size();
    m_index.reserve(capacity);
    for (std::size_t at = 0; at + kIndexEntrySize <= got; at += kIndexEntrySize) {
        const IndexEntry entry{loadLe32(area.data() + at), loadLe32(area.data() + at + 4)};
        // Entries go forward in time and place and point at a record inside the file; the first
        // that does not ends the index (0 is the writer's end mark).
        if (entry.offset < m_recordsOffset || entry.offset + kPacketHeaderSize > fileSize) {
            break;
        }
        // Offsets must strictly increase, while equal times are accepted. A repeated or backward
        // entry ends the list there.
        if (!m_index.empty() &&
            (entry.offset <= m_index.back().offset || entry.timeMs < m_index.back().timeMs)) {
            break;
        }
        m_index.push_back(entry);
    }
}

// Returns End when no byte remains at the position, and Truncated when one to three head bytes or
// a short payload remain. In both cases the position does not move. A payload length of 10 gives a
// 14-byte record. The bytes point into the memory source or into m_buffer, which the next call
// overwrites.
RecordStatus RecordingReader::next(RecordView& record) {
    if (!m_source) {
        return RecordStatus::End;
    }
    std::array<uint8_t, kPacketHeaderSize> head{};
    const std::size_t got = m_source->readAt(m_position, head);
    if (got == 0) {
        return RecordStatus::End;
    }
    if (got < head.size()) {
        return RecordStatus::Truncated;
    }
    // The marker and command bytes are not checked here. Only the length at bytes 2..3 decides how
    // far to step.
    const std::size_t total = kPacketHeaderSize + loadLe16(head.data() + 2);
    std::span<const uint8_t> bytes = m_source->view(m_position, total);
    if (bytes.empty()) {
        const std::size_t read = m_source->readAt(m_position, std::span<uint8_t>(m_buffer.data(), total));
        if (read < total) {
            return RecordStatus::Truncated;
        }
        bytes = std::span<const uint8_t>(m_buffer.data(), total);
    }
    record.offset = m_position;
    record.bytes = bytes;
    m_position += total;
    return RecordStatus::Record;
}

void RecordingReader::rewind() {
    m_position = m_recordsOffset;
}

// Entry offsets were checked in readIndex to lie past the records offset with a full head inside
// the file.
bool RecordingReader::seekToEntry(std::size_t i) {
    if (i >= m_index.size()) {
        return false;
    }
    m_position = m_index[i].offset;
    return true;
}

// Scans forward over entries sorted by time. With entries at 0, 5000 and 10000 ms and a target of
// 7000, entry 1 is chosen, catchUpMs is 2000, and at 25 fps frameTicks is 125. An empty index
// gives the first record, time 0, and a catch-up of the target capped at 300000.
SeekPoint RecordingReader::seekToTime(uint32_t targetMs) {
    SeekPoint point;
    point.offset = m_recordsOffset;
    if (!m_index.empty()) {
        std::size_t chosen = 0;
        // A target before the first entry keeps entry 0, and since the target is below its time,
        // catchUpMs is 0.
        while (chosen + 1 < m_index.size() && m_index[chosen + 1].timeMs <= targetMs) {
            ++chosen;
        }
        point.offset = m_index[chosen].offset;
        point.entryTimeMs = m_index[chosen].timeMs;
    }
    // The product is taken in 64 bits so that large times cannot overflow before the division.
    point.frameTicks = static_cast<uint32_t>(static_cast<uint64_t>(point.entryTimeMs) * frameRate() / 1000);
    point.catchUpMs =
        targetMs > point.entryTimeMs ? std::min(targetMs - point.entryTimeMs, kMaxSeekCatchUpMs) : 0;
    m_position = point.offset;
    return point;
}

} // namespace zv
