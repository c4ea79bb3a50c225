// PCM chunk queue between a sound device and its consumer: bytes go in as they come, chunks of a
// fixed size come out.
#include "common/ChunkQueue.h"

#include <algorithm>
#include <cstring>

namespace zv {

ChunkQueue::ChunkQueue(size_t chunkBytes) {
    setChunkSize(chunkBytes);
}

void ChunkQueue::setChunkSize(size_t chunkBytes) {
    std::lock_guard lock(m_mutex);
    m_chunkBytes = chunkBytes;
    m_storage.assign(kCapacityChunks * chunkBytes, 0);
    m_readPos = 0;
    m_writePos = 0;
}

size_t ChunkQueue::chunkSize() const {
    std::lock_guard lock(m_mutex);
    return m_chunkBytes;
}

size_t ChunkQueue::capacity() const {
    std::lock_guard lock(m_mutex);
    return m_storage.size();
}

bool ChunkQueue::append(std::span<const uint8_t> data) {
    std::lock_guard lock(m_mutex);
    const size_t capacity = m_storage.size();
    if (data.size() > capacity - m_writePos) {
        if (m_readPos * 2 < capacity) {
            return false;
        }
        const size_t unread = m_writePos - m_readPos;
        std::memmove(m_storage.data(), m_storage.data() + m_readPos, unread);
        m_readPos = 0;
        m_writePos = unread;
        // Even after the move there is only the free half: a larger piece is dropped.
        if (data.size() > capacity - m_writePos) {
            return false;
        }
    }
    if (!data.empty()) {
        std::memcpy(m_storage.data() + m_writePos, data.data(), data.size());
    }
    m_writePos += data.size();
    return true;
}

size_t ChunkQueue::takeLocked(std::span<uint8_t> out, size_t bytes) {
    std::memcpy(out.data(), m_storage.data() + m_readPos, bytes);
    m_readPos += bytes;
    if (m_readPos == m_writePos) {
        m_readPos = 0;
        m_writePos = 0;
    }
    return bytes;
}

bool ChunkQueue::takeChunk(std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    if (m_chunkBytes == 0 || out.size() < m_chunkBytes || m_writePos - m_readPos < m_chunkBytes) {
        return false;
    }
    takeLocked(out, m_chunkBytes);
    return true;
}

bool ChunkQueue::takeChunkPadded(std::span<uint8_t> out) {
    std::lock_guard lock(m_mutex);
    const size_t queued = m_writePos - m_readPos;
    if (m_chunkBytes == 0 || out.size() < m_chunkBytes || queued == 0) {
        return false;
    }
    const size_t taken = takeLocked(out, std::min(queued, m_chunkBytes));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(taken),
              out.begin() + static_cast<std::ptrdiff_t>(m_chunkBytes), uint8_t{0});
    return true;
}

size_t ChunkQueue::queuedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_writePos - m_readPos;
}

void ChunkQueue::clear() {
    std::lock_guard lock(m_mutex);
    m_readPos = 0;
    m_writePos = 0;
}

} // namespace zv
