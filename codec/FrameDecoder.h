// The monitor's frame decoder: applies screen-update messages to a canvas, keeps the previous
// frame for references, returns frame credit to the sharer and tells the view when a frame is
// complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "codec/ScreenCodec.h"
#include "common/Frame.h"

namespace zv {

// Sends a packet back to the sharer (flow control). Called on the decoding thread.
class PacketSender {
public:
    virtual ~PacketSender() = default;
    virtual void sendPacket(std::span<const uint8_t> packet) = 0;
};

struct FrameCompletion {
    int payloadsApplied = 0;  // payloads applied since the last completion
    Rect repaint;             // canvas area painted since the last completion (empty if none)
    uint64_t frameNumber = 0; // complete frames so far, this one included
};

// Told on the decoding thread when the end-of-frame byte arrives; the canvas may be drawn then.
class FrameListener {
public:
    virtual ~FrameListener() = default;
    virtual void frameComplete(const FrameCompletion& completion) = 0;
};

// One per connection or playback. open() before the first message; messages in arrival order.
//
// Damage: a payload the reader rejects (its inflated streams do not fit the work buffer, or it is
// otherwise broken) leaves the zlib streams out of step with the sharer's, so from then on "d"
// payloads are not applied until the next "l" (needsReset() tells the connection to ask for one).
// End-of-frame bytes still complete frames meanwhile, so flow-control credit keeps coming.
class FrameDecoder {
public:
    using ReaderFactory = std::function<std::unique_ptr<ScreenCodec>(std::size_t workBufferBytes)>;

    static constexpr int kCompressionCode = 22;
    static constexpr uint16_t kCreditAtStart = 25;
    static constexpr uint16_t kCreditRenewal = 20;
    static constexpr int kFramesPerRenewal = 16;
    static constexpr int kMaxBands = 32;
    static constexpr std::size_t kSmallMessageBytes = 1004;

    // Either interface may be null (a recording playback sends nothing).
    explicit FrameDecoder(PacketSender* sender = nullptr, FrameListener* listener = nullptr);
    FrameDecoder(ReaderFactory factory, PacketSender* sender, FrameListener* listener);
    ~FrameDecoder();

    static std::size_t workBufferBytes(int width, int height);

    // Rounds the size up to multiples of 16, creates canvas, previous frame and reader, and sends
    // the initial credit. depth is the sharer's colour depth (no effect on a 32-bit canvas).
    // False when the size is not positive or too large for one-byte block rows.
    bool open(int width, int height, int depth);
    void close();
    bool isOpen() const { return m_reader != nullptr; }

    // The Stream info's codec kind; payloads are applied only when it is 22.
    void setCompressionCode(int code) { m_compressionCode = code; }

    void onMessage(int firstRow, int rowCount, uint8_t kind, uint8_t endOfFrame, const uint8_t* payload,
                   std::size_t length);
    // A whole 'z' or 0xAC packet; false when it is not a well-formed frame packet.
    bool onPacket(std::span<const uint8_t> packet);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int depth() const { return m_depth; }
    // B,G,R,A, bottom row first, width() x height().
    const uint32_t* canvas() const { return m_canvas.data(); }
    const uint32_t* previousFrame() const { return m_previous.data(); }
    FrameView canvasView() { return FrameView{reinterpret_cast<uint8_t*>(m_canvas.data()), m_width, m_height, 32, std::ptrdiff_t(m_width) * 4}; }
    bool keySeen() const { return m_keySeen; }
    bool needsReset() const { return m_damaged; }
    uint64_t framesCompleted() const { return m_frames; }
    uint64_t payloadsRejected() const { return m_rejected; }

private:
    void completeFrame();
    void refreshPrevious();
    void sendCredit(uint16_t credit);

    ReaderFactory m_factory;
    PacketSender* m_sender;
    FrameListener* m_listener;
    std::unique_ptr<ScreenCodec> m_reader;
    std::vector<uint32_t> m_canvas;
    std::vector<uint32_t> m_previous;
    int m_width = 0;
    int m_height = 0;
    int m_depth = 0;
    int m_compressionCode = kCompressionCode;
    bool m_keySeen = false;
    bool m_damaged = false;
    struct Band {
        uint8_t firstRow;
        uint8_t rowCount;
    };
    Band m_bands[kMaxBands] = {};
    int m_bandEntries = 0;
    int m_bandCount = 0;
    uint64_t m_frames = 0;
    int m_payloads = 0;
    uint64_t m_rejected = 0;
    Rect m_repaint;
};

} // namespace zv
