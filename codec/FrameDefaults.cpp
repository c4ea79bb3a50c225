// The frame encoder's and decoder's default payload writer and reader, kept apart so that tests
// with stand-ins link without the payload codec.
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"

namespace zv {

FrameEncoder::FrameEncoder() : FrameEncoder(ScreenCodec::createWriter()) {}

FrameDecoder::FrameDecoder(PacketSender* sender, FrameListener* listener)
    : FrameDecoder([](std::size_t bytes) { return ScreenCodec::createReader(bytes); }, sender, listener) {}

} // namespace zv
