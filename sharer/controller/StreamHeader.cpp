// Stream info of the sharer.
#include "sharer/controller/StreamHeader.h"

namespace zv {

// Builds the StreamInfo from the capture's image header by copying its size, width, height and
// image size. The colour depth's low 16 bits go into the upper half of settingsWord16, above the
// planes: depth 24 with 1 plane gives 0x00180001. The frame rate is masked to its low byte for the
// flags, so 15 stays 15 and 300 becomes 44.
StreamInfo buildSharerStreamInfo(const BitmapInfoHeader& imageHeader, int colourDepth, int framesPerSecond,
                                 const std::optional<AudioFormat>& audio) {
    StreamInfo info;
    info.streamParameter = imageHeader.size;
    info.width = static_cast<uint32_t>(imageHeader.width);
    info.height = static_cast<uint32_t>(imageHeader.height);
    info.settingsWord16 = (static_cast<uint32_t>(colourDepth & 0xFFFF) << 16) | imageHeader.planes;
    info.settingsWord20 = kCodecKindBlock;
    info.encoderValue = imageHeader.imageSize;
    info.flags = static_cast<uint32_t>(framesPerSecond & 0xFF);
    info.audio = audio;
    return info;
}

} // namespace zv
