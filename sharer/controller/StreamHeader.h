// The Stream info that viewers and recordings receive: picture size, colour depth, codec, audio.
#pragma once

#include "capture/FrameBuffer.h"
#include "protocol/Packet.h"

#include <optional>

namespace zv {

// The capture's image header with the fields a viewer reads overwritten: bits per pixel become the
// colour depth sent (the decoder's parameter), compression the block codec's kind, the pixels-per-
// metre word the audio bit and the frame rate.
StreamInfo buildSharerStreamInfo(const BitmapInfoHeader& imageHeader, int colourDepth, int framesPerSecond,
                                 const std::optional<AudioFormat>& audio);

} // namespace zv
