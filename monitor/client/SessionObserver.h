// What a session thread tells the view that shows its host.
#pragma once

#include "codec/FrameDecoder.h"
#include "protocol/Packet.h"

#include <cstdint>

namespace zv {

struct SessionKey {
    uint64_t id = 0; // unique per session in this process
    int row = -1;    // host-list row; -1 for a playback
};

// Called on the session thread. A session holds its observer by shared_ptr, so an observer stays
// valid even for a session thread that was abandoned after a stop; it is not called any more once
// the session was stopped.
class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    // The end-of-frame byte arrived: the decoder's canvas may be read during the call (copy what
    // the view needs; the next packet changes it).
    virtual void frameComplete(const SessionKey& session, const FrameDecoder& decoder,
                               const FrameCompletion& completion) = 0;
    // The sharer granted control to this monitor's session id.
    virtual void controlGranted(const SessionKey&) {}
    // An audio packet of the host the user listens to (the selected one, or the only one shown).
    virtual void audioReceived(const SessionKey&, const AudioMessage&) {}
};

} // namespace zv
