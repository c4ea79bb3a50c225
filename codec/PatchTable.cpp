// Patch hash and the chained patch table.
#include "codec/PatchTable.h"

#include <algorithm>
#include <cstring>

namespace zv {

uint32_t patchHash(const FrameView& frame, int x, int y, int width, int height) {
    constexpr uint32_t k1 = 33u, k2 = k1 * k1, k3 = k2 * k1, k4 = k2 * k2;
    const int bpp = frame.bytesPerPixel();
    const std::size_t rowBytes = std::size_t(width) * bpp;
    const uint32_t length = uint32_t(rowBytes * height + 4);
    uint32_t h = 33u * 5u + length;
    // Pixels from the last byte (bottom row, right end) back to the first; four bytes per step
    // (h x 33^4 + ...) gives the same value as one byte at a time with a quarter of the chain.
    for (int i = height - 1; i >= 0; --i) {
        const uint8_t* p = frame.row(y + i) + std::size_t(x) * bpp;
        std::size_t b = rowBytes;
        for (; b >= 4; b -= 4) {
            h = h * k4 + p[b - 1] * k3 + p[b - 2] * k2 + p[b - 3] * k1 + p[b - 4];
        }
        while (b-- > 0) {
            h = h * k1 + p[b];
        }
    }
    const uint32_t size = uint32_t(height) << 16 | uint32_t(width);
    h = h * k4 + (size >> 24) * k3 + ((size >> 16) & 0xFF) * k2 + ((size >> 8) & 0xFF) * k1 + (size & 0xFF);
    return h;
}

bool areasEqual(const FrameView& a, int ax, int ay, const FrameView& b, int bx, int by, int width, int height) {
    const int bpp = a.bytesPerPixel();
    const std::size_t rowBytes = std::size_t(width) * bpp;
    for (int i = 0; i < height; ++i) {
        if (std::memcmp(a.row(ay + i) + std::size_t(ax) * bpp, b.row(by + i) + std::size_t(bx) * bpp, rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

PatchTable::PatchTable(std::size_t maxEntries) : m_maxEntries(maxEntries) {
    m_buckets.assign(kInitialBuckets, -1);
}

// Keeps the bucket array and the pool's memory: the current-frame table is emptied every frame.
void PatchTable::clear() {
    std::fill(m_buckets.begin(), m_buckets.end(), -1);
    m_pool.clear();
    m_free = -1;
    m_count = 0;
}

bool PatchTable::insert(uint32_t hash, int x, int y, int width, int height) {
    if (m_free < 0) {
        if (m_pool.size() >= m_maxEntries) {
            return false;
        }
        // Grow the pool a step at a time while small, then geometrically so that inserting stays
        // cheap; freed entries are reused first, so a steady picture allocates nothing.
        const std::size_t step = m_pool.size() < 100 ? kPoolStep : m_pool.size() / 2;
        const std::size_t first = m_pool.size();
        const std::size_t grown = std::min(m_maxEntries, first + step);
        m_pool.resize(grown);
        for (std::size_t i = grown; i-- > first;) {
            m_pool[i].next = m_free;
            m_free = int32_t(i);
        }
    }
    if (m_count + 1 > m_buckets.size() * 2) {
        rehash(m_buckets.size() * 2 + 1);
    }
    const int32_t i = m_free;
    m_free = m_pool[i].next;
    Entry& e = m_pool[i];
    e.hash = hash;
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.width = uint8_t(width);
    e.height = uint8_t(height);
    int32_t& head = m_buckets[hash % m_buckets.size()];
    e.next = head;
    head = i;
    ++m_count;
    return true;
}

void PatchTable::release(int32_t i) {
    m_pool[i].next = m_free;
    m_free = i;
    --m_count;
}

void PatchTable::rehash(std::size_t buckets) {
    std::vector<int32_t> old(buckets, -1);
    old.swap(m_buckets);
    for (int32_t head : old) {
        while (head >= 0) {
            const int32_t next = m_pool[head].next;
            int32_t& slot = m_buckets[m_pool[head].hash % m_buckets.size()];
            m_pool[head].next = slot;
            slot = head;
            head = next;
        }
    }
}

void PatchTable::takeAll(PatchTable& other) {
    for (int32_t head : other.m_buckets) {
        for (int32_t i = head; i >= 0; i = other.m_pool[i].next) {
            const Entry& e = other.m_pool[i];
            insert(e.hash, e.x, e.y, e.width, e.height);
        }
    }
    other.clear();
}

} // namespace zv
