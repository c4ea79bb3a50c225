// Single DES in ECB mode (FIPS 46) for stored host passwords, with least-significant-bit-first numbering.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zv {

// The standard algorithm, except that bit k (1-based, as the standard numbers bits) of a block or a
// key is bit (k-1) mod 8 of byte (k-1) div 8 counted from the least significant bit. That is the
// standard cipher with the bits of every byte of key, plain text and cipher text reversed. The
// parity bits of the key (standard bits 8, 16, ..., i.e. the top bit of each byte here) are ignored.
class Des {
  public:
    explicit Des(std::span<const uint8_t, 8> key);

    void encryptBlock(uint8_t block[8]) const;
    void decryptBlock(uint8_t block[8]) const;

  private:
    void crypt(uint8_t block[8], bool decrypt) const;

    std::array<uint64_t, 16> m_subkeys{}; // 48-bit round keys, round 1 first
};

// ECB over whole 8-byte blocks; nullopt when the data length is not a multiple of 8.
std::optional<std::vector<uint8_t>> desEncryptEcb(std::span<const uint8_t, 8> key,
                                                  std::span<const uint8_t> data);
std::optional<std::vector<uint8_t>> desDecryptEcb(std::span<const uint8_t, 8> key,
                                                  std::span<const uint8_t> data);

} // namespace zv
