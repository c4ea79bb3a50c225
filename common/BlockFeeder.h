// Cuts a byte stream into the 64-byte blocks that MD5 and SHA-1 compress, keeping the partial tail.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace zv {

// Feeds data to processBlock(const uint8_t*) in whole 64-byte blocks; bytes that do not yet fill a
// block wait in buffer. length counts every byte ever fed (its value mod 64 is the buffered tail).
template <typename ProcessBlock>
void feedBlocks(std::array<uint8_t, 64>& buffer, uint64_t& length, std::span<const uint8_t> data,
                ProcessBlock&& processBlock) {
    std::size_t used = length % 64;
    length += data.size();
    std::size_t pos = 0;
    if (used != 0) {
        const std::size_t take = std::min(data.size(), 64 - used);
        std::memcpy(buffer.data() + used, data.data(), take);
        pos = take;
        used += take;
        if (used < 64) {
            return;
        }
        processBlock(buffer.data());
    }
    for (; pos + 64 <= data.size(); pos += 64) {
        processBlock(data.data() + pos);
    }
    if (pos < data.size()) {
        std::memcpy(buffer.data(), data.data() + pos, data.size() - pos);
    }
}

} // namespace zv
