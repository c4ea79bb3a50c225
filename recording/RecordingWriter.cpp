// Screen-recording file writer: fixed prefix, records in order, index and header at close.
#include "recording/RecordingWriter.h"

#include "common/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

// Bounds the search to the plain name and the suffixes _2 up to _1000.
constexpr int kMaxNameAttempts = 1000;
constexpr const char* kExtension = ".kvr";

// strftime returns 0 when the result would not fit in 64 characters, giving an empty string that
// isPlainName then refuses.
std::string formatTime(const char* pattern, const std::tm& localTime) {
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, pattern, &localTime);
    return std::string(text, length);
}

// Names come from the program itself; refuse anything that would leave the directory.
bool isPlainName(std::string_view name) {
    // Refuses empty, "." and "..", any slash and any embedded NUL, so the name joined to the
    // directory stays a single entry inside it.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Loops over short writes and retries on EINTR. A zero-byte write counts as failure so the loop
// cannot spin forever.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Positional writes leave the descriptor's file offset where it was, so these writes do not move
// where write() appends records.
bool writeAllAt(int fd, std::span<const uint8_t> bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

} // namespace

// The name uses month, day and time to the second. The automatic form below stops at the minute,
// so two automatic files in one minute rely on the _N suffixes.
std::string manualRecordingName(const std::tm& localTime) {
    return formatTime("%m_%d_%H_%M_%S", localTime);
}

std::string automaticRecordingName(const std::tm& localTime) {
    return formatTime("ZV%m-%d_%H_%M", localTime);
}

// Reserves room for a full index of a file without sound.
RecordingWriter::RecordingWriter(const RecordingClock& clock, RecordingObserver* observer)
    : m_clock(clock), m_observer(observer) {
    m_index.reserve(zv::indexCapacity(kIndexOffsetWithoutSound));
}

// Finishes any open file, writing its index and header, before the writer goes away.
RecordingWriter::~RecordingWriter() {
    std::lock_guard lock(m_mutex);
    stopLocked();
}

// Any sound format must be at least 18 bytes and exactly 18 plus the u16 count in its last two
// base bytes; for example, a count of 2 needs 20 bytes. It must also leave room for one index
// entry before offset 1600, so at most 1528 bytes. The checks run before locking, and a refusal
// keeps the previous setup. An open file is not touched: the new setup applies at the next start.
bool RecordingWriter::configure(const RecordingSetup& setup) {
    const std::size_t soundSize = setup.soundFormat.size();
    if (soundSize != 0) {
        if (soundSize < kSoundFormatBaseSize ||
            soundSize !=
                kSoundFormatBaseSize + loadLe16(setup.soundFormat.data() + kSoundFormatBaseSize - 2)) {
            return false;
        }
        if (kIndexOffsetWithoutSound + soundSize + kIndexEntrySize > kRecordsOffset) {
            return false;
        }
    }
    std::lock_guard lock(m_mutex);
    m_setup = setup;
    m_session = SessionDescription(std::span<const uint8_t, kSessionDescriptionSize>(setup.streamInfo));
    m_session.setPictureSize(setup.width, setup.height);
    m_session.setSoundAndRate(soundSize != 0, setup.frameRate);
    m_configured = true;
    return true;
}

// Closes any open file and leaves the writer in a state where startLocked refuses every start
// until configure succeeds again.
void RecordingWriter::unconfigure() {
    std::lock_guard lock(m_mutex);
    stopLocked();
    m_configured = false;
}

void RecordingWriter::setAutomatic(bool automatic) {
    std::lock_guard lock(m_mutex);
    m_automatic = automatic;
}

// The copy is written as the first record of every file started afterwards, so each file carries
// its own tables.
void RecordingWriter::setCoderTables(std::span<const uint8_t> packets) {
    std::lock_guard lock(m_mutex);
    m_coderTables.assign(packets.begin(), packets.end());
}

// An empty name while recording returns the current path without restarting. Once stopped, an
// empty name is refused by isPlainName.
RecordingStartStatus RecordingWriter::start(std::string_view name, std::filesystem::path* path) {
    std::lock_guard lock(m_mutex);
    if (m_file.valid() && name.empty()) {
        if (path != nullptr) {
            *path = m_path;
        }
        return RecordingStartStatus::Started;
    }
    return startLocked(name, false, path);
}

uint16_t RecordingWriter::setupIndexOffset() const {
    return static_cast<uint16_t>(kIndexOffsetWithoutSound + m_setup.soundFormat.size());
}

// The current file is closed before the new one is created. If creation fails, recording has
// already stopped.
RecordingStartStatus RecordingWriter::startLocked(std::string_view name, bool atKeyFrame,
                                                  std::filesystem::path* path) {
    if (!m_configured || !isPlainName(name)) {
        return RecordingStartStatus::Refused;
    }
    stopLocked();

    // O_EXCL: an earlier recording of the same minute (stop and start again) must survive.
    FileHandle file;
    std::filesystem::path candidate;
    // Tries the plain name first, then name_2, name_3 and so on. Only EEXIST moves to the next
    // suffix; any other error fails at once.
    for (int attempt = 1; attempt <= kMaxNameAttempts && !file.valid(); ++attempt) {
        std::string fileName(name);
        if (attempt > 1) {
            fileName += "_" + std::to_string(attempt);
        }
        candidate = m_setup.directory / (fileName + kExtension);
        file.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!file.valid() && errno != EEXIST) {
            return RecordingStartStatus::CreateFailed;
        }
    }
    if (!file.valid()) {
        return RecordingStartStatus::CreateFailed;
    }

    // The prefix goes out in one write with the real index offset and duration 0, so a file whose
    // writer dies never points its index into the header.
    RecordingHeader header;
    // The index follows the header, the session description and the sound format, at 64 plus the
    // sound size.
    header.indexOffset = setupIndexOffset();
    header.recordsOffset = kRecordsOffset;
    header.durationMs = 0;
    header.frameRate = m_setup.frameRate;
    header.soundMark = m_setup.soundFormat.empty() ? 0 : kHeaderSoundMark;
    // The zeroed prefix fills the index area with zero entries, which the reader takes as the end
    // of the index.
    std::vector<uint8_t> prefix(kRecordsOffset, 0);
    const auto headerBytes = header.encode();
    std::copy(headerBytes.begin(), headerBytes.end(), prefix.begin());
    std::copy(m_session.bytes().begin(), m_session.bytes().end(), prefix.begin() + kRecordingHeaderSize);
    std::copy(m_setup.soundFormat.begin(), m_setup.soundFormat.end(),
              prefix.begin() + kIndexOffsetWithoutSound);
    // A prefix that was not fully written leaves no file behind.
    if (!writeAll(file.get(), prefix)) {
        file.reset();
        ::unlink(candidate.c_str());
        return RecordingStartStatus::CreateFailed;
    }

    m_file = std::move(file);
    m_path = candidate;
    m_header = header;
    m_position = kRecordsOffset;
    // The media time drives rotation. The tick count is provisional until the first key frame
    // resets it.
    m_startMediaMs = m_clock.mediaTimeMs();
    m_startTicks = m_clock.frameTicks();
    m_waitingForKeyFrame = true;
    m_indexFull = false;
    m_writeFailed = false;
    m_index.clear();
    m_index.reserve(capacity());

    // The tables become the record at offset 1600, ahead of every frame. If this write fails,
    // m_writeFailed refuses every later record for this file.
    if (!m_coderTables.empty()) {
        writeRecord(m_coderTables);
    }
    if (m_observer != nullptr) {
        // A rotation starts at a key frame that is about to be written, so it asks for no new key
        // frame.
        if (!atKeyFrame) {
            m_observer->keyFrameWanted();
        }
        m_observer->recordingStarted(m_path);
    }
    if (path != nullptr) {
        *path = m_path;
    }
    return RecordingStartStatus::Started;
}

// Unsigned subtraction keeps the elapsed time right across a wrap of the media clock. Rotation
// becomes due once more than 300034 ms have passed.
bool RecordingWriter::rotationDue() const {
    return static_cast<uint32_t>(m_clock.mediaTimeMs() - m_startMediaMs) > kRecordingRotationMs;
}

// Frames before the first key frame are dropped. Rotation or a full index is acted on only at a
// key frame, so each new file begins with one.
void RecordingWriter::addFrame(std::span<const uint8_t> packets, bool isKeyFrame) {
    std::lock_guard lock(m_mutex);
    if (!m_file.valid()) {
        return;
    }
    if (rotationDue()) {
        m_indexFull = true;
    }
    if (!isKeyFrame) {
        // Changes against a picture the file does not hold would only be skipped by the player.
        if (!m_waitingForKeyFrame) {
            writeRecord(packets);
        }
        return;
    }
    // When the file must end, it is closed. In manual mode recording ends and this key frame is
    // dropped. In automatic mode a new time-named file opens, and this frame becomes its first.
    if (m_indexFull || m_index.size() >= capacity()) {
        stopLocked();
        if (!m_automatic) {
            return;
        }
        if (startLocked(automaticRecordingName(m_clock.localTime()), true, nullptr) !=
            RecordingStartStatus::Started) {
            return;
        }
    }
    if (m_waitingForKeyFrame) {
        // The file's time 0 is its first key frame, as the player counts from the first record.
        m_startTicks = m_clock.frameTicks();
        m_waitingForKeyFrame = false;
    }
    // Time counts from the file's first key frame, so that entry has time 0. For example, at 25
    // fps, 50 ticks later gives 2000 ms. The offset is where this record begins.
    const IndexEntry entry{
        ticksToMs(static_cast<uint32_t>(m_clock.frameTicks() - m_startTicks), m_header.frameRate),
        static_cast<uint32_t>(m_position)};
    // Entries are kept only for records that were written, so the index never points at bytes that
    // were cut off.
    if (writeRecord(packets)) {
        m_index.push_back(entry);
    }
}

// Sound is written even before the first key frame. The rotation flag set here is acted on at the
// next key frame.
void RecordingWriter::addSound(std::span<const uint8_t> packet) {
    std::lock_guard lock(m_mutex);
    if (!m_file.valid()) {
        return;
    }
    writeRecord(packet);
    if (rotationDue()) {
        m_indexFull = true;
    }
}

void RecordingWriter::stop() {
    std::lock_guard lock(m_mutex);
    stopLocked();
}

// The duration is 0 when no key frame was written, otherwise the ticks since the first key frame
// in milliseconds. Write results are ignored, so the file is closed either way. The observer is
// called while the writer's lock is still held.
void RecordingWriter::stopLocked() {
    if (!m_file.valid()) {
        return;
    }
    RecordingHeader header = m_header;
    header.durationMs =
        m_waitingForKeyFrame
            ? 0
            : ticksToMs(static_cast<uint32_t>(m_clock.frameTicks() - m_startTicks), header.frameRate);

    // Serialises entries in the same time-then-offset layout that readIndex reads back.
    std::vector<uint8_t> index(m_index.size() * kIndexEntrySize);
    for (std::size_t i = 0; i < m_index.size(); ++i) {
        storeLe32(index.data() + i * kIndexEntrySize, m_index[i].timeMs);
        storeLe32(index.data() + i * kIndexEntrySize + 4, m_index[i].offset);
    }
    // Index before header: a reader of a file cut short during close still finds a sane pair.
    writeAllAt(m_file.get(), index, header.indexOffset);
    const auto headerBytes = header.encode();
    writeAllAt(m_file.get(), headerBytes, 0);
    m_file.reset();

    const std::filesystem::path closed = std::move(m_path);
    m_path.clear();
    m_index.clear();
    m_indexFull = false;
    if (m_observer != nullptr) {
        m_observer->recordingStopped(closed);
    }
}

// After one failure every later record is refused. The file is truncated back to the end of the
// last complete record, and the write offset is moved there, so m_position stays accurate.
bool RecordingWriter::writeRecord(std::span<const uint8_t> bytes) {
    if (m_writeFailed) {
        return false;
    }
    if (writeAll(m_file.get(), bytes)) {
        m_position += bytes.size();
        return true;
    }
    // A half-written record would make every later byte unreadable: cut it off and stop taking
    // records for this file.
    m_writeFailed = true;
    if (::ftruncate(m_file.get(), static_cast<off_t>(m_position)) == 0) {
        ::lseek(m_file.get(), static_cast<off_t>(m_position), SEEK_SET);
    }
    return false;
}

bool RecordingWriter::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_file.valid();
}

std::filesystem::path RecordingWriter::currentPath() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

std::size_t RecordingWriter::indexEntryCount() const {
    std::lock_guard lock(m_mutex);
    return m_index.size();
}

std::size_t RecordingWriter::indexCapacity() const {
    std::lock_guard lock(m_mutex);
    return capacity();
}

// While a file is open, capacity follows that file's header, even if configure has changed the
// sound format since. When closed, it follows the current setup; with no sound that is (1600-64)/8
// = 192.
std::size_t RecordingWriter::capacity() const {
    return zv::indexCapacity(m_file.valid() ? m_header.indexOffset : setupIndexOffset());
}

bool RecordingWriter::writeFailed() const {
    std::lock_guard lock(m_mutex);
    return m_writeFailed;
}

} // namespace zv
