// Frame decoder and canvas.
#include "codec/FrameDecoder.h"

#include <algorithm>
#include <cstring>

#include "codec/FrameEncoder.h"
#include "common/ByteOrder.h"

namespace zv {

namespace {

// Side of a square block in pixels. The row fields of a message count 16-pixel block rows, not
// pixel rows.
constexpr int kBlock = 16;

// Gives the bounding box of both rectangles. An empty a, which is how the repaint starts after
// each completion, returns b unchanged, so the first band alone sets the box.
Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) {
        return b;
    }
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

} // namespace

FrameDecoder::FrameDecoder(ReaderFactory factory, PacketSender* sender, FrameListener* listener)
    : m_factory(std::move(factory)), m_sender(sender), m_listener(listener) {}

FrameDecoder::~FrameDecoder() = default;

// Size passed to the reader factory: about 2.125 bytes per pixel plus 24000, and never below
// 64000. For 1024 x 768: 2 x 786432 x 17 / 16 = 1671168, plus 24000 gives 1695168.
std::size_t FrameDecoder::workBufferBytes(int width, int height) {
    const std::size_t w = std::size_t(width), h = std::size_t(height);
    return std::max<std::size_t>(64000, 2 * w * h * 17 / 16 + 24000);
}

bool FrameDecoder::open(int width, int height, int depth) {
    // Closing first means a failed open leaves the decoder closed rather than holding the old
    // geometry.
    close();
    if (width <= 0 || height <= 0 || width > 32767) {
        return false;
    }
    // Rounds up to whole blocks, so 1000 x 700 becomes 1008 x 704. The block-row count must fit
    // the one-byte row fields, which allows at most 255 rows (4080 pixels).
    const int w = (width + kBlock - 1) / kBlock * kBlock;
    const int h = (height + kBlock - 1) / kBlock * kBlock;
    if (h / kBlock > framepacket::kMaxBlockRows) {
        return false;
    }
    m_reader = m_factory(workBufferBytes(w, h));
    if (!m_reader) {
        return false;
    }
    m_width = w;
    m_height = h;
    m_depth = depth;
    m_canvas.assign(std::size_t(w) * h, 0);
    m_previous.assign(std::size_t(w) * h, 0);
    // Credit goes out only after the reader and both buffers exist.
    sendCredit(kCreditAtStart);
    return true;
}

// Dropping the reader makes isOpen() false, and from then on onMessage ignores every message.
void FrameDecoder::close() {
    m_reader.reset();
    m_canvas = {};
    m_previous = {};
    m_width = m_height = m_depth = 0;
    m_keySeen = false;
    m_damaged = false;
    m_bandEntries = m_bandCount = 0;
    m_frames = 0;
    m_payloads = 0;
    m_rejected = 0;
    m_repaint = Rect{};
}

bool FrameDecoder::onPacket(std::span<const uint8_t> packet) {
    // The u16 length covers the four bytes from first row to end byte plus the payload. A length
    // of 10 means a 6-byte payload in a packet of at least 14 bytes. A length below 4 is
    // malformed, and bytes past the stated length are ignored.
    if (packet.size() < framepacket::kHeaderBytes || (packet[0] != 28 && packet[0] != 29) ||
        (packet[1] != framepacket::kCommandUpdate && packet[1] != framepacket::kCommandKeyFrameRects)) {
        return false;
    }
    const std::size_t length = loadLe16(packet.data() + 2);
    if (length < 4 || framepacket::kEnvelopeBytes + length > packet.size()) {
        return false;
    }
    onMessage(packet[4], packet[5], packet[6], packet[7], packet.data() + framepacket::kHeaderBytes, length - 4);
    return true;
}

void FrameDecoder::onMessage(int firstRow, int rowCount, uint8_t kind, uint8_t endOfFrame, const uint8_t* payload,
                             std::size_t length) {
    if (!m_reader) {
        return;
    }
    // A reset payload restarts the reader's streams and clears damage, then falls through to be
    // applied like a delta. A delta before the first reset, and any other kind, returns here
    // without reaching the end-of-frame check.
    if (kind == framepacket::kKindReset) {
        m_reader->reset();
        m_keySeen = true;
        m_damaged = false;
    } else if (kind != framepacket::kKindDelta || !m_keySeen) {
        return;
    }
    if (length > 0 && m_compressionCode == kCompressionCode) {
        // The band is recorded even when it is damaged or out of range, so refreshPrevious also
        // copies those rows. Past 32 bands only the count grows, and the whole canvas is copied
        // instead.
        if (m_bandEntries < kMaxBands) {
            m_bands[m_bandEntries++] = Band{uint8_t(firstRow), uint8_t(rowCount)};
        }
        ++m_bandCount;
        bool applied = false;
        const int blockRows = m_height / kBlock;
        // Rows are range-checked before the reader sees them. The rejected counter rises once per
        // damage episode, because while m_damaged is set neither branch counts.
        if (!m_damaged && firstRow >= 0 && rowCount >= 0 && firstRow + rowCount <= blockRows) {
            CanvasView view{m_canvas.data(), m_previous.data(), m_width, m_height};
            applied = m_reader->apply(payload, length, view, firstRow, rowCount) == 1;
            if (!applied) {
                ++m_rejected;
                m_damaged = true;
            }
        } else if (!m_damaged) {
            ++m_rejected;
            m_damaged = true;
        }
        if (applied) {
            ++m_payloads;
        }
        // Example: firstRow 2 and rowCount 3 on a 64-row canvas give rows 32..63, since 80 is
        // clamped to 64 and then reduced by 1. A payload that was not applied still repaints when
        // its message is at most kSmallMessageBytes long.
        if ((applied || length + framepacket::kEnvelopeBytes <= kSmallMessageBytes) && rowCount > 0) {
            const int top = std::min(firstRow * kBlock, m_height);
            const int bottom = std::min((firstRow + rowCount) * kBlock, m_height) - 1;
            if (bottom >= top) {
                m_repaint = unite(m_repaint, Rect{0, top, m_width - 1, bottom});
            }
        }
    }
    if (endOfFrame != 0) {
        completeFrame();
    }
}

void FrameDecoder::refreshPrevious() {
    if (m_bandCount > kMaxBands) {
        std::memcpy(m_previous.data(), m_canvas.data(), m_canvas.size() * sizeof(uint32_t));
    } else {
        for (int i = 0; i < m_bandEntries; ++i) {
            // Picture rows 16 x first .. 16 x (first + count) - 1, stored bottom row first.
            const int top = std::min(m_bands[i].firstRow * kBlock, m_height);
            const int bottom = std::min((m_bands[i].firstRow + m_bands[i].rowCount) * kBlock, m_height);
            if (bottom <= top) {
                continue;
            }
            // Picture rows top..bottom-1 sit in storage rows height-bottom .. height-top-1. With
            // height 64, band 1 of count 1 covers picture rows 16..31, which are storage rows
            // 32..47.
            const std::size_t first = std::size_t(m_height - bottom) * m_width;
            const std::size_t count = std::size_t(bottom - top) * m_width;
            std::memcpy(m_previous.data() + first, m_canvas.data() + first, count * sizeof(uint32_t));
        }
    }
    // Cleared so that the next frame's band list starts empty.
    m_bandEntries = 0;
    m_bandCount = 0;
}

void FrameDecoder::completeFrame() {
    // The previous frame is refreshed before the listener is told, so it equals the canvas of the
    // frame just completed.
    refreshPrevious();
    ++m_frames;
    // Renewal credit is sent after frames 16, 32, 48 and so on.
    if (m_frames % kFramesPerRenewal == 0) {
        sendCredit(kCreditRenewal);
    }
    FrameCompletion done;
    done.payloadsApplied = m_payloads;
    done.repaint = m_repaint;
    done.frameNumber = m_frames;
    m_payloads = 0;
    m_repaint = Rect{};
    if (m_listener) {
        m_listener->frameComplete(done);
    }
}

void FrameDecoder::sendCredit(uint16_t credit) {
    if (!m_sender) {
        return;
    }
    // Six bytes: marker, flow-control command, length 2 in little-endian order, then the credit in
    // little-endian order.
    uint8_t packet[6] = {framepacket::kMarker, framepacket::kCommandFlowControl, 2, 0};
    storeLe16(packet + 4, credit);
    m_sender->sendPacket(packet);
}

} // namespace zv
