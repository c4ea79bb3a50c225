// Fuzz target: arbitrary bytes as a recording file through the reader (open, index, seek, records).
#include "recording/RecordingReader.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t kMaxInput = 1 << 20;
    if (size > kMaxInput) {
        return 0;
    }
    zv::RecordingReader reader;
    if (reader.openMemory(std::span<const uint8_t>(data, size)) != zv::RecordingOpenError::None) {
        return 0;
    }
    // The volatile sink keeps the header values observed, so these reads are not dropped.
    volatile uint32_t sink = reader.session().width() ^ reader.session().height() ^ reader.frameRate();
    zv::RecordView record;
    // Seeks to each index entry in turn and reads one record there.
    for (std::size_t i = 0; i < reader.index().size(); ++i) {
        if (reader.seekToEntry(i) && reader.next(record) == zv::RecordStatus::Record) {
            sink = sink + record.command() + record.payload().size();
        }
    }
    // The last byte times 1000 gives a target from 0 to 255000 ms; inputs under 8 bytes seek to 0.
    const uint32_t target = size >= 8 ? static_cast<uint32_t>(data[size - 1]) * 1000 : 0;
    reader.seekToTime(target);
    // Reads every record from the seek point to the end.
    while (reader.next(record) == zv::RecordStatus::Record) {
        sink = sink + record.bytes.back();
    }
    (void)sink;
    return 0;
}
