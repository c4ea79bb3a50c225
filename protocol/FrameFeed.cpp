// Per-viewer packet selection from the shared frame log.
#include "protocol/FrameFeed.h"

#include <algorithm>

namespace zv {

// A pending packet survives only if it opens a key frame, and then there is no need to wait for
// one. Credit is raised to minimumCredit but never lowered.
void FrameFeed::restartAtKeyFrame(uint32_t minimumCredit) {
    m_waitingForKeyFrame = true;
    m_skipping = false;
    if (m_pending && (*m_pending)[1] == kCmdKeyFrameRects) {
        m_waitingForKeyFrame = false; // the key frame is already in hand
    } else {
        m_pending.reset();
    }
    m_credit = std::max(m_credit, minimumCredit);
}

SharedPacket FrameFeed::deliver(SharedPacket packet, size_t room) {
    // A packet too large for room is parked in m_pending and offered again first by the next call.
    // Credit is only charged once the packet actually goes out.
    if (packet->size() > room) {
        m_pending = std::move(packet);
        return nullptr;
    }
    if (isFrameEnd(*packet) && m_credit != kUnlimitedCredit) {
        --m_credit;
    }
    return packet;
}

SharedPacket FrameFeed::next(FrameLog& log, size_t room) {
    // No credit holds back even a parked packet.
    if (m_credit == 0) {
        return nullptr;
    }
    if (m_pending) {
        return deliver(std::move(m_pending), room);
    }
    for (;;) {
        FrameLog::ReadResult read = log.read(m_cursor);
        // After lost data, the stream can only resume at a key frame, and any skip in progress is
        // void.
        if (read.lost) {
            m_waitingForKeyFrame = true;
            m_skipping = false;
        }
        if (!read.packet) {
            return nullptr;
        }
        const uint8_t command = (*read.packet)[1];
        if (m_waitingForKeyFrame) {
            // While waiting for a key frame, every other packet is dropped.
            if (command != kCmdKeyFrameRects) {
                continue;
            }
            m_waitingForKeyFrame = false;
        } else if (!m_recording && (command == kCmdKeyFrameRects || m_skipping)) {
            // Skip the full picture up to and including its last packet.
            m_skipping = !isFrameEnd(*read.packet);
            continue;
        }
        return deliver(std::move(read.packet), room);
    }
}

} // namespace zv
