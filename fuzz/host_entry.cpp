// Fuzz target: arbitrary bytes as the stored value of a host entry (U1) through the entry decoder.
#include "monitor/core/HostEntryCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::size_t kMaxInput = 1 << 16;
    if (size > kMaxInput) {
        return 0;
    }
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto entry = zv::decodeHostEntry(value);
    if (!entry) {
        return 0;
    }
    // What was decoded is stored again on the next change of the row; it must read back the same.
    const auto again = zv::decodeHostEntry(zv::encodeHostEntry(*entry));
    if (!again || !(*again == *entry)) {
        std::abort();
    }
    return 0;
}
