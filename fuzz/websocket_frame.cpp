// Feeds arbitrary bytes in pieces to the WebSocket frame reader and checks the frame writer.
#include "web/WebSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zv;
    if (size < 1 || size > 200 * 1024) {
        return 0;
    }
    // The first byte picks pieces of 1 to 7 bytes, or the whole stream at once when value % 8 is
    // 0.
    const size_t piece = data[0] % 8 == 0 ? size : data[0] % 8;
    std::span<const uint8_t> all(data + 1, size - 1);

    WebSocketFrameReader reader;
    size_t pos = 0;
    while (pos < all.size()) {
        std::span<const uint8_t> input = all.subspan(pos, std::min(piece, all.size() - pos));
        const size_t before = input.size();
        const auto result = reader.next(input);
        // next shrinks `input` by what it consumed, so pos moves forward by that amount.
        pos += before - input.size();
        if (result == WebSocketFrameReader::Result::Packet) {
            const auto payload = reader.payload();
            // Every packet payload has at least 4 bytes, its length is the little-endian u16 at
            // bytes 2 and 3 plus 4, and a zero byte sits just past its end.
            if (payload.size() < 4 || payload.size() != size_t(payload[2] | (payload[3] << 8)) + 4 ||
                payload.data()[payload.size()] != 0) {
                std::abort();
            }
        }
        // Stop and Closed end reading; any other result keeps feeding.
        if (result == WebSocketFrameReader::Result::Stop || result == WebSocketFrameReader::Result::Closed) {
            break;
        }
    }

    // The writer: a header that says exactly the payload's length, in place or copied.
    if (auto message = frameBinaryMessage(all)) {
        const size_t header = webSocketHeaderSize(all.size());
        // With a 2-byte header the length is byte 1; otherwise it is the big-endian 16-bit value
        // in bytes 2 and 3.
        const size_t length = header == 2 ? (*message)[1] : size_t((*message)[2] << 8 | (*message)[3]);
        if (length != all.size() || message->size() != header + all.size()) {
            std::abort();
        }
        // The buffer reserves kWsHeaderGap bytes ahead of the payload. frameInPlace writes the
        // header into that gap and returns where the frame starts, and the bytes from there must
        // equal the copied message.
        std::vector<uint8_t> buffer(kWsHeaderGap);
        buffer.insert(buffer.end(), all.begin(), all.end());
        const auto start = frameInPlace(buffer);
        if (!start || !std::equal(message->begin(), message->end(), buffer.begin() + long(*start))) {
            std::abort();
        }
    }
    return 0;
}
