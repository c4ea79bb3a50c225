// Chained hash table of small picture patches (at most 16 x 16) by which the encoder finds
// content that moved: it records where a patch lies, the pixels themselves stay in the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Frame.h"

namespace zv {

// Hash of the patch at (x, y), w x h pixels: h = 33 x 5 + length, then h = h x 33 + byte over the
// size word (height << 16 | width, little-endian) and the pixel bytes (rows top first), taken from
// the last byte to the first; length = pixel bytes + 4. 32-bit arithmetic.
uint32_t patchHash(const FrameView& frame, int x, int y, int width, int height);

// Pixels of two equally sized areas are equal (all bytes of the source depth).
bool areasEqual(const FrameView& a, int ax, int ay, const FrameView& b, int bx, int by, int width, int height);

// A patch is identified by its hash, size and position; whoever owns the table guarantees which
// frame the positions refer to. Entries come from a pool that grows in steps and is capped, so a
// full table simply stores nothing more.
class PatchTable {
public:
    struct Entry {
        uint32_t hash = 0;
        uint16_t x = 0;
        uint16_t y = 0;
        uint8_t width = 0;
        uint8_t height = 0;
        int32_t next = -1;
    };

    static constexpr std::size_t kInitialBuckets = 17;
    static constexpr std::size_t kPoolStep = 10;

    explicit PatchTable(std::size_t maxEntries = 1u << 17);

    void clear();
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // False when the pool is exhausted (the patch is then simply not kept).
    bool insert(uint32_t hash, int x, int y, int width, int height);

    // Calls visit(entry) for the entries of the hash and size, newest first, until it returns true;
    // returns the entry that stopped the walk or null.
    template <class Visit>
    const Entry* find(uint32_t hash, int width, int height, Visit&& visit) const {
        if (m_count == 0) {
            return nullptr;
        }
        for (int32_t i = m_buckets[hash % m_buckets.size()]; i >= 0; i = m_pool[i].next) {
            const Entry& e = m_pool[i];
            if (e.hash == hash && e.width == width && e.height == height && visit(e)) {
                return &e;
            }
        }
        return nullptr;
    }

    // Drops every entry for which drop(entry) is true.
    template <class Drop>
    void removeIf(Drop&& drop) {
        for (auto& head : m_buckets) {
            int32_t* link = &head;
            while (*link >= 0) {
                const int32_t i = *link;
                if (drop(m_pool[i])) {
                    *link = m_pool[i].next;
                    release(i);
                } else {
                    link = &m_pool[i].next;
                }
            }
        }
    }

    // Moves every entry of other into this table (other ends up empty).
    void takeAll(PatchTable& other);

private:
    void release(int32_t i);
    void rehash(std::size_t buckets);

    std::vector<int32_t> m_buckets;
    std::vector<Entry> m_pool;
    int32_t m_free = -1;
    std::size_t m_count = 0;
    std::size_t m_maxEntries;
};

} // namespace zv
