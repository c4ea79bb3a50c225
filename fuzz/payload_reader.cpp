// Fuzzes the update-payload reader: a canvas size, then a sequence of payloads with their bands.
//
// Input: u8 block columns, u8 block rows (each taken as 4 + value % 13: canvases of 64 to 256
// pixels), then records of u8 options (bit 0: reset before this payload), u8 first block row,
// u8 block row count, u16 payload length, payload bytes (cut short at the end of the input).
#include "codec/ScreenCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int width = 16 * (4 + data[0] % 13);
    const int height = 16 * (4 + data[1] % 13);
    std::size_t offset = 2;

    // Exact sizes so that the address sanitizer sees any access past the pictures.
    std::vector<uint32_t> canvas(std::size_t(width) * height, 0xFF102030u);
    std::vector<uint32_t> previous(canvas.size(), 0xFF405060u);
    const std::size_t work = std::max<std::size_t>(64000, 2 * std::size_t(width) * height * 17 / 16 + 24000);
    auto reader = zv::ScreenCodec::createReader(work);
    reader->reset();
    const zv::CanvasView view{canvas.data(), previous.data(), width, height};

    while (size - offset >= 5) {
        const uint8_t options = data[offset];
        const int firstRow = data[offset + 1];
        const int rowCount = data[offset + 2];
        std::size_t length = data[offset + 3] | data[offset + 4] << 8;
        offset += 5;
        length = std::min(length, size - offset);
        if (options & 1) {
            reader->reset();
        }
        // A copy of exactly the payload's length: reads past it are caught.
        std::vector<uint8_t> payload(data + offset, data + offset + length);
        const int result = reader->apply(payload.data(), payload.size(), view, firstRow, rowCount);
        if (result != 0 && result != 1) {
            __builtin_trap();
        }
        offset += length;
        if (options & 2) {
            previous = canvas;
        }
    }
    return 0;
}
