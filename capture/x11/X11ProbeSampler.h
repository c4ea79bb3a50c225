// Takes the 1/8 x 1/8 probe image of a screen region: scaled by the X server with RENDER when it
// can, else sampled from a full copy.
#pragma once

#include "capture/CaptureGeometry.h"
#include "capture/x11/X11ImageGrabber.h"

#include <X11/extensions/Xrender.h>
#include <cstdint>
#include <vector>

namespace zv {

class X11ProbeSampler {
  public:
    X11ProbeSampler() = default;
    ~X11ProbeSampler() { release(false); }
    X11ProbeSampler(const X11ProbeSampler&) = delete;
    X11ProbeSampler& operator=(const X11ProbeSampler&) = delete;

    // region in screen coordinates (exclusive right/bottom); depth is the probe image's depth.
    bool setup(X11Connection& connection, const CaptureRegion& region, int depth, bool useShm);
    void release(bool serverAlive);
    // Follows a moved region without re-creating anything.
    void moveTo(int left, int top);

    // Fills out (probeStride() bytes per row, samplesHigh() rows, top row first). False when the
    // server refused or the connection is lost.
    bool sample(std::vector<uint8_t>& out);

    int samplesWide() const { return m_samplesWide; }
    int samplesHigh() const { return m_samplesHigh; }
    bool scaledByServer() const { return m_target != 0; }

  private:
    bool setupRender(Display* display);
    bool sampleRender(std::vector<uint8_t>& out);
    bool sampleFromCopy(std::vector<uint8_t>& out);

    X11Connection* m_connection = nullptr;
    CaptureRegion m_region;
    int m_depth = 32;
    int m_samplesWide = 0;
    int m_samplesHigh = 0;
    Picture m_source = 0;
    Picture m_target = 0;
    Pixmap m_pixmap = 0;
    X11ImageGrabber m_smallGrabber; // reads the scaled pixmap
    X11ImageGrabber m_fullGrabber;  // full copies when RENDER is missing
};

} // namespace zv
