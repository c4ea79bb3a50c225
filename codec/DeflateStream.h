// Persistent zlib streams of the update payload, one object per stream, each owning its z_stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <zlib.h>

namespace zv {

// A deflate stream that is flushed, never finished, at the end of every payload's part.
class DeflateStream {
public:
    DeflateStream();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    bool valid() const { return m_valid; }
    // Starts a fresh stream (a reset point); the parameters are always the same.
    bool reset();
    // Compresses input into out (room bytes) with the given flush mode (Z_NO_FLUSH or Z_SYNC_FLUSH).
    // Returns the bytes written, or -1 when deflate failed or the room did not suffice; the stream is
    // then unusable until reset().
    long compress(const uint8_t* input, std::size_t length, uint8_t* out, std::size_t room, int flush);
    // Most bytes that compressing length more bytes and sync-flushing can add to this stream's output.
    std::size_t bound(std::size_t length);

private:
    z_stream m_stream{};
    bool m_valid = false;
};

// An inflate stream fed one chunk at a time with Z_SYNC_FLUSH.
class InflateStream {
public:
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    bool reset();
    // Inflates the whole chunk into out. Returns the bytes produced, or -1 when the data is corrupt,
    // the stream is broken, or the output would not fit into room bytes (then nothing is trusted).
    long decompress(const uint8_t* chunk, std::size_t length, uint8_t* out, std::size_t room);

private:
    z_stream m_stream{};
    bool m_valid = false;
    bool m_broken = false;
};

} // namespace zv
