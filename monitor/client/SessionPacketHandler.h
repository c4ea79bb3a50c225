// The packet handling shared by a live session and a recording playback: frames into the decoder,
// chat to the window, audio and control replies to the view.
#pragma once

#include "codec/FrameDecoder.h"
#include "monitor/client/MonitorEvents.h"
#include "monitor/client/SessionObserver.h"
#include "protocol/Packet.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace zv {

// What the handler needs to know about its session; the row may change while it runs (rows
// before it deleted), so it is read afresh for each notification.
struct SessionIdentity {
    uint64_t id = 0;
    std::atomic<int> row{-1};
    SessionId sessionId = 0; // given by the sharer; 0 for a playback
    std::atomic<bool> audible{false};
    std::atomic<bool> stopped{false}; // no more notifications once set

    SessionKey key() const { return SessionKey{id, row.load()}; }
};

// Used on one session thread.
class SessionPacketHandler final : private FrameListener {
  public:
    // sender receives the flow-control grants; null for a playback.
    SessionPacketHandler(const SessionIdentity& identity, std::shared_ptr<SessionObserver> observer,
                         std::shared_ptr<MonitorEventPoster> poster, PacketSender* sender);

    // Sizes the canvas (rounded up to multiples of 16) and sends the first grant of 25 frames.
    // False when the size is unusable; the session then runs without picture (chat, audio), and
    // the grant is sent all the same so that the sharer keeps talking.
    bool openPicture(uint32_t width, uint32_t height, uint16_t decoderParameter, uint16_t codecKind);

    // One complete packet as received or read from a recording.
    void handle(const PacketView& packet);

    const FrameDecoder& decoder() const { return m_decoder; }

  private:
    void frameComplete(const FrameCompletion& completion) override;

    const SessionIdentity& m_identity;
    std::shared_ptr<SessionObserver> m_observer;
    std::shared_ptr<MonitorEventPoster> m_poster;
    PacketSender* m_sender;
    FrameDecoder m_decoder;
};

} // namespace zv
