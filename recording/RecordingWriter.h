// Writes the sharer's packet stream into screen-recording files, with seek index and rotation.
#pragma once

#include "recording/FileHandle.h"
#include "recording/RecordingFormat.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Time as the sharing controller sees it. Called with the writer's lock held.
class RecordingClock {
  public:
    virtual ~RecordingClock() = default;
    // The controller's media clock in milliseconds; only differences are used (wrap-around is fine).
    virtual uint32_t mediaTimeMs() const = 0;
    // Frame ticks done so far; during addFrame() the value before that frame's ticks are counted.
    virtual uint32_t frameTicks() const = 0;
    // Local calendar time, for automatic file names.
    virtual std::tm localTime() const = 0;
};

// Notifications to the sharer. Called with the writer's lock held, from whichever thread called
// the writer: implementations only post messages or set flags.
class RecordingObserver {
  public:
    virtual ~RecordingObserver() = default;
    virtual void recordingStarted(const std::filesystem::path& path) = 0;
    virtual void recordingStopped(const std::filesystem::path& path) = 0;
    // A file was started outside a key frame: the encoder should make the next frame one.
    virtual void keyFrameWanted() = 0;
};

enum class RecordingStartStatus : int {
    Refused = 0,      // empty or unusable name, or not configured for a sharing run
    Started = 1,      // the path is handed back
    CreateFailed = 6, // the file could not be created
};

// What a sharing run records; set before start(), kept across rotations.
struct RecordingSetup {
    std::filesystem::path directory; // the shared directory's Record folder
    uint8_t frameRate = 10;          // capture rate, the records' time base (0 counts as 1)
    uint32_t width = 0;              // capture size, stored in the session description
    uint32_t height = 0;
    std::array<uint8_t, kSessionDescriptionSize> streamInfo{}; // Stream info payload as sent now
    std::vector<uint8_t> soundFormat; // wave-format record plus its extra bytes; empty: no sound
};

// "%m_%d_%H_%M_%S" for recordings started by the user, "ZV%m-%d_%H_%M" for automatic ones.
std::string manualRecordingName(const std::tm& localTime);
std::string automaticRecordingName(const std::tm& localTime);

// One recording file at a time. Every method takes the writer's own lock (the sharer's record
// lock), so the capture worker and the audio handler may call it from their threads; a sound
// packet thus never lands inside a frame. Each frame and each sound packet goes to the file with
// one write call, in order, so a killed process leaves complete records up to the last write; the
// header and the index are rewritten when the file is closed.
class RecordingWriter {
  public:
    RecordingWriter(const RecordingClock& clock, RecordingObserver* observer = nullptr);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Called when sharing starts, and again when the stream info changes. Fails (false) on a
    // sound format that is malformed or leaves no room for the index. An open file keeps the
    // layout it was started with; the next file uses the new setup.
    bool configure(const RecordingSetup& setup);
    // Sharing ended: stops any open file and refuses start() until configured again.
    void unconfigure();
    // Automatic recording ("record while sharing"): rotation starts a new file instead of stopping.
    void setAutomatic(bool automatic);
    // The header-tables packet(s) written at the start of every file, once the encoder holds them.
    void setCoderTables(std::span<const uint8_t> packets);

    // Opens <directory>/<name>.kvr. An existing file is never replaced: "_2", "_3", ... are added
    // to the name instead. With a file open, an empty name hands back the open file's path.
    RecordingStartStatus start(std::string_view name, std::filesystem::path* path = nullptr);
    // Once per encoded frame, all its packets back to back.
    void addFrame(std::span<const uint8_t> packets, bool isKeyFrame);
    // Once per sound packet.
    void addSound(std::span<const uint8_t> packet);
    // Writes duration, header and index and closes the file; nothing when none is open.
    void stop();

    bool isOpen() const;
    std::filesystem::path currentPath() const;
    std::size_t indexEntryCount() const;
    std::size_t indexCapacity() const;
    // A write failed (disk full): the file was cut back to its last complete record and takes no
    // further records; it is still closed normally.
    bool writeFailed() const;

  private:
    RecordingStartStatus startLocked(std::string_view name, bool atKeyFrame, std::filesystem::path* path);
    void stopLocked();
    bool writeRecord(std::span<const uint8_t> bytes);
    bool rotationDue() const;
    uint16_t setupIndexOffset() const;
    std::size_t capacity() const;

    mutable std::mutex m_mutex;
    const RecordingClock& m_clock;
    RecordingObserver* m_observer;

    bool m_configured = false;
    bool m_automatic = false;
    RecordingSetup m_setup;
    SessionDescription m_session;
    std::vector<uint8_t> m_coderTables;

    FileHandle m_file;
    std::filesystem::path m_path;
    RecordingHeader m_header; // of the open file
    uint64_t m_position = 0;
    uint32_t m_startMediaMs = 0;
    uint32_t m_startTicks = 0;
    bool m_waitingForKeyFrame = false;
    bool m_indexFull = false; // rotation due at the next key frame
    bool m_writeFailed = false;
    std::vector<IndexEntry> m_index;
};

} // namespace zv
