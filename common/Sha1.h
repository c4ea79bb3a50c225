// SHA-1 message digest (FIPS 180) for the WebSocket handshake.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zv {

using Sha1Digest = std::array<uint8_t, 20>;

// Incremental SHA-1: update() any number of times, then finish(), which also starts over.
class Sha1 {
  public:
    Sha1() { reset(); }

    void reset();
    void update(std::span<const uint8_t> data);
    void update(std::string_view data);
    Sha1Digest finish();

  private:
    void processBlock(const uint8_t* block);

    std::array<uint32_t, 5> m_state{};
    std::array<uint8_t, 64> m_buffer{};
    uint64_t m_length = 0; // bytes fed so far
};

Sha1Digest sha1(std::span<const uint8_t> data);
Sha1Digest sha1(std::string_view data);

} // namespace zv
