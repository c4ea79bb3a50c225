// Capture geometry shared by every capture backend: region clamp, coded size and the zone grid.
#pragma once

#include "common/Frame.h"

#include <vector>

namespace zv {

// A region of the screen; right and bottom are exclusive.
struct CaptureRegion {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

constexpr int kMaxCaptureWidth = 1920;
constexpr int kMaxCaptureHeight = 1080;
constexpr int kMaxZones = 30;

// Rounds to a multiple of 16: down when v mod 16 is at most 3, up otherwise.
constexpr int codedSize(int v) {
    return (v + 12) & ~15;
}

// Keeps the region's top-left corner and cuts it to at most 1,920 x 1,080.
CaptureRegion clampRegion(const CaptureRegion& region);

// Maps a requested depth to a source depth: 15, 16, 24 or 32 stay, 0 means the screen's depth
// (32, 24 or 16; anything else 16), anything else becomes 16.
int resolveSourceDepth(int requested, int screenDepth);

// Rect helpers (inclusive rectangles).
Rect intersectRect(const Rect& a, const Rect& b);
// Smallest rectangle holding both; an empty operand leaves the other unchanged.
Rect unionRect(const Rect& a, const Rect& b);

// The tiles of a region of width x height pixels. Zones are laid out left to right, top to
// bottom, in region coordinates, inclusive. Each zone keeps one dirty rectangle.
class ZoneGrid {
  public:
    void configure(int width, int height);
    void clear();

    int count() const { return static_cast<int>(m_zones.size()); }
    const Rect& zone(int i) const { return m_zones[i]; }
    const Rect& dirty(int i) const { return m_dirty[i]; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

    // Grows the dirty rectangles of every zone the rectangle (region coordinates) overlaps.
    void markDirty(const Rect& regionRect);
    void markAllDirty();
    void clearDirty();
    bool anyDirty() const;

    // The dirty list is handed over whole: this grid's list is moved into target, then emptied.
    void handOver(ZoneGrid& target);

  private:
    std::vector<Rect> m_zones;
    std::vector<Rect> m_dirty;
    int m_columns = 0;
    int m_rows = 0;
};

} // namespace zv
