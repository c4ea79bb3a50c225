// MD5 message digest (RFC 1321) for login digests and account keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv {

using Md5Digest = std::array<uint8_t, 16>;

// Incremental MD5: update() any number of times, then finish(), which also starts over.
class Md5 {
  public:
    Md5() { reset(); }

    void reset();
    void update(std::span<const uint8_t> data);
    void update(std::string_view data);
    Md5Digest finish();

  private:
    void processBlock(const uint8_t* block);

    std::array<uint32_t, 4> m_state{};
    std::array<uint8_t, 64> m_buffer{};
    uint64_t m_length = 0; // bytes fed so far
};

Md5Digest md5(std::span<const uint8_t> data);
Md5Digest md5(std::string_view data);
// The 32-character lower-case hex digest, as login texts carry it.
std::string md5Hex(std::string_view data);

} // namespace zv
