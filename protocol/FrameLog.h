// The sharer-wide log of encoded packets that every viewer is fed from through its own cursor.
#pragma once

#include "protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zv {

// One logged packet (envelope included). Immutable once logged, so any number of viewers, the
// recording and the relay can hold it at the same time without copying it.
using SharedPacket = std::shared_ptr<const PacketBytes>;

// A viewer's position in the FrameLog: a generation and a byte offset into it, counted as if the
// records [u32 length][packet] lay one after another.
//
// packed() gives the position in its 32-bit form (generation in bits 24-31, offset in bits
// 0-23, all ones before the first read). The cursor itself keeps the full generation count:
// a viewer that sits without credit through 256 key frames would otherwise come back with a
// generation byte that matches again and an offset into records it has never seen.
class FrameLogCursor {
  public:
    static constexpr uint32_t kUnpositioned = 0xFFFFFFFF;

    bool positioned() const { return m_positioned; }
    uint32_t packed() const {
        return m_positioned ? (static_cast<uint32_t>(m_generation & 0xFF) << 24) | m_offset : kUnpositioned;
    }
    uint64_t generation() const { return m_generation; }
    uint32_t offset() const { return m_offset; }
    // The next read starts at the beginning of the log's current generation.
    void reset() { *this = FrameLogCursor{}; }

  private:
    friend class FrameLog;

    uint64_t m_generation = 0;
    uint32_t m_offset = 0;
    uint32_t m_index = 0; // where the record at m_offset was last seen; only a hint
    bool m_positioned = false;
};

// Appended to by the capture worker (or by a relay's source link), read by the network thread
// for every viewer; every call takes the log's own lock (the frame lock), so append and read may
// run on different threads. Reads hand out shared packets and never copy payload bytes.
//
// Generations: each key frame starts a new generation at offset 0. The records of the previous
// generation that lie beyond the new write offset are still intact, so a viewer part-way through
// the old generation may finish it while the new one is short; once the new generation grows
// past the viewer's position, that viewer has lost data, is told so, and continues at the start
// of the current generation, which opens with the key frame it needs to resynchronise.
//
// Capacity: 12 MiB of records by default. A generation holds one key frame and the delta frames
// until the next one. The capture controller forces a key frame once more than 5 MiB of deltas
// have gone out, and the key frame and the delta frame that crosses that mark are each bounded by
// about a screenful of coded blocks (a few MiB at worst for a large desktop at high quality), so
// a whole generation fits with room to spare and appends fail only on pathological content.
// Records are shared buffers, so memory follows what is logged, not the capacity. As for slow
// viewers: one can fall behind by up to the unread rest of the previous generation (seconds
// under heavy change, minutes on a quiet screen) before it is resynchronised at the next full
// picture, which costs it one key frame; a larger log would only let it fall further behind in
// time while the frame credit already keeps healthy monitors within about a second of the head.
// The limit of kMaxCapacity keeps every offset, the end offset included, inside the 24 bits of
// the packed cursor without ever packing to all ones.
class FrameLog {
  public:
    static constexpr size_t kRecordHeaderSize = 4;
    static constexpr size_t kMaxCapacity = 0xFFFFFE;
    static constexpr size_t kDefaultCapacity = size_t{12} << 20;

    enum class AppendResult {
        Appended,
        Full,      // the record does not fit the rest of the generation
        TooLarge,  // a packet over kMaxLoggedPacketSize bytes
        Malformed, // not exactly one well-formed packet
        Sealed,    // an earlier append of this generation failed
    };

    explicit FrameLog(size_t capacity = kDefaultCapacity);

    // Appends one packet of a delta frame (or a cursor message). A failed append seals the
    // generation: nothing more is appended until the next reset(), so no viewer ever receives a
    // delta stream with a hole in it. The caller answers any failure with a key frame.
    AppendResult append(std::span<const uint8_t> packet);
    AppendResult append(SharedPacket packet);

    // Appends a run of consecutive packets (the encoder's output for one frame) all or nothing;
    // with newGeneration (a key frame) the log is reset first, under the same lock, so readers
    // never see the new generation without its key frame.
    AppendResult appendAll(std::span<const uint8_t> packets, bool newGeneration);

    // Starts a new generation. dropOld makes the old generation's tail unreadable at once (new
    // capture run, new screen geometry); viewers that had not finished it are told they lost data.
    void reset(bool dropOld = false);

    struct ReadResult {
        SharedPacket packet; // null: nothing to read at the cursor
        bool lost = false;   // the cursor's data was overwritten; it now reads the current generation
    };

    // The next packet at the cursor, advancing the cursor. The lost flag belongs to this call and
    // this cursor only; the caller folds it into its own waiting-for-key-frame state.
    ReadResult read(FrameLogCursor& cursor);

    size_t capacity() const { return m_capacity; }
    uint64_t generation() const;
    size_t writeOffset() const;
    size_t previousEnd() const;
    size_t recordCount() const;
    bool sealed() const;

  private:
    struct Record {
        uint32_t offset = 0;
        SharedPacket packet;
    };

    static uint32_t recordSize(const SharedPacket& packet) {
        return static_cast<uint32_t>(kRecordHeaderSize + packet->size());
    }
    static AppendResult check(std::span<const uint8_t> packet);

    AppendResult insertLocked(std::span<SharedPacket> packets);
    void resetLocked(bool dropOld, std::vector<Record>& released);
    void releaseOverwrittenLocked();
    // Index of the record at offset in records[first..], or -1 when no record starts there.
    static std::ptrdiff_t findRecord(const std::vector<Record>& records, size_t first, uint32_t offset,
                                     uint32_t hint);

    mutable std::mutex m_mutex;
    const size_t m_capacity;
    std::vector<Record> m_current;
    std::vector<Record> m_previous; // the previous generation; records before m_previousFirst are gone
    size_t m_previousFirst = 0;
    uint32_t m_writeOffset = 0;
    uint32_t m_previousEnd = 0;     // end of the readable tail; 0 when the old generation was dropped
    uint32_t m_previousWritten = 0; // where the previous generation really ended
    uint64_t m_generation = 0;
    bool m_sealed = false;
};

} // namespace zv
