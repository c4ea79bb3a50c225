// Rectangle copies from the X server: XShmGetImage into one reusable segment, or XGetImage.
#include "capture/x11/X11ImageGrabber.h"

#include <X11/extensions/XShm.h>
#include <bit>
#include <cstring>

namespace zv {

namespace {

// Native 32-bit pixels with red 0xFF0000, green 0xFF00, blue 0xFF in little-endian order are
// already B,G,R,x in memory, which is what the frame state reads.
bool isNativeBgrx(const XImage& image) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
           image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

struct ChannelShift {
    int shift = 0; // right shift bringing the field to the low bits
    int bits = 0;
};

ChannelShift channelOf(unsigned long mask) {
    ChannelShift c;
    if (mask == 0)
        return c;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    return c;
}

uint8_t expandTo8(uint32_t value, int bits) {
    if (bits >= 8)
        return static_cast<uint8_t>(value >> (bits - 8));
    if (bits == 0)
        return 0;
    uint32_t out = value << (8 - bits);
    for (int filled = bits; filled < 8; filled += bits)
        out |= value << (8 - bits) >> filled;
    return static_cast<uint8_t>(out);
}

} // namespace

bool X11ImageGrabber::setup(X11Connection& connection, Drawable drawable, int maxWidth, int maxHeight,
                            bool useShm) {
    release(true);
    m_connection = &connection;
    m_drawable = drawable;
    m_maxWidth = maxWidth;
    m_maxHeight = maxHeight;
    Display* display = connection.display();
    if (!display || maxWidth <= 0 || maxHeight <= 0)
        return false;
    m_visual = DefaultVisual(display, connection.screen());
    m_depth = DefaultDepth(display, connection.screen());
    m_converted.assign(static_cast<std::size_t>(maxWidth) * maxHeight * 4, 0);
    if (useShm && XShmQueryExtension(display)) {
        XShmSegmentInfo* info = m_segment.info();
        XImagePtr image(
            XShmCreateImage(display, m_visual, m_depth, ZPixmap, nullptr, info, maxWidth, maxHeight));
        if (image && m_segment.create(static_cast<std::size_t>(image->bytes_per_line) * maxHeight)) {
            image->data = m_segment.info()->shmaddr;
            if (m_segment.attachToServer(display)) {
                m_shmImage = std::move(image);
                return true;
            }
        }
        if (image)
            image->data = nullptr; // the segment is not the image's to free
        m_segment.release(false);
    }
    return true; // plain XGetImage needs no preparation
}

void X11ImageGrabber::release(bool serverAlive) {
    if (m_shmImage)
        m_shmImage->data = nullptr;
    m_shmImage.reset();
    m_plainImage.reset();
    m_segment.release(serverAlive);
    m_connection = nullptr;
}

bool X11ImageGrabber::grab(int x, int y, int width, int height, BgraRows& out) {
    if (!m_connection || !m_connection->healthy() || width <= 0 || height <= 0 || width > m_maxWidth ||
        height > m_maxHeight)
        return false;
    Display* display = m_connection->display();
    if (m_shmImage) {
        // XShmGetImage fetches image->width x image->height; the server lays the rows out with its
        // own scanline padding for that width, so the stride follows the width asked for.
        XImage& image = *m_shmImage;
        const int fullWidth = image.width;
        const int fullHeight = image.height;
        const int fullStride = image.bytes_per_line;
        image.width = width;
        image.height = height;
        const int pad = image.bitmap_pad;
        image.bytes_per_line = ((width * image.bits_per_pixel + pad - 1) / pad) * (pad / 8);
        X11ErrorTrap trap(display);
        const bool ok = XShmGetImage(display, m_drawable, &image, x, y, AllPlanes) && trap.errorCode() == 0 &&
                        !m_connection->lost();
        const std::ptrdiff_t stride = image.bytes_per_line;
        image.width = fullWidth;
        image.height = fullHeight;
        image.bytes_per_line = fullStride;
        if (!ok)
            return false;
        return convertIfNeeded(image, m_segment.data(), width, height, stride, out);
    }
    X11ErrorTrap trap(display);
    m_plainImage.reset(XGetImage(display, m_drawable, x, y, width, height, AllPlanes, ZPixmap));
    if (!m_plainImage || trap.errorCode() != 0 || m_connection->lost()) {
        m_plainImage.reset();
        return false;
    }
    return convertIfNeeded(*m_plainImage, reinterpret_cast<const uint8_t*>(m_plainImage->data), width, height,
                           m_plainImage->bytes_per_line, out);
}

bool X11ImageGrabber::convertIfNeeded(const XImage& fetched, const uint8_t* data, int width, int height,
                                      std::ptrdiff_t stride, BgraRows& out) {
    // Images of pixmaps come without channel masks (a pixmap has no visual); ours share the
    // screen's default visual.
    XImage image = fetched;
    if (image.red_mask == 0 && m_visual) {
        image.red_mask = m_visual->red_mask;
        image.green_mask = m_visual->green_mask;
        image.blue_mask = m_visual->blue_mask;
    }
    if (isNativeBgrx(image)) {
        out = BgraRows{data, stride, width, height};
        return true;
    }
    // Other layouts (16-bit servers, other channel orders) go through the masks, pixel by pixel.
    const ChannelShift red = channelOf(image.red_mask);
    const ChannelShift green = channelOf(image.green_mask);
    const ChannelShift blue = channelOf(image.blue_mask);
    const int bytesPerPixel = image.bits_per_pixel / 8;
    if (bytesPerPixel < 1 || bytesPerPixel > 4 || red.bits == 0)
        return false;
    const std::ptrdiff_t outStride = static_cast<std::ptrdiff_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = data + row * stride;
        uint8_t* to = m_converted.data() + row * outStride;
        for (int col = 0; col < width; ++col, in += bytesPerPixel, to += 4) {
            uint32_t p = 0;
            for (int b = 0; b < bytesPerPixel; ++b) {
                const int shift = image.byte_order == LSBFirst ? 8 * b : 8 * (bytesPerPixel - 1 - b);
                p |= static_cast<uint32_t>(in[b]) << shift;
            }
            to[0] = expandTo8((p & image.blue_mask) >> blue.shift, blue.bits);
            to[1] = expandTo8((p & image.green_mask) >> green.shift, green.bits);
            to[2] = expandTo8((p & image.red_mask) >> red.shift, red.bits);
            to[3] = 0xFF;
        }
    }
    out = BgraRows{m_converted.data(), outStride, width, height};
    return true;
}

} // namespace zv
