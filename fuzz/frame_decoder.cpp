// Fuzz target: a sequence of frame packets fed to a small frame decoder. Input: repeated
// (u16 little-endian size, that many bytes of one packet).
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/FrameDecoder.h"

namespace {

class NullSender : public zv::PacketSender {
public:
    void sendPacket(std::span<const uint8_t>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    NullSender sender;
    zv::FrameDecoder decoder(&sender, nullptr);
    if (!decoder.open(64, 48, 24)) {
        return 0;
    }
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (n > size - at) {
            break;
        }
        decoder.onPacket(std::span<const uint8_t>(data + at, n));
        at += n;
    }
    return 0;
}
