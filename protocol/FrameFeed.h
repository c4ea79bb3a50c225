// Chooses, for one viewer, which packet of the FrameLog goes out next.
#pragma once

#include "protocol/FrameLog.h"

#include <cstddef>
#include <cstdint>

namespace zv {

// The sending half of a viewer connection's frame state: its log cursor, its frame credit and
// whether it waits for a key frame or is skipping a full picture. Used on the network thread
// only; the log it reads from does its own locking.
//
// A live viewer receives one full picture when it starts or resynchronises and only changes
// after that: it skips the periodic key frames, whose empty reset slice right behind them keeps
// its decoder in step. A recording viewer receives every packet.
class FrameFeed {
  public:
    static constexpr uint32_t kCreditAfterLogin = 25;
    // For links that take everything (a relay's source link).
    static constexpr uint32_t kUnlimitedCredit = UINT32_MAX;

    bool recording() const { return m_recording; }
    // Set by login mode -2, cleared by -3 and by the "recording stopped" flow control.
    void setRecording(bool on) { m_recording = on; }

    uint32_t credit() const { return m_credit; }
    // Flow control replaces the remaining credit; it does not add to it.
    void setCredit(uint32_t credit) { m_credit = credit; }

    // After Stream info has been sent: wait for the next key frame and allow at least
    // minimumCredit frames.
    void restartAtKeyFrame(uint32_t minimumCredit = kCreditAfterLogin);

    bool waitingForKeyFrame() const { return m_waitingForKeyFrame; }
    bool skipping() const { return m_skipping; }
    const FrameLogCursor& cursor() const { return m_cursor; }

    // The next packet to send, or null when nothing is due: no credit, the log has nothing new,
    // or the viewer still waits for a key frame. room is how many bytes the caller can take now;
    // a packet that does not fit is kept and offered again by a later call. The credit goes
    // down by one for every packet that completes a frame.
    SharedPacket next(FrameLog& log, size_t room = kMaxLoggedPacketSize);

  private:
    SharedPacket deliver(SharedPacket packet, size_t room);

    FrameLogCursor m_cursor;
    SharedPacket m_pending;
    uint32_t m_credit = kCreditAfterLogin;
    bool m_recording = false;
    bool m_waitingForKeyFrame = true;
    bool m_skipping = false;
};

} // namespace zv
