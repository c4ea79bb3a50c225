// Persistent zlib streams of the update payload.
#include "codec/DeflateStream.h"

#include <climits>

namespace zv {

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 9;
// An empty stored block (3 bits, alignment, LEN and NLEN) plus a partly filled byte left before it.
constexpr std::size_t kSyncFlushBytes = 6;

} // namespace

DeflateStream::DeflateStream() {
    reset();
}

DeflateStream::~DeflateStream() {
    if (m_valid) {
        deflateEnd(&m_stream);
    }
}

bool DeflateStream::reset() {
    if (m_valid) {
        deflateEnd(&m_stream);
        m_valid = false;
    }
    m_stream = z_stream{};
    m_valid = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemoryLevel,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    return m_valid;
}

long DeflateStream::compress(const uint8_t* input, std::size_t length, uint8_t* out, std::size_t room,
                             int flush) {
    if (!m_valid || length > UINT_MAX || room > UINT_MAX) {
        return -1;
    }
    m_stream.next_in = const_cast<Bytef*>(input);
    m_stream.avail_in = uInt(length);
    m_stream.next_out = out;
    m_stream.avail_out = uInt(room);
    const int status = deflate(&m_stream, flush);
    // Running out of room leaves part of the input or of the flush inside zlib; the caller's bound
    // makes that impossible, and if it happens anyway the stream no longer matches the reader's.
    if ((status != Z_OK && status != Z_BUF_ERROR) || m_stream.avail_in != 0 ||
        (m_stream.avail_out == 0 && flush != Z_NO_FLUSH)) {
        deflateEnd(&m_stream);
        m_valid = false;
        return -1;
    }
    return long(room - m_stream.avail_out);
}

std::size_t DeflateStream::bound(std::size_t length) {
    // deflateBound() covers a complete stream with its 6-byte header and trailer, which a chunk in the
    // middle of the stream does not carry; its margin therefore also covers part of the flush.
    const std::size_t whole = m_valid ? deflateBound(&m_stream, uLong(length))
                                      : length + (length >> 3) + (length >> 8) + (length >> 9) + 64;
    return whole + kSyncFlushBytes;
}

InflateStream::InflateStream() {
    reset();
}

InflateStream::~InflateStream() {
    if (m_valid) {
        inflateEnd(&m_stream);
    }
}

bool InflateStream::reset() {
    if (m_valid) {
        inflateEnd(&m_stream);
        m_valid = false;
    }
    m_stream = z_stream{};
    m_valid = inflateInit2(&m_stream, kWindowBits) == Z_OK;
    m_broken = false;
    return m_valid;
}

long InflateStream::decompress(const uint8_t* chunk, std::size_t length, uint8_t* out, std::size_t room) {
    if (!m_valid || m_broken || length > UINT_MAX) {
        return -1;
    }
    m_stream.next_in = const_cast<Bytef*>(chunk);
    m_stream.avail_in = uInt(length);
    m_stream.next_out = out;
    m_stream.avail_out = uInt(room > UINT_MAX ? UINT_MAX : room);
    const uInt roomGiven = m_stream.avail_out;
    const int status = inflate(&m_stream, Z_SYNC_FLUSH);
    const long produced = long(roomGiven - m_stream.avail_out);
    // A full output area may hide more pending output: treat it as not fitting.
    if (m_stream.avail_out == 0 || (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) ||
        (status != Z_STREAM_END && m_stream.avail_in != 0)) {
        m_broken = true;
        return -1;
    }
    return produced;
}

} // namespace zv
