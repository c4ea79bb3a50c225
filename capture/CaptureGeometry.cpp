// Region clamp, coded size, source depth choice and the zone grid with its dirty rectangles.
#include "capture/CaptureGeometry.h"

#include <algorithm>

namespace zv {

namespace {

// For non-negative values, for example 300 gives 304 and 320 stays 320.
int roundUp16(int v) {
    return (v + 15) & ~15;
}

// Zone starts along one axis, each zone ending before the next one starts, the last one at the
// region's edge moved down to a coordinate with (c & 7) == 7. Zones left empty by that are dropped.
struct Span {
    int first;
    int last;
};

// The size is max(length / 4, minimum), capped at length and rounded up to 16; for 1080 rows with
// minimum 240 this gives 272, so the spans are 0-271, 272-543, 544-815 and 816-1079.
std::vector<Span> layoutAxis(int length, int minimum) {
    std::vector<Span> spans;
    int size = std::max(length / 4, minimum);
    size = roundUp16(std::min(size, length));
    // The last coordinate at or below length - 1 with (c & 7) == 7: 1085 and 1080 both give 1079.
    const int lastEdge = (length & ~7) - 1;
    for (int start = 0; start < length; start += size) {
        int end = std::min(start + size - 1, lastEdge);
        if (start + size >= length)
            end = lastEdge;
        // Length 20 with minimum 320 gives a single span 0-15; a length below 8 makes lastEdge -1,
        // so no spans come out.
        if (end < start)
            break;
        spans.push_back({start, end});
    }
    return spans;
}

} // namespace

// Caps only width and height; left and top are kept as given.
CaptureRegion clampRegion(const CaptureRegion& region) {
    CaptureRegion r = region;
    r.right = std::min(r.right, r.left + kMaxCaptureWidth);
    r.bottom = std::min(r.bottom, r.top + kMaxCaptureHeight);
    return r;
}

// A requested depth of 0 follows the screen when it is 32, 24 or 16; a depth of 15 is used only
// when asked for, and any other value gives 16.
int resolveSourceDepth(int requested, int screenDepth) {
    if (requested == 0) {
        if (screenDepth == 32 || screenDepth == 24 || screenDepth == 16)
            return screenDepth;
        return 16;
    }
    if (requested == 15 || requested == 16 || requested == 24 || requested == 32)
        return requested;
    return 16;
}

// The result may be inverted, so callers test empty().
Rect intersectRect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// An empty side is ignored; otherwise the result is the bounding box of both.
Rect unionRect(const Rect& a, const Rect& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Zones are stored row by row from the top, which markDirty's early break relies on; m_columns and
// m_rows keep the layout counts even when kMaxZones caps the zones.
void ZoneGrid::configure(int width, int height) {
    clear();
    if (width <= 0 || height <= 0)
        return;
    const std::vector<Span> columns = layoutAxis(width, 320);
    const std::vector<Span> rows = layoutAxis(height, 240);
    m_columns = static_cast<int>(columns.size());
    m_rows = static_cast<int>(rows.size());
    for (const Span& row : rows) {
        for (const Span& column : columns) {
            if (count() == kMaxZones)
                break;
            m_zones.push_back(Rect{column.first, row.first, column.last, row.last});
        }
    }
    m_dirty.assign(m_zones.size(), Rect{});
}

void ZoneGrid::clear() {
    m_zones.clear();
    m_dirty.clear();
    m_columns = 0;
    m_rows = 0;
}

// Each zone's dirty area grows to the bounding box of every part marked within it (inclusive
// coordinates).
void ZoneGrid::markDirty(const Rect& r) {
    if (r.empty())
        return;
    for (std::size_t i = 0; i < m_zones.size(); ++i) {
        const Rect& zone = m_zones[i];
        if (zone.top > r.bottom)
            break; // zones run top to bottom: everything from here on lies below
        const Rect part = intersectRect(zone, r);
        if (!part.empty())
            m_dirty[i] = unionRect(m_dirty[i], part);
    }
}

void ZoneGrid::markAllDirty() {
    m_dirty = m_zones;
}

void ZoneGrid::clearDirty() {
    std::fill(m_dirty.begin(), m_dirty.end(), Rect{});
}

bool ZoneGrid::anyDirty() const {
    return std::any_of(m_dirty.begin(), m_dirty.end(), [](const Rect& r) { return !r.empty(); });
}

// The layout is copied along with the dirty areas, so the target needs no configure of its own;
// only this grid's dirty areas are then cleared.
void ZoneGrid::handOver(ZoneGrid& target) {
    target.m_zones = m_zones;
    target.m_columns = m_columns;
    target.m_rows = m_rows;
    target.m_dirty = m_dirty;
    clearDirty();
}

} // namespace zv
