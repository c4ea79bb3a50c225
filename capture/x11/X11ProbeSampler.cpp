// RENDER-scaled probe images (one composite with a nearest-neighbour 8x transform), with a
// sampled full copy as the fallback.
#include "capture/x11/X11ProbeSampler.h"

#include "capture/PixelFormat.h"
#include "capture/x11/ScreenProbe.h"

#include <algorithm>

namespace zv {

bool X11ProbeSampler::setup(X11Connection& connection, const CaptureRegion& region, int depth, bool useShm) {
    // Server objects of any earlier setup are freed on the old connection before m_connection is
    // replaced.
    release(true);
    m_connection = &connection;
    m_region = region;
    m_depth = depth;
    m_samplesWide = probeSamples(region.width());
    m_samplesHigh = probeSamples(region.height());
    Display* display = connection.display();
    if (!display || m_samplesWide <= 0 || m_samplesHigh <= 0)
        return false;
    // The RENDER path comes first. The small grabber then reads the samplesWide x samplesHigh
    // pixmap instead of the screen.
    if (setupRender(display) &&
        m_smallGrabber.setup(connection, m_pixmap, m_samplesWide, m_samplesHigh, useShm))
        return true;
    // Partly created RENDER objects are freed, with requests sent only while the connection is
    // healthy. release() clears m_connection, so it is set again for the full grabber.
    release(connection.healthy());
    m_connection = &connection;
    // The fallback grabs the whole region from the root window, at the region's full size.
    return m_fullGrabber.setup(connection, connection.root(), region.width(), region.height(), useShm);
}

bool X11ProbeSampler::setupRender(Display* display) {
    int eventBase = 0, errorBase = 0;
    if (!XRenderQueryExtension(display, &eventBase, &errorBase))
        return false;
    const int screen = m_connection->screen();
    // The source and the target share the default visual's format, so the composite copies pixels
    // without converting them.
    XRenderPictFormat* format = XRenderFindVisualFormat(display, DefaultVisual(display, screen));
    if (!format)
        return false;
    X11ErrorTrap trap(display);
    XRenderPictureAttributes attributes{};
    // IncludeInferiors makes the root picture show the contents of the child windows, not only the
    // root background.
    attributes.subwindow_mode = IncludeInferiors;
    m_source = XRenderCreatePicture(display, m_connection->root(), format, CPSubwindowMode, &attributes);
    m_pixmap = XCreatePixmap(display, m_connection->root(), m_samplesWide, m_samplesHigh,
                             DefaultDepth(display, screen));
    m_target = XRenderCreatePicture(display, m_pixmap, format, 0, nullptr);
    // The nearest filter makes each sample take exactly one screen pixel, with no averaging of its
    // neighbours.
    XRenderSetPictureFilter(display, m_source, FilterNearest, nullptr, 0);
    moveTo(m_region.left, m_region.top);
    // The round trip gives every creation request above a chance to report an error. If any fails,
    // setup() releases whatever was made.
    return trap.finish() == 0;
}

void X11ProbeSampler::moveTo(int left, int top) {
    const int width = m_region.width(), height = m_region.height();
    // moveTo keeps the region's size and shifts its corner. The CPU fallback reads the new
    // m_region on its next sample.
    m_region = CaptureRegion{left, top, left + width, top + height};
    if (!m_source || !m_connection || !m_connection->display())
        return;
    // Destination pixel centre (i + 0.5) lands on 8i + 4.5 + left: inside the pixel 8i + 4.
    XTransform transform{};
    transform.matrix[0][0] = XDoubleToFixed(kProbeScale);
    // For example, with left = 100, sample i = 3 reads source x = 8*3.5 + 100.5 = 128.5, which is
    // pixel 128, that is 100 + 24 + 4.
    transform.matrix[0][2] = XDoubleToFixed(left + 0.5);
    transform.matrix[1][1] = XDoubleToFixed(kProbeScale);
    transform.matrix[1][2] = XDoubleToFixed(top + 0.5);
    transform.matrix[2][2] = XDoubleToFixed(1);
    // The transform lives on the source picture, so every later composite reads from the new
    // corner without being rebuilt.
    XRenderSetPictureTransform(m_connection->display(), m_source, &transform);
}

void X11ProbeSampler::release(bool serverAlive) {
    m_smallGrabber.release(serverAlive);
    m_fullGrabber.release(serverAlive);
    // When the server is gone, the picture and pixmap ids are only forgotten; no request is sent.
    if (serverAlive && m_connection && m_connection->display()) {
        Display* display = m_connection->display();
        if (m_target)
            XRenderFreePicture(display, m_target);
        if (m_source)
            XRenderFreePicture(display, m_source);
        if (m_pixmap)
            XFreePixmap(display, m_pixmap);
    }
    // With m_target reset to 0, sample() takes the copy path until a RENDER setup succeeds again.
    m_target = m_source = 0;
    m_pixmap = 0;
    m_connection = nullptr;
}

bool X11ProbeSampler::sample(std::vector<uint8_t>& out) {
    if (!m_connection || !m_connection->healthy())
        return false;
    out.resize(static_cast<std::size_t>(probeStride(m_samplesWide, m_depth)) * m_samplesHigh);
    // A nonzero m_target means the RENDER setup succeeded.
    return m_target ? sampleRender(out) : sampleFromCopy(out);
}

bool X11ProbeSampler::sampleRender(std::vector<uint8_t>& out) {
    Display* display = m_connection->display();
    // PictOpSrc overwrites the whole target pixmap, so no sample from a previous call survives.
    XRenderComposite(display, PictOpSrc, m_source, None, m_target, 0, 0, 0, 0, 0, 0, m_samplesWide,
                     m_samplesHigh);
    BgraRows rows;
    if (!m_smallGrabber.grab(0, 0, m_samplesWide, m_samplesHigh, rows))
        return false;
    const std::ptrdiff_t stride = probeStride(m_samplesWide, m_depth);
    for (int j = 0; j < m_samplesHigh; ++j)
        convertRowFromBgra(rows.bits + j * rows.stride, out.data() + j * stride, m_samplesWide, m_depth);
    return true;
}

bool X11ProbeSampler::sampleFromCopy(std::vector<uint8_t>& out) {
    // Only the part of the region on the screen can be read; samples outside keep their value.
    const int screenWidth = m_connection->width(), screenHeight = m_connection->height();
    // The region is clipped to the screen. For example, a region starting at x = -20 is read from
    // x = 0.
    const int left = std::max(m_region.left, 0), top = std::max(m_region.top, 0);
    const int right = std::min(m_region.right, screenWidth), bottom = std::min(m_region.bottom, screenHeight);
    if (right <= left || bottom <= top)
        return true;
    BgraRows rows;
    if (!m_fullGrabber.grab(left, top, right - left, bottom - top, rows))
        return false;
    const std::ptrdiff_t stride = probeStride(m_samplesWide, m_depth);
    uint8_t pixel[4];
    for (int j = 0; j < m_samplesHigh; ++j) {
        // Sample j reads the screen row top + j*kProbeScale + kProbeSampleOffset. Rows outside the
        // clipped area are skipped.
        const int y = m_region.top + j * kProbeScale + kProbeSampleOffset;
        if (y < top || y >= bottom)
            continue;
        for (int i = 0; i < m_samplesWide; ++i) {
            const int x = m_region.left + i * kProbeScale + kProbeSampleOffset;
            if (x < left || x >= right)
                continue;
            // The grab starts at the clipped corner (left, top), so coordinates are taken relative
            // to it, at 4 bytes per B,G,R,A pixel.
            const uint8_t* from = rows.bits + (y - top) * rows.stride + (x - left) * 4;
            convertRowFromBgra(from, pixel, 1, m_depth);
            const int bytes = FrameView::bytesPerPixel(m_depth);
            std::copy(pixel, pixel + bytes, out.data() + j * stride + i * bytes);
        }
    }
    return true;
}

} // namespace zv
