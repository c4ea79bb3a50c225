// Feeds arbitrary bytes in arbitrary pieces to the packet reader and every packet parser.
#include "protocol/FrameLog.h"
#include "protocol/Packet.h"
#include "protocol/PacketReader.h"
#include "protocol/ReceivedText.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// Runs every parser on every packet, whatever its command, and ignores the results. Where a parse
// succeeds, its result also goes through the matching builder or converter.
void parseEverything(const zv::PacketView& p) {
    using namespace zv;
    (void)parseLogin(p);
    (void)parseLoginAccepted(p);
    // buildStreamInfo is called only when the stream info has both a picture part and an audio
    // part.
    if (auto info = parseStreamInfo(p); info && info->picture && info->picture->audio) {
        (void)buildStreamInfo(*info->picture);
    }
    (void)parseFramePart(p);
    (void)isFrameEnd(p.bytes);
    if (auto rects = parseRectList(p)) {
        (void)buildRectList(p.command == kCmdKeyFrameRects, *rects);
    }
    (void)parseCursor(p);
    (void)parseAudio(p);
    (void)parseHeaderTables(p);
    if (auto text = parseSharerText(p)) {
        (void)receivedTextToUtf8(text->text);
    }
    if (auto chat = parseViewerChat(p)) {
        (void)sharerReceivedText(*chat);
    }
    (void)parseInputEvent(p);
    (void)parseFlowControl(p);
    (void)parseControlRequest(p);
    (void)parseControlReply(p);
    (void)parseEcho(p);
    (void)parsePublisherLogin(p);
    (void)parsePublisherAddress(p);
    (void)parseRelayNotice(p);
    (void)parseRightCheck(p);
    (void)parseOverlay(p);
    (void)parseHostText(p);
    (void)parseEmbeddingNotice(p);
    if (auto login = parseLogin(p)) {
        (void)loginViewerName(login->text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the chunk sizes and the limits; the rest is the stream.
    const uint8_t control = data[0];
    std::span<const uint8_t> stream(data + 1, size - 1);
    zv::PacketReader::Limits limits;
    limits.maxPayload = (control & 0x80) ? 4096 : zv::kMaxPayloadSize;
    limits.acceptRelayMarker = (control & 0x40) == 0;
    zv::PacketReader reader(limits);
    zv::FrameLog log(1 << 16);
    zv::FrameLogCursor cursor;

    size_t chunkSeed = control & 0x3F;
    // Stops feeding once the reader reports a failure; its error text is still read afterwards.
    while (!stream.empty() && !reader.failed()) {
        // A linear congruential step. The bits above 16 give a chunk of 1 to 300 bytes: seed 0
        // becomes 12345, and 12345 >> 16 is 0, so the chunk is 1 byte.
        chunkSeed = chunkSeed * 1103515245 + 12345;
        const size_t chunk = std::min(stream.size(), 1 + (chunkSeed >> 16) % 300);
        std::span<const uint8_t> piece = stream.first(chunk);
        stream = stream.subspan(chunk);
        // next is called until it yields no packet, and only then is the next chunk fed.
        while (auto packet = reader.next(piece)) {
            parseEverything(*packet);
            // Only packets that parsePacket accepts go into the frame log, which is then read back
            // through the cursor.
            if (zv::parsePacket(packet->bytes)) {
                (void)log.append(packet->bytes);
                (void)log.read(cursor);
            }
        }
    }
    (void)reader.errorText();
    return 0;
}
