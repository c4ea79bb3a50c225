// Shared checks of the X11 capture tests: frame against server pixels, dirty-zone summaries.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/PixelFormat.h"
#include "capture/x11/tests/XvfbServer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zv::test {

#define ZV_REQUIRE_XVFB()                                                                                    \
    do {                                                                                                     \
        if (!::zv::test::XvfbServer::installed())                                                            \
            GTEST_SKIP() << "Xvfb is not installed";                                                         \
    } while (0)

inline uint32_t atDepth(uint32_t rgb, int depth) {
    if (depth == 16)
        return fromPixel565(toPixel565(rgb));
    if (depth == 15)
        return fromPixel555(toPixel555(rgb));
    return rgb;
}

// Every pixel of the captured picture (real size, within the coded frame) equals the server's
// pixel at that place in the frame's depth; places off the screen are grey. Returns a message
// naming the first difference, empty when all match.
inline std::string compareWithServer(CaptureSource& source, TestClient& client, int screenWidth,
                                     int screenHeight) {
    const FrameView frame = source.frameBuffer();
    const CaptureRegion region = source.region();
    const int width = std::min(region.width(), frame.width);
    const int height = std::min(region.height(), frame.height);
    const int left = std::max(region.left, 0), top = std::max(region.top, 0);
    const int right = std::min(region.left + width, screenWidth),
              bottom = std::min(region.top + height, screenHeight);
    std::vector<uint32_t> server;
    if (right > left && bottom > top)
        server = client.rootPixels(left, top, right - left, bottom - top);
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = region.left + x, sy = region.top + y;
            // Zones end at a coordinate ending in 7 binary: the last columns and rows of a region whose
            // size is not a multiple of 8 are never copied and stay grey.
            const bool inZones = x < (region.width() & ~7) && y < (region.height() & ~7);
            const bool onScreen = inZones && sx >= left && sx < right && sy >= top && sy < bottom;
            const uint32_t want =
                atDepth(onScreen ? server[static_cast<std::size_t>(sy - top) * (right - left) + (sx - left)]
                                 : 0x595959,
                        frame.depth);
            const uint32_t got = readPixel(frame, x, y);
            if (got != want && mismatches++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "first difference at (%d, %d): got %06X, want %06X", x, y,
                              got, want);
                first = text;
            }
        }
    }
    if (mismatches)
        first += " (" + std::to_string(mismatches) + " pixels differ)";
    return first;
}

inline std::vector<int> dirtyZones(const CaptureSource& source) {
    std::vector<int> zones;
    for (int i = 0; i < source.zoneCount(); ++i)
        if (!source.dirtyRect(i).empty())
            zones.push_back(i);
    return zones;
}

} // namespace zv::test
