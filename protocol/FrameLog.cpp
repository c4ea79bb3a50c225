// The shared frame log: appends from the capture side, cursor reads for every viewer.
#include "protocol/FrameLog.h"

#include <algorithm>

namespace zv {

// Capacity is clamped so that offsets fit the 24 bits of the packed cursor.
FrameLog::FrameLog(size_t capacity) : m_capacity(std::min(capacity, kMaxCapacity)) {}

FrameLog::AppendResult FrameLog::check(std::span<const uint8_t> packet) {
    const auto view = parsePacket(packet);
    // A parse that stops short of the span's end means trailing bytes, which also count as
    // Malformed.
    if (!view || view->bytes.size() != packet.size()) {
        return AppendResult::Malformed;
    }
    return packet.size() > kMaxLoggedPacketSize ? AppendResult::TooLarge : AppendResult::Appended;
}

FrameLog::AppendResult FrameLog::append(std::span<const uint8_t> packet) {
    if (const auto result = check(packet); result != AppendResult::Appended) {
        // The lock is taken only to seal the generation; the packet is not stored.
        std::lock_guard lock(m_mutex);
        m_sealed = true;
        return result;
    }
    // The copy is made before the lock is taken, so readers never wait for it.
    return append(std::make_shared<const PacketBytes>(packet.begin(), packet.end()));
}

FrameLog::AppendResult FrameLog::append(SharedPacket packet) {
    // Validation runs before the lock; a null packet counts as Malformed.
    const AppendResult valid = packet ? check(*packet) : AppendResult::Malformed;
    std::lock_guard lock(m_mutex);
    if (valid != AppendResult::Appended) {
        m_sealed = true;
        return valid;
    }
    return insertLocked({&packet, 1});
}

FrameLog::AppendResult FrameLog::appendAll(std::span<const uint8_t> packets, bool newGeneration) {
    std::vector<SharedPacket> shared;
    AppendResult valid = AppendResult::Appended;
    // Walks the packets back to back, each parse starting where the last one ended. The first bad
    // packet stops the walk, and then nothing from this run is inserted.
    for (size_t at = 0; at < packets.size();) {
        const auto view = parsePacket(packets.subspan(at));
        if (!view) {
            valid = AppendResult::Malformed;
            break;
        }
        if (view->bytes.size() > kMaxLoggedPacketSize) {
            valid = AppendResult::TooLarge;
            break;
        }
        shared.push_back(std::make_shared<const PacketBytes>(view->bytes.begin(), view->bytes.end()));
        at += view->bytes.size();
    }

    std::vector<Record> released;
    AppendResult result;
    {
        std::lock_guard lock(m_mutex);
        if (newGeneration) {
            // The reset happens even when validation failed, so a bad key frame leaves a new
            // generation that is sealed from the start.
            resetLocked(false, released);
        }
        if (valid != AppendResult::Appended) {
            m_sealed = true;
            result = valid;
        } else {
            result = insertLocked(shared);
        }
    }
    return result; // the released records are freed here, outside the lock
}

FrameLog::AppendResult FrameLog::insertLocked(std::span<SharedPacket> packets) {
    // A sealed generation refuses without changing anything.
    if (m_sealed) {
        return AppendResult::Sealed;
    }
    // The whole run is sized first, so it is stored entirely or not at all. Example: at write
    // offset 100 with capacity 200, packets of 60 and 50 bytes need 64+54=118 bytes; 218 exceeds
    // 200, so the result is Full.
    size_t total = 0;
    for (const auto& packet : packets) {
        total += recordSize(packet);
    }
    if (m_writeOffset + total > m_capacity) {
        m_sealed = true;
        return AppendResult::Full;
    }
    for (auto& packet : packets) {
        const uint32_t size = recordSize(packet);
        // Each record takes the running write offset, which keeps m_current sorted by offset.
        m_current.push_back(Record{m_writeOffset, std::move(packet)});
        m_writeOffset += size;
    }
    // The new bytes overlap the start of the previous generation's tail, and the records now
    // covered are dropped.
    releaseOverwrittenLocked();
    return AppendResult::Appended;
}

void FrameLog::releaseOverwrittenLocked() {
    // Previous records are in offset order, so releasing stops at the first one that starts at or
    // beyond the new write offset.
    while (m_previousFirst < m_previous.size() && m_previous[m_previousFirst].offset < m_writeOffset) {
        m_previous[m_previousFirst].packet.reset();
        ++m_previousFirst;
    }
}

void FrameLog::reset(bool dropOld) {
    std::vector<Record> released;
    std::lock_guard lock(m_mutex);
    resetLocked(dropOld, released);
}

void FrameLog::resetLocked(bool dropOld, std::vector<Record>& released) {
    // The generation before the previous one leaves through `released`, to be freed by the
    // caller after the lock is gone.
    released.swap(m_previous);
    // The old current becomes previous and is readable up to its end. m_previousWritten records
    // where it ended even when dropOld then empties the tail.
    m_previous.swap(m_current);
    m_previousFirst = 0;
    m_previousWritten = m_writeOffset;
    m_previousEnd = m_writeOffset;
    if (dropOld) {
        // With an end of 0, read() can never serve the old tail.
        m_previousEnd = 0;
        m_previousFirst = m_previous.size();
        for (auto& record : m_previous) {
            record.packet.reset();
        }
    }
    m_writeOffset = 0;
    ++m_generation;
    // The new generation accepts appends again.
    m_sealed = false;
}

std::ptrdiff_t FrameLog::findRecord(const std::vector<Record>& records, size_t first, uint32_t offset,
                                    uint32_t hint) {
    // Usually the cursor's index already names the record, which avoids the search.
    if (hint >= first && hint < records.size() && records[hint].offset == offset) {
        return hint;
    }
    const auto begin = records.begin() + static_cast<std::ptrdiff_t>(first);
    // The binary search relies on records being stored in increasing offset order.
    const auto it = std::lower_bound(begin, records.end(), offset,
                                     [](const Record& r, uint32_t value) { return r.offset < value; });
    if (it == records.end() || it->offset != offset) {
        return -1;
    }
    return it - records.begin();
}

FrameLog::ReadResult FrameLog::read(FrameLogCursor& cursor) {
    std::lock_guard lock(m_mutex);
    ReadResult result;
    // A cursor's first read starts at offset 0 of the current generation.
    if (!cursor.m_positioned) {
        cursor.m_positioned = true;
        cursor.m_generation = m_generation;
        cursor.m_offset = 0;
        cursor.m_index = 0;
    }

    auto take = [&](const std::vector<Record>& records, std::ptrdiff_t index) {
        const Record& record = records[static_cast<size_t>(index)];
        result.packet = record.packet;
        // Moves the cursor past the record's length header and payload, and sets the index hint to
        // the following record.
        cursor.m_offset = record.offset + recordSize(record.packet);
        cursor.m_index = static_cast<uint32_t>(index + 1);
    };

    if (cursor.m_generation != m_generation) {
        const bool oneBehind = cursor.m_generation + 1 == m_generation;
        // The old tail is still readable only between the new write offset and the old end.
        // Example: the old generation ended at 1000 and the new one is at 300; a cursor at 500
        // reads the old record there.
        if (oneBehind && cursor.m_offset >= m_writeOffset && cursor.m_offset < m_previousEnd) {
            const auto index = findRecord(m_previous, m_previousFirst, cursor.m_offset, cursor.m_index);
            if (index >= 0) {
                take(m_previous, index);
                return result;
            }
        }
        // A viewer that had read the old generation to its end misses nothing; one further back
        // missed at least the whole previous generation.
        result.lost = !(oneBehind && cursor.m_offset >= m_previousWritten);
        cursor.m_generation = m_generation;
        cursor.m_offset = 0;
        cursor.m_index = 0;
    }

    // Nothing new in this generation yet.
    if (cursor.m_offset >= m_writeOffset) {
        return result;
    }
    auto index = findRecord(m_current, 0, cursor.m_offset, cursor.m_index);
    // An offset that matches no record start restarts the generation from its first record and
    // reports lost data.
    if (index < 0) {
        // Not a record boundary of this generation: start it over rather than read mid-record.
        result.lost = true;
        index = 0;
    }
    take(m_current, index);
    return result;
}

uint64_t FrameLog::generation() const {
    // The lock is needed because the appending thread changes these fields concurrently.
    std::lock_guard lock(m_mutex);
    return m_generation;
}

size_t FrameLog::writeOffset() const {
    std::lock_guard lock(m_mutex);
    return m_writeOffset;
}

size_t FrameLog::previousEnd() const {
    std::lock_guard lock(m_mutex);
    return m_previousEnd;
}

size_t FrameLog::recordCount() const {
    std::lock_guard lock(m_mutex);
    return m_current.size();
}

bool FrameLog::sealed() const {
    std::lock_guard lock(m_mutex);
    return m_sealed;
}

} // namespace zv
