// Feeds arbitrary bytes in arbitrary pieces to one session-server connection, with ticks and sends.
#include "protocol/server/SessionHub.h"
#include "protocol/server/ViewerConnection.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// Two packets joined into one byte run: a key-frame rect list with no rects, then a frame part of
// the full kind carrying eight bytes.
std::vector<uint8_t> keyFrame() {
    std::vector<uint8_t> all;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& p : {*zv::buildFramePart(zv::kCmdKeyFrameRects, {0, 0, zv::kFrameKindRects, 0}, {}),
                          *zv::buildFramePart(zv::kCmdFramePart, {0, 1, zv::kFrameKindFull, 1}, data)}) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zv;
    // Static objects persist across fuzz inputs; each input appends the key frame to the shared
    // log again.
    static FrameLog log(1 << 20);
    static AcceptAllLoginPolicy policy;
    static const std::vector<uint8_t> key = keyFrame();
    log.appendAll(key, true);

    ServerConfig config;
    // Only one viewer is allowed, and this connection is that viewer.
    config.maxViewers = 1;
    SessionHub hub(config, log, policy, nullptr);
    hub.setListening(true, 2013);
    auto connection = hub.open("127.0.0.1", 1);

    // Each step: one control byte (piece length and whether to tick / send), then the piece.
    std::span<const uint8_t> input(data, size);
    while (!input.empty() && !connection->closed()) {
        const uint8_t control = input[0];
        input = input.subspan(1);
        // Low six bits of the control byte give a piece of 1 to 64 bytes. Bit 0x40 ticks the hub,
        // and bit 0x80 reports half the pending output plus one byte as sent. For example, 0xC5
        // gives 6 bytes, a tick and a partial send.
        const size_t piece = std::min<size_t>(input.size(), (control & 0x3F) + 1);
        connection->onBytes(input.first(piece));
        input = input.subspan(piece);
        if (control & 0x40) {
            hub.tick();
        }
        connection->fillSendBuffer();
        if (control & 0x80) {
            connection->onSent(connection->pendingOutput().size() / 2 + 1);
        }
        // A connection asked to close is disconnected once all of its output has been sent.
        if (connection->closeWhenSent() && !connection->hasUnsentData()) {
            hub.disconnect(*connection, true);
        }
    }
    return 0;
}
