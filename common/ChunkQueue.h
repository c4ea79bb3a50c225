// PCM chunk queue between a sound device and its consumer: bytes go in as they come, chunks of a
// fixed size come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace zv {

// Holds at most kCapacityChunks chunks. New data is appended behind the unread data; when it does
// not fit behind it, the unread data is moved to the front of the storage only if at least half
// the capacity has already been read, otherwise the new data is dropped whole. This keeps the
// delay of live sound bounded: a consumer that falls behind loses the newest sound instead of
// building up latency. Once everything has been read the storage starts over at the front.
//
// Every call takes an internal lock, so one thread may append while another takes. A caller that
// must pair a take with its own state (e.g. the count of buffers in a device) still needs its own
// lock around both.
class ChunkQueue {
  public:
    static constexpr size_t kCapacityChunks = 10;

    explicit ChunkQueue(size_t chunkBytes);

    // Changes the chunk size and empties the queue. Not for the audio path: it allocates.
    void setChunkSize(size_t chunkBytes);
    size_t chunkSize() const;
    size_t capacity() const;

    // Appends the bytes; false when they were dropped because they did not fit.
    bool append(std::span<const uint8_t> data);

    // Copies the next complete chunk into out (out.size() must be at least chunkSize()).
    // False, with nothing taken, when less than one chunk is queued.
    bool takeChunk(std::span<uint8_t> out);

    // For a player with nothing in flight: takes a complete chunk, or else whatever is queued,
    // padded with zero bytes up to the chunk size. False only when nothing is queued.
    bool takeChunkPadded(std::span<uint8_t> out);

    // Bytes queued and not yet taken.
    size_t queuedBytes() const;
    void clear();

  private:
    size_t takeLocked(std::span<uint8_t> out, size_t bytes);

    mutable std::mutex m_mutex;
    size_t m_chunkBytes = 0;
    std::vector<uint8_t> m_storage; // kCapacityChunks * m_chunkBytes
    size_t m_readPos = 0;
    size_t m_writePos = 0;
};

} // namespace zv
