// Platform-free cursor logic: the 32 x 32 key-colour cursor bitmap, the position rules relative to
// the capture region and the cursor message (kind 5) with its LZO1X-1-compressed image.
#pragma once

#include "capture/CaptureGeometry.h"
#include "common/Frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zv {

constexpr int kCursorSize = 32;
constexpr int kCursorImageBytes = kCursorSize * kCursorSize * 4; // 4,096
// Transparent cursor pixels: blue 0x80, green 0x80, red 0 (as 0x00RRGGBB).
constexpr uint32_t kCursorKeyColour = 0x008080;
// Side of the square kept dirty around the cursor each frame.
constexpr int kCursorDirtySquare = 64;
constexpr uint8_t kCursorMessageCommand = 5;
constexpr uint8_t kCursorMessageMarker = 28;

// A cursor picture as the platform delivers it: width x height pixels, top row first, each
// 0xAARRGGBB with colour premultiplied by alpha (the X and Windows convention for alpha cursors).
struct CursorPicture {
    int width = 0;
    int height = 0;
    const uint32_t* argb = nullptr;
};

// The 32 x 32 bitmap of 32-bit pixels (blue, green, red, unused), bottom row first.
using CursorBitmap = std::array<uint8_t, kCursorImageBytes>;

// Draws the picture at (0, 0) over the key colour; every pixel the first drawing changed is then
// drawn again over white, so opaque and translucent pixels look as they would over white and the
// untouched ones keep the key colour. Larger pictures are clipped to 32 x 32. A cursor pixel of
// exactly the key colour cannot be told from transparency (it stays key).
void renderCursorBitmap(const CursorPicture& picture, CursorBitmap& out);

// A small built-in arrow, the shape assumed until the platform delivered one.
CursorPicture standardArrowPicture();

// Position relative to the region: a coordinate outside the region on its axis becomes 0, the
// others are made relative to the region's top-left (right and bottom exclusive).
struct CursorPoint {
    int x = 0;
    int y = 0;
    bool operator==(const CursorPoint&) const = default;
};
CursorPoint cursorPositionInRegion(int screenX, int screenY, const CaptureRegion& region);

// The 64 x 64 square centred on the cursor (screen coordinates, inclusive), clipped to the region;
// empty when nothing of it lies inside.
Rect cursorDirtyRect(int screenX, int screenY, const CaptureRegion& region);

// What a cursor update leaves for the sender: shape handle, image, byte count and position.
class CursorTracker {
  public:
    CursorTracker();

    void setRegion(const CaptureRegion& region) { m_region = region; }
    const CaptureRegion& region() const { return m_region; }

    // handle identifies the shape (on X11 the cursor serial). The picture is read only when the
    // handle differs from the one captured last (it may be null then, meaning "same shape").
    // Returns true when the shape or the position changed.
    bool update(uint64_t handle, int screenX, int screenY, const CursorPicture* picture);

    // 4,096 right after a shape change, 0 when only the position changed.
    int imageByteCount() const { return m_imageBytes; }
    const CursorBitmap& image() const { return m_image; }
    CursorPoint position() const { return m_position; }
    std::optional<uint64_t> handle() const { return m_handle; }
    // Screen position of the last update (for the dirty square).
    int screenX() const { return m_screenX; }
    int screenY() const { return m_screenY; }

  private:
    CaptureRegion m_region;
    CursorBitmap m_image{};
    int m_imageBytes = 0;
    CursorPoint m_position;
    std::optional<uint64_t> m_handle;
    int m_screenX = 0;
    int m_screenY = 0;
    bool m_hasPosition = false;
};

// Builds the cursor message: marker 28, command 5, u16 length, u16 x, u16 y and, when the tracker's
// last update changed the shape, the LZO1X-1-compressed 4,096-byte image. out is reused (its
// capacity kept between calls). Returns false only when the compressor fails.
bool buildCursorMessage(const CursorTracker& tracker, std::vector<uint8_t>& out);

// The largest message buildCursorMessage() can produce.
constexpr std::size_t kMaxCursorMessageBytes = 8 + kCursorImageBytes + kCursorImageBytes / 16 + 64 + 3;

} // namespace zv
